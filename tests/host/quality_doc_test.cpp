// docs/quality.md gives every guard of the module its reason, and its
// coverage tables point at files and functions. Code that moves leaves the
// page behind silently; these checks name what it no longer matches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::IsEmpty;

// Reads a file, named from the top of the tree, as raw bytes into one string. A file that cannot
// be opened gives an empty string and no error. The existence check below relies on that, so a
// source file with nothing in it counts as absent too.
std::string source_text(const std::string &file) {
    std::ifstream in(std::string(TVX_SOURCE_DIR) + "/" + file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The module's own sources, as paths from the top of the tree.
std::vector<std::string> module_sources() {
    std::vector<std::string> files;
    for (const char *folder : {"bridge", "frame", "support", "routines"}) {
        // Only the folder itself is read, not folders below it, and a folder that does not exist
        // throws. The order of entries is unspecified, so the failure lists may come out in a
        // different order from one machine to another.
        for (const auto &item :
             std::filesystem::directory_iterator(std::string(TVX_SOURCE_DIR) + "/" + folder)) {
            const std::string ext = item.path().extension().string();
            if (ext == ".cpp" || ext == ".h")
                files.push_back(std::string(folder) + "/" + item.path().filename().string());
        }
    }
    return files;
}

// The table rows ("| `...") of the section whose heading starts with `heading`.
std::vector<std::string> table_rows(const std::string &page, const std::string &heading) {
    std::vector<std::string> rows;
    // The first match wins, and a heading that merely begins with this text is enough. A missing
    // heading and a section without rows both return an empty list, which the callers report as a
    // failure.
    const size_t start = page.find("### " + heading);
    if (start == std::string::npos) return rows;
    // The section runs to the next line that begins with '#', whatever its level, or to the end of
    // the page.
    const size_t end = page.find("\n#", start + 4);
    std::istringstream section(
        page.substr(start, end == std::string::npos ? std::string::npos : end - start));
    for (std::string line; std::getline(section, line);)
        if (line.rfind("| `", 0) == 0) rows.push_back(line);
    return rows;
}

// Column n counts from 0 and keeps the blanks around its text: for "| `a.h` | x |", column 0 is "
// `a.h` " and column 1 is " x ". Every '|' separates, even one inside backticks.
std::string column(const std::string &row, int n) {
    size_t from = 0;
    for (int i = 0; i <= n; ++i) from = row.find('|', from) + 1;
    return row.substr(from, row.find('|', from) - from);
}

// Each TVX_NEVER(...) / TVX_ALWAYS(...) of a line, its parentheses balanced.
std::vector<std::string> guards_in(const std::string &line) {
    std::vector<std::string> found;
    static const std::regex mark(R"(TVX_(NEVER|ALWAYS)\()");
    for (std::sregex_iterator it(line.begin(), line.end(), mark), end; it != end; ++it) {
        // The scan starts just behind the opening parenthesis with depth 1 and stops one past the
        // one that closes it. "if (TVX_NEVER(f(x) < 0)) return;" gives "TVX_NEVER(f(x) < 0)". A
        // guard that runs on to the next line gives the rest of this line.
        size_t i = static_cast<size_t>(it->position() + it->length());
        for (int depth = 1; depth > 0 && i < line.size(); ++i)
            depth += line[i] == '(' ? 1 : line[i] == ')' ? -1 : 0;
        found.push_back(
            line.substr(static_cast<size_t>(it->position()), i - static_cast<size_t>(it->position())));
    }
    return found;
}

TEST(QualityPage, EveryGuardHasItsRowUnderItsFile) {
    const std::string page = source_text("docs/quality.md");
    const auto rows = table_rows(page, "Branches marked as guards");
    ASSERT_FALSE(rows.empty()) << "no guard table in docs/quality.md";
    std::vector<std::string> missing;
    int seen = 0;
    for (const std::string &file : module_sources()) {
        if (file == "bridge/guards.h") continue;  // the definitions
        std::istringstream text(source_text(file));
        int number = 0;
        for (std::string line; std::getline(text, line);) {
            ++number;
            for (const std::string &guard : guards_in(line)) {
                ++seen;
                bool listed = false;
                // The backticks belong to the search, so file and guard must match in full, blanks
                // included. Part of a longer guard does not count.
                for (const std::string &row : rows)
                    listed = listed || (column(row, 0).find("`" + file + "`") != std::string::npos &&
                                        column(row, 1).find("`" + guard + "`") != std::string::npos);
                if (listed) continue;
                std::string where = file;
                where += ":" + std::to_string(number) + " ";
                missing.push_back(where += guard);
            }
        }
    }
    // Without this check a scan that finds no guards would leave the list empty and pass.
    EXPECT_GT(seen, 0) << "no guard found: the sources moved?";
    EXPECT_THAT(missing, IsEmpty()) << "guards without a row naming their file and their text";
}

// In the "where" column, a file is followed by a function of that file;
// every other name in it is somewhere in the module.
TEST(QualityPage, EveryFileAndFunctionTheTablesNameExists) {
    const std::string page = source_text("docs/quality.md");
    std::string all_sources;
    for (const std::string &file : module_sources()) all_sources += source_text(file);
    static const std::regex token(R"(`([^`]+)`)");
    static const std::regex path(R"([a-z_]+/[a-z_./]+\.(cpp|h))");
    // Names are lower case only and must match the whole token, so a macro such as TVX_NEVER is
    // neither path nor name and is skipped.
    static const std::regex name(R"([a-z_][a-z0-9_]*)");
    std::vector<std::string> wrong;
    int seen = 0;
    for (const char *heading :
         {"Branches still untaken", "Branches marked as guards", "What the unit tests reach"}) {
        const auto rows = table_rows(page, heading);
        EXPECT_FALSE(rows.empty()) << "no table under " << heading;
        for (const std::string &row : rows) {
            const std::string where = column(row, 0);
            std::string file;
            // Set by a path and cleared by the token after it. In "`frame/a.cpp` `f` `g`", f must
            // be in frame/a.cpp, while g may be anywhere in the module.
            bool after_file = false;
            for (std::sregex_iterator it(where.begin(), where.end(), token), end; it != end; ++it) {
                const std::string t = (*it)[1];
                if (std::regex_match(t, path)) {
                    file = t;
                    after_file = true;
                    if (source_text(t).empty()) wrong.push_back(t + ": no such file");
                    continue;
                }
                if (!std::regex_match(t, name)) {
                    after_file = false;
                    continue;
                }
                ++seen;
                // A name holds only letters, digits and underscores, so it needs no escaping. The
                // word boundaries keep "load" from being found in "load_all".
                const std::regex word("\\b" + t + "\\b");
                // The two branches differ in value category, so the result is a temporary string,
                // which the const reference keeps alive to the end of this pass.
                const std::string &where_to_look = after_file ? source_text(file) : all_sources;
                if (!std::regex_search(where_to_look, word))
                    wrong.push_back((after_file ? file + ": " : std::string("the module: ")).append(t));
                after_file = false;
            }
        }
    }
    EXPECT_GT(seen, 0) << "no function named: the tables moved?";
    EXPECT_THAT(wrong, IsEmpty()) << "names in docs/quality.md that the code no longer has there";
}

}  // namespace
