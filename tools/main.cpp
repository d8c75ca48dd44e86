// tavelnix-run: loads the module into the stand-in host, runs call scripts
// and shows the packages they built.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include "host/host.h"
#include "host/native_text.h"
#include "tools/diff.h"
#include "tools/exit_status.h"
#include "tools/read_limited.h"
#include "tools/reference.h"
#include "tools/runner.h"

namespace {

const char description[] =
    "Loads the module into the stand-in host, runs the call scripts (- reads standard\n"
    "input) one after another against the same host, and shows the packages they built.\n"
    "The script language is described in docs/call-scripts.md.";

const char *const footer = tvx::exit_statuses_text;

std::string own_directory() {
#ifdef _WIN32
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, sizeof buf / sizeof buf[0]);
    std::string path = tvx::host::utf8_text(std::wstring(buf, n));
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
        if (std::ifstream(tvx::host::native_path(beside)).good()) def = beside;
    }
    // In the system's own spelling: one kind of separator on Windows.
    return tvx::host::utf8_path(tvx::host::native_path(def).make_preferred());
}

// A call script (or a kept output) is read up to this size: a device or a
// runaway file gives one line, not the machine's memory.
constexpr size_t input_limit = 64u << 20;

// What ended the command before a run could begin. With --json it is
// written as a document of its own (the command's last step), so standard
// output holds one document whatever goes wrong; standard error says the
// same to a person.
struct EarlyEnd {
    std::string message;
    std::string script;  // the script it is in; empty when none
    int line = 0;        // its line there; 0 when none
};
std::optional<EarlyEnd> early_end;  // NOLINT(*-avoid-non-const-global-variables): one command a process
bool run_begun = false;             // NOLINT(*-avoid-non-const-global-variables): its document is begun

void end_early(std::string message, std::string script = {}, int line = 0) {
    if (!early_end) early_end = EarlyEnd{std::move(message), std::move(script), line};
}

int fail_usage(const std::string &message) {
    std::cerr << "tavelnix-run: " << message << "\n(tavelnix-run --help shows the options)\n";
    end_early(message);
    return tvx::exit_usage;
}

// A file that cannot be read is no mistake of the command line: one line.
int fail_input(const std::string &message) {
    std::cerr << "tavelnix-run: " << message << "\n";
    end_early(message);
    return tvx::exit_file;
}

// --json asked for, seen before the command line is parsed, so that a
// command line in error still gives its document. The parser takes
// `--json=VALUE` too, the last one given deciding; a value it would not
// take as true asks for none.
bool json_asked(int argc, char **argv) {
    bool asked = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            asked = true;
        } else if (std::strncmp(argv[i], "--json=", 7) == 0) {
            std::string value(argv[i] + 7);
            for (char &c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            asked = value == "true" || value == "1" || value == "yes" || value == "on" || value == "t" ||
                    value == "y" || value == "+" || value == "enable";
        }
    }
    return asked;
}

#ifndef _WIN32
// A FIFO is read through one descriptor held from the start, so no data a
// writer sent is lost; while no program writes to it the runner says so
// instead of waiting without a word. Nothing when `name` is no FIFO.
std::optional<std::optional<std::string>> read_fifo(const std::string &name, std::string *text) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return std::nullopt;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::optional<std::string>("cannot open " + name + ": " + std::strerror(errno));
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 1000) == 0) {
        std::cerr << "tavelnix-run: " << name
                  << " is a FIFO no program writes to yet: waiting for one\n";
        while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {}
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    text->clear();
    char chunk[1 << 16];
    std::optional<std::string> problem;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) problem = "cannot read " + name + ": " + std::strerror(errno);
        if (n <= 0) break;
        text->append(chunk, static_cast<size_t>(n));
        if (text->size() > input_limit) {
            problem = name + " is larger than " + std::to_string(input_limit >> 20) +
                      " MiB, the most the runner reads";
            break;
        }
    }
    ::close(fd);
    return problem;
}
#endif

// Reads a named file or standard input (-); an error message on failure.
std::optional<std::string> read_input(const std::string &name, std::string *text) {
#ifndef _WIN32
    if (name != "-")
        if (auto fifo = read_fifo(name, text)) return *fifo;
#endif
    std::ifstream file;
    std::istream *in = &std::cin;
    const std::string what = name == "-" ? std::string("standard input") : name;
    if (name != "-") {
        std::error_code ec;
        if (std::filesystem::is_directory(tvx::host::native_path(name), ec))
            return name + " is a directory, not a call script";
        file.open(tvx::host::native_path(name), std::ios::binary);
        if (!file) return "cannot open " + name + ": " + std::strerror(errno);
        in = &file;
    }
    switch (tvx::read_limited(*in, input_limit, text)) {
    case tvx::ReadResult::ok: return std::nullopt;
    case tvx::ReadResult::too_large:
        return what + " is larger than " + std::to_string(input_limit >> 20) +
               " MiB, the most the runner reads";
    case tvx::ReadResult::failed: break;
    }
    return "cannot read " + what;
}

