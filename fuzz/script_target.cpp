// The call-script reader of tavelnix-run on any bytes: it gives a parsed
// script or a ScriptError at a line and column inside the text (one past
// its last line at most), whose rendering shows that line. Any other
// exception, a crash or a hang is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/script.h"

namespace {

[[noreturn]] void finding(const std::string &what) {
    std::fprintf(stderr, "script reader fault: %s\n", what.c_str());
    std::abort();
}

// The bytes of line `line` (from 1) up to its line feed.
size_t raw_width(const std::string &text, int line) {
    size_t start = 0;
    for (int l = 1; l < line; ++l) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) return 0;
        start = nl + 1;
    }
    const size_t nl = text.find('\n', start);
    return (nl == std::string::npos ? text.size() : nl) - start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const tvx::run::Script script = tvx::run::parse_script("input", text);
        for (const tvx::run::Statement &s : script.statements)
            if (s.at.line < 1 || s.at.column < 1) finding("a statement without a place");
        // The command's form, the text parsed again at each pass, reads the
        // same statements at the same places.
        const tvx::run::Script read = tvx::run::read_script("input", std::string(text));
        size_t n = 0;
        tvx::run::for_each_statement(read, [&](const tvx::run::Statement &s) {
            if (n >= script.statements.size() || s.kind != script.statements[n].kind ||
                s.at.line != script.statements[n].at.line ||
                s.at.column != script.statements[n].at.column)
                finding("the text parsed again reads another statement " + std::to_string(n + 1));
            ++n;
        });
        if (n != script.statements.size()) finding("the text parsed again reads fewer statements");
    } catch (const tvx::run::ScriptError &e) {
        const std::vector<std::string> lines = tvx::run::split_lines(text);
        const tvx::run::Location at = e.at();
        if (at.line < 1 || at.column < 1) finding("an error without a place: " + std::string(e.what()));
        if (static_cast<size_t>(at.line) > lines.size() + 1)
            finding("an error past the end of the text: line " + std::to_string(at.line));
        // Columns count bytes of the line as written, a carriage return included.
        const size_t width = raw_width(text, at.line);
        if (static_cast<size_t>(at.line) <= lines.size() && static_cast<size_t>(at.column) > width + 1)
            finding("an error past the end of its line: column " + std::to_string(at.column) + " of " +
                    std::to_string(width) + " bytes");
        if (std::string(e.what()).empty()) finding("an error without a message");
        const std::string shown = e.render(lines);
        tvx::run::Script read;
        read.file = "input";
        read.source = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? text.substr(3) : text;
        if (!read.source.empty() && e.render_in(read) != e.render(tvx::run::split_lines(read.source)))
            finding("the error's line cut from the text is not the line split from it");
        if (shown.find("input:" + std::to_string(at.line) + ":" + std::to_string(at.column) + ":") ==
            std::string::npos)
            finding("the rendering does not name the place: " + shown);
    }
    return 0;
}
