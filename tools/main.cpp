// tavelnix-run: loads the module into the stand-in host, runs call scripts
// and shows the packages they built.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include "host/host.h"
#include "tools/diff.h"
#include "tools/reference.h"
#include "tools/runner.h"

namespace {

const char description[] =
    "Loads the module into the stand-in host, runs the call scripts (- reads standard\n"
    "input) one after another against the same host, and shows the packages they built.\n"
    "The script language is described in docs/call-scripts.md.";

const char footer[] =
    "exit status: 0 success; 1 a failed expectation, a --check finding or a difference\n"
    "from --expect-output; 2 an error in a script or in the command line.\n";

std::string own_directory() {
#ifdef _WIN32
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string path(buf, n);
#else
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
#endif
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The module built beside the runner, else the one the build named.
std::string default_module() {
    const std::string dir = own_directory();
    std::string def = tvx::host::Module::default_path();
    const size_t slash = def.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? def : def.substr(slash + 1);
    if (!dir.empty()) {
        std::string beside = dir + "/" + file;
        if (std::ifstream(beside).good()) return beside;
    }
    return def;
}

// A call script (or a kept output) is read up to this size: a device or a
// runaway file gives one line, not the machine's memory.
constexpr size_t input_limit = 64u << 20;

enum class ReadResult { ok, too_large, failed };

ReadResult read_limited(std::istream &in, std::string *text) {
    text->clear();
    char chunk[1 << 16];
    while (in) {
        in.read(chunk, sizeof chunk);
        text->append(chunk, static_cast<size_t>(in.gcount()));
        if (text->size() > input_limit) return ReadResult::too_large;
    }
    return in.bad() ? ReadResult::failed : ReadResult::ok;
}

int fail_usage(const std::string &message) {
    std::cerr << "tavelnix-run: " << message << "\n(tavelnix-run --help shows the options)\n";
    return 2;
}

// A file that cannot be read is no mistake of the command line: one line.
int fail_input(const std::string &message) {
    std::cerr << "tavelnix-run: " << message << "\n";
    return 2;
}

// Reads a named file or standard input (-); an error message on failure.
std::optional<std::string> read_input(const std::string &name, std::string *text) {
    std::ifstream file;
    std::istream *in = &std::cin;
    const std::string what = name == "-" ? std::string("standard input") : name;
    if (name != "-") {
        std::error_code ec;
        if (std::filesystem::is_directory(name, ec)) return name + " is a directory, not a call script";
        file.open(name, std::ios::binary);
        if (!file) return "cannot open " + name + ": " + std::strerror(errno);
        in = &file;
    }
    switch (read_limited(*in, text)) {
    case ReadResult::ok: return std::nullopt;
    case ReadResult::too_large:
        return what + " is larger than " + std::to_string(input_limit >> 20) +
               " MiB, the most the runner reads";
    case ReadResult::failed: break;
    }
    return "cannot read " + what;
}

// A script is named by its file name alone in everything the run writes,
// so an output kept in one folder compares the same from any other.
std::string script_name(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<tvx::host::Module> load(tvx::host::Host &host, const std::string &path) {
    std::string error;
    auto module = tvx::host::Module::load(host, path, &error);
    if (!module) std::cerr << "tavelnix-run: the host cannot load the module: " << error << "\n";
    return module;
}

struct Command {
    tvx::run::Options options;
    std::string module_path;
    std::vector<std::string> files;
    bool reference = false, version = false;
    std::optional<std::string> explain;
    std::optional<std::string> expect_output;
};

// The command line, or the exit code when it is not one to run (help, an error).
std::variant<Command, int> parse_command(int argc, char **argv) {
    Command c;
    std::string explain_value, expect_file;
    CLI::App app(description, "tavelnix-run");
    app.footer(footer);
    // A path such as /tmp/tour.call is a script, not a Windows-style option.
    app.allow_windows_style_options(false);
    // Each option in one line of help: docs/call-scripts.md says the rest.
    app.add_option("SCRIPT", c.files, "call scripts, run in order; - reads standard input")
        ->type_name("FILE");
    app.add_flag("--json", c.options.json, "the run as JSON (docs/run.schema.json)");
    app.add_flag("--trace", c.options.trace, "every host service and allocation of each call");
    app.add_flag("--addresses", c.options.addresses, "with --trace, raw addresses beside the names");
    app.add_flag("--check", c.options.check, "leak and guard check at the end (results: use expect)");
    app.add_option("--expect-output", expect_file, "compare the output with FILE, print a diff")
        ->type_name("FILE");
    app.add_flag("--dot", c.options.dot, "only the packages built, as a Graphviz graph");
    app.add_option("--module", c.module_path, "the module to load (default: the one beside)")
        ->type_name("PATH");
    app.add_option("--explain", explain_value, "what an rc (decimal) or a status (hex) means")
        ->type_name("CODE");
    app.add_flag("--reference", c.reference, "the routine reference, in Markdown");
    app.add_flag("--version", c.version, "the runner's version and the module's release");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError &e) {
        return fail_usage(e.what());
    }
    if (app.count("--explain") != 0) c.explain = explain_value;
    if (app.count("--expect-output") != 0) c.expect_output = expect_file;
    if (c.module_path.empty()) c.module_path = default_module();
    return c;
}

int run_explain(const Command &c) {
    if (!c.files.empty()) return fail_usage("--explain takes one CODE; '" + c.files[0] + "' is extra");
    std::string why;
    const std::optional<std::string> text = tvx::run::explain(*c.explain, &why);
    if (!text) return fail_usage(why);
    std::cout << *text;
    return 0;
}

int run_version(const Command &c) {
    std::cout << "tavelnix-run " << TVX_RUNNER_VERSION << "\n";
    tvx::host::Host host;
    auto module = load(host, c.module_path);
    if (!module) return 2;
    const image_information *image = module->image();
    // The release as the version vector gives it to the host (and --show of
    // tavelnix-stamp prints it): release, maintenance level and date in 18
    // characters. The image record's full_release is the same in the host's
    // packed form.
    constexpr std::size_t release_text_length = 18;  // 1.02M0P 01/05/2027
    const char *release = image->version_vector[0].text;
    std::cout << "module " << c.module_path << ": release "
              << (release != nullptr ? std::string(release, strnlen(release, release_text_length))
                                     : "(none)")
              << ", built "
              << std::string(image->build_date, strnlen(image->build_date, sizeof image->build_date))
              << ", " << module->routine_count() << " routines\n";
    return 0;
}

int run_reference(const Command &c) {
    tvx::host::Host host;
    auto module = load(host, c.module_path);
    if (!module) return 2;
    std::cout << tvx::run::routines_markdown(*module);
    return 0;
}

// Every script read and parsed before the module is loaded; nullopt after
// the error is reported.
std::optional<std::vector<tvx::run::Script>> read_scripts(const std::vector<std::string> &files) {
    std::vector<tvx::run::Script> scripts;
    bool stdin_used = false;
    for (const std::string &f : files) {
        if (f == "-" && std::exchange(stdin_used, true)) {
            fail_usage("standard input (-) can be read only once");
            return std::nullopt;
        }
        std::string text;
        if (const std::optional<std::string> problem = read_input(f, &text)) {
            fail_input(*problem);
            return std::nullopt;
        }
        try {
            scripts.push_back(tvx::run::parse_script(script_name(f), text));
        } catch (const tvx::run::ScriptError &e) {
            std::cerr << e.render(tvx::run::split_lines(text));
            return std::nullopt;
        }
    }
    return scripts;
}

// The kept output, read with CR LF line ends as LF.
std::optional<std::string> read_expected(const std::string &file) {
    std::string expected;
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec) || read_input(file, &expected)) {
        fail_input("cannot read the expected output " + file);
        return std::nullopt;
    }
    std::string kept;
    for (size_t i = 0; i < expected.size(); ++i)
        if (!(expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n'))
            kept += expected[i];
    return kept;
}

int run_command(int argc, char **argv) {
    const std::variant<Command, int> parsed = parse_command(argc, argv);
    if (const int *code = std::get_if<int>(&parsed)) return *code;
    const Command &c = std::get<Command>(parsed);
    if (c.explain) return run_explain(c);

    // Without --check the host's own end-of-run accounting stays quiet; with
    // it the runner reports the findings itself.
    tvx::host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    if (c.version) return run_version(c);
    if (c.reference) return run_reference(c);
    if (c.files.empty()) return fail_usage("no script given");

    const std::optional<std::vector<tvx::run::Script>> scripts = read_scripts(c.files);
    if (!scripts) return 2;
    std::optional<std::string> kept;
    if (c.expect_output && !(kept = read_expected(*c.expect_output))) return 2;

    tvx::host::Host host;
    auto module = load(host, c.module_path);
    if (!module) return 2;
    if (!kept)
        return tvx::run::run_scripts(host, std::move(module), *scripts, c.options, std::cout, std::cerr);

    std::ostringstream output;
    const int code =
        tvx::run::run_scripts(host, std::move(module), *scripts, c.options, output, std::cerr);
    if (code == 2) return 2;
    const std::string diff =
        tvx::run::unified_diff(*c.expect_output, *kept, "output of this run", output.str());
    if (diff.empty()) return 0;
    std::cout << diff;
    return 1;
}

}  // namespace

// Whatever goes wrong inside (memory running out while a huge run is shown,
// a failure of the runner itself) ends the run with one line, never an abort.
int main(int argc, char **argv) {
    try {
        return run_command(argc, argv);
    } catch (const std::bad_alloc &) {
        std::cout.flush();
        std::cerr << "tavelnix-run: out of memory\n";
    } catch (const std::exception &e) {
        std::cout.flush();
        std::cerr << "tavelnix-run: internal failure: " << e.what() << "\n";
    }
    return 2;
}