// A script is named by its file name alone in everything the run writes,
// so an output kept in one folder compares the same from any other.
// A backslash separates folders on Windows only; a control character in
// the name is shown as \xNN, never written raw into the output.
std::string script_name(const std::string &path) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.rfind('/');
#endif
    std::string shown;
    for (const char c : slash == std::string::npos ? path : path.substr(slash + 1)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        static const char digits[] = "0123456789abcdef";
        shown += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
    }
    return shown;
}

std::unique_ptr<tvx::host::Module> load(tvx::host::Host &host, const std::string &path) {
    std::string error;
    auto module = tvx::host::Module::load(host, path, &error);
    if (!module) {
        std::cerr << "tavelnix-run: the host cannot load the module: " << error << "\n";
        end_early("the host cannot load the module: " + error);
    }
    return module;
}

struct Command {
    tvx::run::Options options;
    std::string module_path;
    std::vector<std::string> files;
    bool reference = false, version = false;
    std::optional<std::string> explain;
    std::optional<std::string> expect_output;
    // How the host enters the module (HostSettings::entry_alignment, float_state).
    std::optional<uint32_t> stack_offset;
    std::optional<tvx::host::FloatState> float_state;
    tvx::host::PageEdge text_placement = tvx::host::PageEdge::none;
    tvx::host::BlockPlacement block_placement = tvx::host::BlockPlacement::heap;
};

// "CW,MXCSR", two words in hex (0x optional): the x87 control word and the
// MXCSR the host sets before every entry.
std::optional<tvx::host::FloatState> parse_float_state(const std::string &text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    auto word = [](const std::string &part, uint32_t most) -> std::optional<uint32_t> {
        if (part.empty() || part.size() > 10) return std::nullopt;
        size_t used = 0;
        unsigned long v = 0;
        try {
            v = std::stoul(part, &used, 16);
        } catch (const std::exception &) {
            return std::nullopt;
        }
        if (used != part.size() || v > most) return std::nullopt;
        return static_cast<uint32_t>(v);
    };
    const std::optional<uint32_t> control = word(text.substr(0, comma), 0xffff);
    const std::optional<uint32_t> mxcsr = word(text.substr(comma + 1), 0xffff);
    if (!control || !mxcsr) return std::nullopt;
    return tvx::host::FloatState{static_cast<uint16_t>(*control), *mxcsr};
}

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
    uint32_t stack_offset = 0;
    std::string float_state;
    app.add_option("--stack-offset", stack_offset, "enter the module with the stack N past 16n, checked")
        ->check(CLI::IsMember({0, 4, 8, 12}))
        ->type_name("N");
    app.add_option("--float-state", float_state, "x87 control word and MXCSR set before each entry")
        ->type_name("CW,MXCSR");
    const std::map<std::string, tvx::host::PageEdge> text_edges = {
        {"end", tvx::host::PageEdge::end}, {"start", tvx::host::PageEdge::start}};
    app.add_option("--text-placement", c.text_placement, "each character value against a no-access page")
        ->transform(CLI::CheckedTransformer(text_edges))
        ->type_name("end|start");
    const std::map<std::string, tvx::host::BlockPlacement> block_places = {
        {"offset4", tvx::host::BlockPlacement::offset4},
        {"page-end", tvx::host::BlockPlacement::page_end}};
    app.add_option("--block-placement", c.block_placement,
                   "every allocator block at 16n+4 or a page's end")
        ->transform(CLI::CheckedTransformer(block_places))
        ->type_name("offset4|page-end");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError &e) {
        return fail_usage(e.what());
    }
    // --json makes standard output one document; these write text instead.
    for (const char *text_only : {"--dot", "--explain", "--version", "--reference"})
        if (c.options.json && app.count(text_only) != 0)
            return fail_usage(std::string("--json and ") + text_only +
                              " do not go together: the one is a JSON document, the other text");
    if (app.count("--explain") != 0) c.explain = explain_value;
    if (app.count("--expect-output") != 0) c.expect_output = expect_file;
    if (app.count("--stack-offset") != 0) c.stack_offset = stack_offset;
    if (app.count("--float-state") != 0) {
        c.float_state = parse_float_state(float_state);
        if (!c.float_state)
            return fail_usage("--float-state takes two hex words, the x87 control word and MXCSR: " +
                              float_state);
    }
    if (app.count("--module") == 0)
        c.module_path = default_module();
    else if (c.module_path.empty())
        return fail_usage("--module: the path is empty (leave --module out for the module beside)");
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
    if (!module) return tvx::exit_file;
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
    if (!module) return tvx::exit_file;
    std::cout << tvx::run::routines_markdown(*module);
    return 0;
}

