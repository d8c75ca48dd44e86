// tavelnix-lists: a checked-in file with its made part current, the rest
// kept as written.
//   dictionary fuzz/module.dict: between its two marker lines, every routine
//     of TVX_ROUTINES and every word of TVX_KEYWORD_LISTS, each once, in the
//     lists' order (the statements, separators and values stay by hand);
//   readme README.md: between its two marker comments, the routines of
//     TVX_ROUTINES in list order.
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "routines/routines.h"
#include "tavelnix/keywords.h"
#include "tools/read_limited.h"

namespace {

std::vector<std::string> routine_names() {
    std::vector<std::string> names;
#define TVX_ROUTINE_NAME(upper, lower, min, max, kind_list) names.push_back(#upper);
    TVX_ROUTINES(TVX_ROUTINE_NAME)
#undef TVX_ROUTINE_NAME
    return names;
}

std::string dictionary_part() {
    std::vector<std::string> words = routine_names();
#define TVX_WORD(text, code) words.push_back(text);
#define TVX_LIST(list, routine) list(TVX_WORD)
    TVX_KEYWORD_LISTS(TVX_LIST)
#undef TVX_LIST
#undef TVX_WORD
    std::string out;
    std::set<std::string> seen;
    for (const std::string &w : words) {
        if (!seen.insert(w).second) continue;
        out += '"';
        for (const char c : w) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += "\"\n";
    }
    return out;
}

// "`A`, `B` and `C`." in lines of at most 76 characters.
std::string readme_part() {
    const std::vector<std::string> names = routine_names();
    std::string out, line;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string word = "`" + names[i] + "`";
        word += i + 1 == names.size() ? "." : i + 2 == names.size() ? " and" : ",";
        if (!line.empty() && line.size() + 1 + word.size() > 76) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

struct Made {
    const char *begin_mark;
    const char *end_mark;
    std::string (*part)();
};

int run(int argc, char **argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    Made made{};
    if (mode == "dictionary")
        made = {"# Made from TVX_ROUTINES and TVX_KEYWORD_LISTS (tavelnix-regenerate): not by hand.\n",
                "# End of the made part.\n", dictionary_part};
    else if (mode == "readme")
        made = {"<!-- Made from TVX_ROUTINES (tavelnix-regenerate): not by hand. -->\n",
                "<!-- End of the made part. -->\n", readme_part};
    else {
        std::fputs("usage: tavelnix-lists dictionary|readme FILE\n", stderr);
        return 2;
    }
    // A dictionary or a page of the repository; anything past this is not one.
    constexpr size_t limit = 1 << 20;
    std::string text;
    if (!tvx::read_repository_file("tavelnix-lists", argv[2], limit, &text)) return 1;
    const size_t begin = text.find(made.begin_mark);
    const size_t end = begin == std::string::npos ? begin : text.find(made.end_mark, begin);
    if (end == std::string::npos) {
        std::fprintf(stderr, "tavelnix-lists: %s has no made part (its two marker lines)\n", argv[2]);
        return 1;
    }
    const std::string out = text.substr(0, begin) + made.begin_mark + made.part() + text.substr(end);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tavelnix-lists: %s\n", e.what());
        return 1;
    }
}
