// tavelnix-stamp: shows a module's patch areas, version vector and routine
// table from the file alone, and writes the hotfix number and the image
// description into its build record.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/native_text.h"
#include "tools/stamp.h"

int main(int argc, char **argv) {
    // Nothing thrown leaves the tool: one line and status 4, as the runner does.
    try {
        [[maybe_unused]] const tvx::host::Utf8Console console;
        std::vector<std::string> args = tvx::host::program_arguments(argc, argv);
        if (!args.empty()) args.erase(args.begin());
        std::string out;
        std::string err;
        const int status = tvx::stamp::run(args, out, err);
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        return status;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tavelnix-stamp: %s\n", tvx::stamp::escaped(e.what()).c_str());
    } catch (...) {
        std::fputs("tavelnix-stamp: an unexpected failure\n", stderr);
    }
    return tvx::exit_internal;
}
