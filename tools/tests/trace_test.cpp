// --trace by stable names: every word of the examples' traces that points
// somewhere is named, the JSON trace keeps one order, and a block keeps its
// name from its allocation to its release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/runner.h"

namespace tvx::run {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs one example from start to end in a fresh host with a freshly loaded module, and returns the
// normal output followed by the error output, so the order between the two streams is not kept. A
// module that cannot be loaded comes back as ordinary text and fails nothing here; a caller needs
// an expectation that such text cannot meet.
std::string run_file(const std::string &name, Options options) {
    std::ifstream in(std::string(TVX_EXAMPLES_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    host::Host host;
    std::string error;
    auto module = host::Module::load(host, host::Module::default_path(), &error);
    if (!module) return "cannot load: " + error;
    std::ostringstream out, err;
    run_scripts(host, std::move(module), {parse_script(name, text.str())}, options, out, err);
    return out.str() + err.str();
}

// The words a service line passes, split at its commas.
std::vector<std::string> service_args(const std::string &line) {
    // Only the text up to the first closing parenthesis is captured. "    trace (0,117)
    // host_realloc(control_block.allocator, b3, 0x10)" gives three words, while an allocate or
    // release line has no number pair after "trace" and gives none.
    static const std::regex service(R"(^    trace \(\d+,\d+\) \w+\(([^)]*)\))");
    std::smatch m;
    std::vector<std::string> args;
    if (!std::regex_search(line, m, service)) return args;
    // Empty parentheses also end in an empty list, so the caller does not count a service that
    // passes nothing.
    std::istringstream in(m[1].str());
    std::string a;
    while (std::getline(in, a, ',')) args.push_back(a.substr(a.find_first_not_of(' ')));
    return args;
}

class ExampleTraces : public ::testing::TestWithParam<const char *> {};

// A word left in hex must be a value, not an address: a status the host has
// a message for, or the release context the host itself gave the module.
TEST_P(ExampleTraces, NameEveryWordThatPointsSomewhere) {
    const std::string out = run_file(GetParam(), Options{false, true, false});
    std::istringstream in(out);
    std::string line;
    int services = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> args = service_args(line);
        if (!args.empty()) ++services;
        for (const std::string &a : args) {
            // A named word does not begin with 0x, even when an offset or address follows the
            // name, so only unnamed hex words are judged.
            if (a.rfind("0x", 0) != 0) continue;
            const auto word = static_cast<uint32_t>(std::stoul(a, nullptr, 16));
            // The host's text for a status it does not know starts with "ERROR: Status ", so any
            // other start means that the word has a message of its own.
            const bool value = word == host::Host::release_context_value ||
                               host::Host::message_text(word).rfind("ERROR: Status ", 0) != 0;
            EXPECT_TRUE(value) << a << " has no name in: " << line;
        }
    }
    // Without this, output with no service line, such as a load error, would pass with nothing
    // checked.
    EXPECT_GT(services, 0) << out;
}

TEST_P(ExampleTraces, AddressesShowBesideTheNamesOnlyWhenAskedFor) {
    Options with{false, true, false};
    with.addresses = true;
    const std::string plain = run_file(GetParam(), Options{false, true, false});
    const std::string addressed = run_file(GetParam(), with);
    EXPECT_THAT(plain, Not(HasSubstr("@0x")));
    EXPECT_THAT(addressed, HasSubstr("main_task.directory@0x"));
    // The two runs use separate hosts, so nothing may depend on equal addresses. Cutting "@0x" and
    // exactly eight hex digits must leave the plain output, character for character.
    EXPECT_EQ(std::regex_replace(addressed, std::regex("@0x[0-9a-f]{8}"), ""), plain);
}

// GoogleTest allows only letters, digits and underscores in these names, so the suffix is cut at
// the dot: "tour.call" becomes "tour".
INSTANTIATE_TEST_SUITE_P(Examples, ExampleTraces, ::testing::Values("tour.call", "failures.call"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param).substr(0, std::string(i.param).find('.'));
                         });

TEST(JsonTrace, OneListInTheOrderThingsHappenedWithBlocksNamedAsInText) {
    const std::string text = run_file("tour.call", Options{false, true, false});
    const std::string json = run_file("tour.call", Options{true, true, false});
    // Separate lists could not show which allocation belongs to which service call, so neither key
    // may appear.
    EXPECT_THAT(json, Not(HasSubstr("\"services\"")));
    EXPECT_THAT(json, Not(HasSubstr("\"allocations\"")));
    // The scratch buffer grows in the HTML call: the service comes first,
    // then what it allocated and released.
    EXPECT_TRUE(std::regex_search(
        json,
        std::regex(R"("kind": "service",\s*"component": 0,\s*"routine": 117,\s*"name": "host_realloc",)"
                   R"(\s*"args": \[\s*"control_block.allocator",\s*"b\d+",[^\]]*\],[^}]*\},)"
                   R"(\s*\{\s*"kind": "allocate",[^}]*\},\s*\{\s*"kind": "release",)")));
    const std::regex allocation(
        R"re("kind": "(allocate|release)",\s*"allocator": "[a-z ]+",\s*"block": "(b\d+)")re");
    // Both outputs are reduced to items such as "allocate b3" in order of appearance, so one
    // comparison covers the order of events and the numbering of blocks.
    std::vector<std::string> from_json;
    for (std::sregex_iterator i(json.begin(), json.end(), allocation), end; i != end; ++i)
        from_json.push_back((*i)[1].str() + " " + (*i)[2].str());
    const std::regex line("    trace (allocate|release)[^\\n]*?(b\\d+)");
    std::vector<std::string> from_text;
    for (std::sregex_iterator i(text.begin(), text.end(), line), end; i != end; ++i)
        from_text.push_back((*i)[1].str() + " " + (*i)[2].str());
    // Two empty lists would compare equal.
    EXPECT_FALSE(from_text.empty());
    EXPECT_EQ(from_json, from_text);
}

TEST(TextTrace, ABlockKeepsItsNameFromItsAllocationToItsRelease) {
    const std::string out = run_file("failures.call", Options{false, true, false});
    const std::regex released("release (b\\d+), (\\d+) bytes");
    std::map<std::string, std::string> sizes;
    const std::regex sized("allocate (\\d+) bytes[^\\n]*-> (b\\d+)\\n");
    // All allocations are gathered before the first release is looked at, so a release is matched
    // by name and size, not by its place in the output.
    for (std::sregex_iterator i(out.begin(), out.end(), sized), end; i != end; ++i)
        sizes[(*i)[2]] = (*i)[1];
    int releases = 0;
    for (std::sregex_iterator i(out.begin(), out.end(), released), end; i != end; ++i) {
        ++releases;
        // This must stop the test, because the lookup on the next line would insert an empty size
        // for an unknown name.
        ASSERT_TRUE(sizes.count((*i)[1])) << (*i)[1] << " released but never allocated in a trace";
        EXPECT_EQ(sizes[(*i)[1]], (*i)[2]) << (*i)[1];
    }
    EXPECT_GT(releases, 0);
}

}  // namespace
}  // namespace tvx::run