// Every script read and parsed before the module is loaded; nullopt after
// the error is reported, with its exit status in `status`.
std::optional<std::vector<tvx::run::Script>> read_scripts(const std::vector<std::string> &files,
                                                          int *status) {
    std::vector<tvx::run::Script> scripts;
    bool stdin_used = false;
    for (const std::string &f : files) {
        if (f == "-" && std::exchange(stdin_used, true)) {
            *status = fail_usage("standard input (-) can be read only once");
            return std::nullopt;
        }
        std::string text;
        if (const std::optional<std::string> problem = read_input(f, &text)) {
            *status = fail_input(*problem);
            return std::nullopt;
        }
        try {
            scripts.push_back(tvx::run::read_script(script_name(f), std::move(text)));
        } catch (const tvx::run::ScriptError &e) {
            tvx::run::Script failed;
            failed.source = std::move(text);  // left whole by read_script when it throws
            std::cerr << e.render_in(failed);
            end_early(e.what(), e.file(), e.at().line);
            *status = tvx::exit_usage;
            return std::nullopt;
        }
    }
    return scripts;
}

// The kept output, read with CR LF line ends as LF.
std::optional<std::string> read_expected(const std::string &file) {
    std::string expected;
    std::error_code ec;
    std::optional<std::string> problem;
    if (std::filesystem::is_directory(tvx::host::native_path(file), ec))
        problem = file + " is a directory";
    else
        problem = read_input(file, &expected);
    if (problem) {
        fail_input("cannot read the expected output " + file + ": " + *problem);
        return std::nullopt;
    }
    std::string kept;
    for (size_t i = 0; i < expected.size(); ++i)
        if (!(expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n'))
            kept += expected[i];
    return kept;
}

// `json` says, once the command line is read, whether --json was given
// (before, the caller's guess from the words).
int run_command(int argc, char **argv, std::vector<std::string> *scripts_named, bool *json) {
    const std::variant<Command, int> parsed = parse_command(argc, argv);
    if (const int *code = std::get_if<int>(&parsed)) return *code;
    const Command &c = std::get<Command>(parsed);
    *json = c.options.json;
    if (c.explain) return run_explain(c);

    // Without --check the host's own end-of-run accounting stays quiet; with
    // it the runner reports the findings itself.
    tvx::host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    if (c.version) return run_version(c);
    if (c.reference) return run_reference(c);
    if (c.files.empty()) return fail_usage("no script given");
    for (const std::string &f : c.files) scripts_named->push_back(script_name(f));

    int status = tvx::exit_success;
    const std::optional<std::vector<tvx::run::Script>> scripts = read_scripts(c.files, &status);
    if (!scripts) return status;
    std::optional<std::string> kept;
    if (c.expect_output && !(kept = read_expected(*c.expect_output))) return tvx::exit_file;

    tvx::host::Host host;
    host.settings().entry_alignment = c.stack_offset;
    host.settings().float_state = c.float_state;
    host.settings().text_placement = c.text_placement;
    host.settings().block_placement = c.block_placement;
    auto module = load(host, c.module_path);
    if (!module) return tvx::exit_file;
    run_begun = true;
    if (!kept)
        return tvx::run::run_scripts(host, std::move(module), *scripts, c.options, std::cout, std::cerr);

    std::ostringstream output;
    const int code =
        tvx::run::run_scripts(host, std::move(module), *scripts, c.options, output, std::cerr);
    // A run that ended in error has no output to compare: with --json its
    // document says why.
    if (code == tvx::exit_usage || code == tvx::exit_internal) {
        if (c.options.json) std::cout << output.str();
        return code;
    }
    const std::string diff =
        tvx::run::unified_diff(*c.expect_output, *kept, "output of this run", output.str());
    if (diff.empty()) return tvx::exit_success;
    std::cout << diff;
    return tvx::exit_refused;
}

}  // namespace

// Whatever goes wrong inside (memory running out while a huge run is shown,
// a failure of the runner itself) ends the run with one line, never an abort;
// with --json, before the run began, with its document too (a run that began
// closes its own).
int main(int argc, char **argv) {
    bool json = false;
    std::vector<std::string> scripts_named;
    std::string failure;
    try {
        [[maybe_unused]] const tvx::host::Utf8Console console;
        std::vector<std::string> args = tvx::host::program_arguments(argc, argv);
        std::vector<char *> pointers;
        pointers.reserve(args.size() + 1);
        for (std::string &a : args) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        json = json_asked(static_cast<int>(args.size()), pointers.data());
        const int code =
            run_command(static_cast<int>(args.size()), pointers.data(), &scripts_named, &json);
        if (early_end && json)
            tvx::run::write_failure_json(std::cout, scripts_named, early_end->script, early_end->line,
                                         early_end->message);
        return code;
    } catch (const std::bad_alloc &) {
        failure = "out of memory";
    } catch (const std::exception &e) {
        failure = std::string("internal failure: ") + e.what();
    }
    std::cout.flush();
    std::cerr << "tavelnix-run: " << failure << "\n";
    try {
        if (json && !run_begun) tvx::run::write_failure_json(std::cout, scripts_named, {}, 0, failure);
    } catch (const std::exception &) {
        // Memory ran out again: the line on standard error is all there is.
    }
    return tvx::exit_internal;
}
