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

bool read_all(std::istream &in, std::string *text) {
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

int fail_usage(const std::string &message) {
    std::cerr << "tavelnix-run: " << message << "\n(tavelnix-run --help shows the options)\n";
    return 2;
}

std::unique_ptr<tvx::host::Module> load(tvx::host::Host &host, const std::string &path) {
    std::string error;
    auto module = tvx::host::Module::load(host, path, &error);
    if (!module) std::cerr << "tavelnix-run: the host cannot load the module: " << error << "\n";
    return module;
}

int run_command(int argc, char **argv) {
    tvx::run::Options options;
    std::string module_path;
    std::vector<std::string> files;
    bool reference = false, version = false;
    std::string explain_value;
    std::string expect_file;

    CLI::App app(description, "tavelnix-run");
    app.footer(footer);
    // Each option in one line of help: docs/call-scripts.md says the rest.
    app.add_option("SCRIPT", files, "call scripts, run in order; - reads standard input")
        ->type_name("FILE");
    app.add_flag("--json", options.json, "the run as JSON (docs/run.schema.json)");
    app.add_flag("--trace", options.trace, "every host service and allocation of each call");
    app.add_flag("--addresses", options.addresses, "with --trace, raw addresses beside the names");
    app.add_flag("--check", options.check, "leak and guard check at the end (results: use expect)");
    app.add_option("--expect-output", expect_file, "compare the output with FILE, print a diff")
        ->type_name("FILE");
    app.add_flag("--dot", options.dot, "only the packages built, as a Graphviz graph");
    app.add_option("--module", module_path, "the module to load (default: the one beside)")
        ->type_name("PATH");
    app.add_option("--explain", explain_value, "what an rc (decimal) or a status (hex) means")
        ->type_name("CODE");
    app.add_flag("--reference", reference, "the routine reference, in Markdown");
    app.add_flag("--version", version, "the runner's version and the module's release");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError &e) {
        return fail_usage(e.what());
    }
    const std::optional<std::string> explain =
        app.count("--explain") != 0 ? std::optional<std::string>(explain_value) : std::nullopt;
    const std::optional<std::string> expect_output =
        app.count("--expect-output") != 0 ? std::optional<std::string>(expect_file) : std::nullopt;
    if (explain) {
        if (!files.empty()) return fail_usage("--explain takes one CODE; '" + files[0] + "' is extra");
        std::string why;
        const std::optional<std::string> text = tvx::run::explain(*explain, &why);
        if (!text) return fail_usage(why);
        std::cout << *text;
        return 0;
    }
    if (module_path.empty()) module_path = default_module();

    // Without --check the host's own end-of-run accounting stays quiet; with
    // it the runner reports the findings itself.
    tvx::host::Host::set_finish_observer([](const std::vector<std::string> &) {});

    if (version) {
        std::cout << "tavelnix-run " << TVX_RUNNER_VERSION << "\n";
        tvx::host::Host host;
        auto module = load(host, module_path);
        if (!module) return 2;
        const image_information *image = module->image();
        std::cout << "module " << module_path << ": release "
                  << std::string(image->full_release,
                                 strnlen(image->full_release, sizeof image->full_release))
                  << ", built "
                  << std::string(image->build_date, strnlen(image->build_date, sizeof image->build_date))
                  << ", " << module->routine_count() << " routines\n";
        return 0;
    }
    if (reference) {
        tvx::host::Host host;
        auto module = load(host, module_path);
        if (!module) return 2;
        std::cout << tvx::run::routines_markdown(*module);
        return 0;
    }
    if (files.empty()) return fail_usage("no script given");

    std::vector<tvx::run::Script> scripts;
    bool stdin_used = false;
    for (const std::string &f : files) {
        std::string text;
        if (f == "-") {
            if (stdin_used) return fail_usage("standard input (-) can be read only once");
            stdin_used = true;
            if (!read_all(std::cin, &text)) return fail_usage("cannot read standard input");
        } else {
            std::error_code ec;
            if (std::filesystem::is_directory(f, ec))
                return fail_usage(f + " is a directory, not a call script");
            std::ifstream in(f, std::ios::binary);
            if (!in) return fail_usage("cannot open " + f + ": " + std::strerror(errno));
            if (!read_all(in, &text)) return fail_usage("cannot read " + f);
        }
        try {
            scripts.push_back(tvx::run::parse_script(f, text));
        } catch (const tvx::run::ScriptError &e) {
            std::cerr << e.render(tvx::run::split_lines(text));
            return 2;
        }
    }

    std::string expected;
    if (expect_output) {
        std::ifstream in(*expect_output, std::ios::binary);
        if (!in || std::filesystem::is_directory(*expect_output))
            return fail_usage("cannot read the expected output " + *expect_output);
        if (!read_all(in, &expected)) return fail_usage("cannot read " + *expect_output);
    }

    tvx::host::Host host;
    auto module = load(host, module_path);
    if (!module) return 2;
    if (!expect_output)
        return tvx::run::run_scripts(host, std::move(module), scripts, options, std::cout, std::cerr);

    // The output kept as expected may have been saved with CR LF line ends.
    std::string kept;
    for (size_t i = 0; i < expected.size(); ++i)
        if (!(expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n'))
            kept += expected[i];
    std::ostringstream output;
    const int code = tvx::run::run_scripts(host, std::move(module), scripts, options, output, std::cerr);
    if (code == 2) return 2;
    const std::string diff =
        tvx::run::unified_diff(*expect_output, kept, "output of this run", output.str());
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
