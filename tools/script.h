// Call scripts: the statements a person writes to drive the module the way a
// host program would. Parsing knows nothing of the module; the runner checks
// calls against the routine table before anything runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvx::run {

struct Location {
    int line = 0;    // from 1
    int column = 0;  // from 1, in bytes
};

// One value as a script writes it: a call argument, or what `expect` compares with.
struct Value {
    enum class Kind { number, missing, text, variable };
    Kind kind = Kind::number;
    double number = 0;
    std::string text;  // text: the bytes; variable: the name as written
    int width = -1;    // text: padded with blanks to this many bytes
    bool hex = false;  // number: written in hexadecimal, so shown that way back
    Location at;
};

struct Statement {
    enum class Kind { package, call, mode, set, put, expect, show, fail };
    Kind kind = Kind::call;
    Location at;

    // package
    int32_t id = 0;
    std::optional<std::string> description;
    std::optional<std::string> name_value;
    bool again = false;  // a second package with an identifier declared before, as a host may make

    // call
    std::string routine;  // as written
    Location routine_at;
    std::vector<Value> args;
    Location close_at;  // the closing parenthesis, where a count error points

    // mode: the frame's mode byte (0, 'x' or '8')
    uint8_t mode = 0;

    // set
    std::string setting;  // line_break, transcode_mode, transcoder
    std::string word;     // the setting's value as a word, or the line-break byte
    Location word_at;

    // put, expect
    std::string variable;
    Location variable_at;
    Value expected;  // expect: a variable in it is a status by name

    // expect on what was built: `package P FIELD` or `entry P.N FIELD`, the
    // field a path through the entry's fields (main_files.1.url)
    enum class Subject { variable, package, entry };
    Subject subject = Subject::variable;
    int32_t package_id = 0;
    int entry_number = 0;  // from 1
    std::vector<std::string> field;
    Location field_at;

    // show
    std::optional<int32_t> show_id;

    // fail
    int allocation = 0;
    bool keep_failing = false;
};

struct Script {
    std::string file;                // as named on the command line; "-" is standard input
    std::vector<std::string> lines;  // for the caret under an error
    std::vector<Statement> statements;
    // A script read by read_script: its text, from which each pass parses
    // the statements again one at a time (`lines` and `statements` stay
    // empty), so a long script costs its text and not a record per statement.
    std::string source;
};

// An error at a place in a script. render() gives the person's form:
// file:line:column: message, the line, and a caret under the column.
class ScriptError : public std::runtime_error {
public:
    ScriptError(std::string file, Location at, const std::string &message)
        : std::runtime_error(message), file_(std::move(file)), at_(at) {}
    const std::string &file() const { return file_; }
    Location at() const { return at_; }
    std::string render(const std::vector<std::string> &lines) const;
    // The same with the line from the script (its source or its lines).
    std::string render_in(const Script &script) const;

private:
    std::string file_;
    Location at_;
    std::string render_line(const std::string *line) const;  // null: no line to show
};

// Throws ScriptError at the first mistake.
Script parse_script(const std::string &file, const std::string &text);

// The same check of the whole text, keeping the text as the script's
// source instead of its statements. The text is taken only when it parses
// (a byte-order mark is dropped from it either way).
Script read_script(const std::string &file, std::string &&text);

// The statements of a script's text one at a time; throws ScriptError at
// the first mistake. `file` and `text` must outlive the reader.
class StatementReader {
public:
    StatementReader(const std::string &file, const std::string &text);
    ~StatementReader();
    StatementReader(const StatementReader &) = delete;
    StatementReader &operator=(const StatementReader &) = delete;
    // The next statement into `s`; false at the end of the text.
    bool next(Statement *s);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Calls `f` with each statement of the script, from its source when it has one.
template <class F> void for_each_statement(const Script &script, F &&f) {
    if (script.source.empty()) {
        for (const Statement &s : script.statements) f(s);
        return;
    }
    StatementReader reader(script.file, script.source);
    Statement s;
    while (reader.next(&s)) f(s);
}

// The text's lines without their line ends, as render() shows them.
std::vector<std::string> split_lines(const std::string &text);

// A word or number from a script, cut to a few dozen bytes for a message.
std::string shortened(const std::string &word);

// Variables are named without regard to case, as the host's programs name them.
std::string variable_key(const std::string &name);

// A number as the host prints it: integers without a fraction, "." for a
// missing value.
std::string format_number(double v);

// A byte string in the script's own quoting, so it can be pasted back.
std::string quote_text(const std::string &bytes);

}  // namespace tvx::run
