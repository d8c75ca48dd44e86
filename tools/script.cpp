// The call-script language: a small lexer and a recursive-descent parser.
// Every statement ends with ';', so statements may run over several lines.
#include "tools/script.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tvx::run {

// Line numbers count from 1. A line of 0, or one past the end of `lines`, gives just the message
// without an excerpt.
std::string ScriptError::render(const std::vector<std::string> &lines) const {
    const bool has_line = at_.line >= 1 && static_cast<size_t>(at_.line) <= lines.size();
    return render_line(has_line ? &lines[static_cast<size_t>(at_.line) - 1] : nullptr);
}

// Works on scripts from either reader: parse_script fills `lines` and leaves `source` empty,
// read_script does the opposite. The result has the same form on both paths.
std::string ScriptError::render_in(const Script &script) const {
    if (script.source.empty()) return render(script.lines);
    // Only the error's line is cut out: a long script is not split whole.
    const std::string &text = script.source;
    size_t start = 0;
    for (int n = 1; n < at_.line && start != std::string::npos; ++n) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (at_.line < 1 || start == std::string::npos) return render_line(nullptr);
    const size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // split_lines drops the same carriage return, so an excerpt looks alike whichever way the
    // script was read.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return render_line(&line);
}

// Builds the `file:line:column: message` head, then, unless `line_text` is null, the source line
// and a caret beneath it.
std::string ScriptError::render_line(const std::string *line_text) const {
    std::string out =
        file_ + ":" + std::to_string(at_.line) + ":" + std::to_string(at_.column) + ": " + what() + "\n";
    if (line_text != nullptr) {
        // A long line is shown as a window of a line's width around the column.
        const std::string &whole = *line_text;
        // For column 150 of a 300-byte line, `column` is 149 and `start` is 109, so bytes 109 to
        // 208 are shown and the caret stands 40 places in, after the width of the leading dots. A
        // line of 100 bytes or fewer is shown whole. The column must lie in the line or just past
        // its end, because substr throws when `start` is beyond the size.
        constexpr size_t width = 100, before = 40;
        const size_t column = static_cast<size_t>(at_.column < 1 ? 1 : at_.column) - 1;
        const size_t start = whole.size() > width && column > before ? column - before : 0;
        // A control byte would upset the terminal or cut the line short: '?' stands for it.
        std::string line = whole.substr(start, width);
        // Each byte is replaced by exactly one byte, so the caret's position still holds. The cast
        // matters where char is signed: without it the bytes of a UTF-8 character would be
        // negative, compare below 0x20 and turn into '?'.
        for (char &c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
        const std::string lead = start > 0 ? "..." : "";
        out += "    " + lead + line + (start + width < whole.size() ? "..." : "") + "\n    " +
               std::string(lead.size(), ' ');
        // Tabs stay tabs under the caret so it lines up in a terminal.
        for (size_t i = start; i < column && i - start < line.size(); ++i)
            out += line[i - start] == '\t' ? '\t' : ' ';
        out += "^\n";
    }
    return out;
}

// Keeps a very long word from swamping an error message: 40 bytes pass unchanged, 41 become the
// first 40 followed by "... (41 bytes)".
std::string shortened(const std::string &word) {
    constexpr size_t most = 40;
    if (word.size() <= most) return word;
    return word.substr(0, most) + "... (" + std::to_string(word.size()) + " bytes)";
}

// The folded form under which names that differ just in case are the same; the parser also uses it
// for keywords, settings and field names. The cast is needed because tolower is undefined for a
// negative char.
std::string variable_key(const std::string &name) {
    std::string k = name;
    for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

// NaN stands for a missing value and is written as the script writes one, ".". Whole numbers below
// 1e15 in size are printed in full, without an exponent; doubles hold such integers exactly.
std::string format_number(double v) {
    if (std::isnan(v)) return ".";
    char buf[64];
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
    } else {
        // 17 significant digits are enough to read any finite double back unchanged, so this is
        // the fallback if no shorter precision matches.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        // The shortest form that reads back as the same double.
        for (int p = 1; p <= 17; ++p) {
            // For 2.5, one digit gives "2", which reads back as another number; two digits give
            // "2.5", and the search stops there.
            char shorter[64];
            std::snprintf(shorter, sizeof shorter, "%.*g", p, v);
            if (std::strtod(shorter, nullptr) == v) {
                std::snprintf(buf, sizeof buf, "%s", shorter);
                break;
            }
        }
    }
    return buf;
}

// Writes bytes as a text literal that Lexer::quoted reads back to the same bytes. Bytes outside
// printable ASCII, those of UTF-8 characters included, are escaped one by one. The escape has
// exactly two digits, so byte 0x01 followed by '2' becomes \x012 and is still read as two bytes.
std::string quote_text(const std::string &bytes) {
    std::string out = "'";
    // The loop variable is unsigned so that a byte such as 0xe9 prints as e9 and is not
    // sign-extended to ffffffe9.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "'";
}

namespace {

// For a number, `text` is the source spelling with its sign or 0x. The parser depends on that
// where the value is not enough: `mode 8`, list positions such as .1, and entries such as 1.10.
struct Token {
    enum class Kind { end, word, number, text, punct };
    Kind kind = Kind::end;
    std::string text;  // word: as written; text: the decoded bytes; punct: the character
    double number = 0;
    bool hex = false;
    Location at;
    Location end;  // just past the token's last byte
};

// Reads the script once from front to back and throws ScriptError at the first byte it cannot use.
// It keeps references to the file name and the text, so both must outlive it. At the end of the
// text, each further call gives another `end` token.
class Lexer {
public:
    Lexer(const std::string &file, const std::string &text) : file_(file), text_(text) {}

    Token next() {
        Token t = scan();
        // Taken before the blanks after the token are skipped, which happens at the start of the
        // next scan. The parser can therefore point right behind a token even when the next one is
        // lines away.
        t.end = here();
        return t;
    }

private:
    const std::string &file_;
    const std::string &text_;
    size_t pos_ = 0;
    int line_ = 1;
    // Columns count bytes from 1, a tab being one column; render_line uses them as offsets into
    // the line.
    int column_ = 1;
    Location last_text_end_;  // just past the closing quote of the last text read

    // The first byte decides the kind of token. Numbers are tried before punctuation because a
    // point can begin either: .5 is a number, while a point with no digit after it is punctuation.
    Token scan() {
        skip_space_and_comments();
        Token t;
        t.at = here();
        if (pos_ >= text_.size()) return t;
        const char c = text_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t.kind = Token::Kind::word;
            const size_t start = pos_;
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
                advance();
            t.text.assign(text_, start, pos_ - start);
            return t;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' ||
            (c == '.' && pos_ + 1 < text_.size() &&
             std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
            // The language has no arithmetic, so a sign must belong to a number. A sign followed
            // by a point gets through here, and `-.` is then refused by number(), where strtod
            // finds no digits.
            if ((c == '-' || c == '+') &&
                !(pos_ + 1 < text_.size() &&
                  (std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])) || text_[pos_ + 1] == '.')))
                throw ScriptError(file_, t.at, std::string("unexpected '") + c + "'");
            return number(t);
        }
        if (c == '\'' || c == '"') return quoted(t);
        // strchr would find the terminating zero for a NUL byte.
        if (c != '\0' && std::strchr("(),;:=.", c) != nullptr) {
            t.kind = Token::Kind::punct;
            t.text = advance();
            return t;
        }
        throw ScriptError(file_, t.at, describe_byte(c) + " cannot start anything here");
    }

    Location here() const { return {line_, column_}; }

    // The one place that moves `pos_`, which keeps line and column in step with it. The caller
    // must have checked that `pos_` is inside the text.
    char advance() {
        const char c = text_[pos_++];
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        return c;
    }

    // Spaces, control bytes and bytes from 0x7f up are named by their hexadecimal value, since
    // printing them in a message would show nothing useful.
    static std::string describe_byte(char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x21 && u < 0x7f) return std::string("'") + c + "'";
        char buf[16];
        std::snprintf(buf, sizeof buf, "byte 0x%02x", u);
        return buf;
    }

    // Loops because blanks and comments can follow each other in any order. Block comments do not
    // nest: the first closing pair ends the comment, whatever was opened inside.
    void skip_space_and_comments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                advance();
            } else if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') advance();
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                // Remembered so that an unclosed comment is reported where it opens, not at the
                // end of the script.
                const Location start = here();
                advance();
                advance();
                while (pos_ < text_.size() &&
                       !(text_[pos_] == '*' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/'))
                    advance();
                if (pos_ >= text_.size()) throw ScriptError(file_, start, "comment is never closed");
                advance();
                advance();
            } else {
                return;
            }
        }
    }

    // Reads a hexadecimal or decimal number with an optional sign. `spelled` gathers what strtod
    // is to convert, while the token's text is cut from the source at the end.
    Token number(Token t) {
        t.kind = Token::Kind::number;
        const size_t start = pos_;
        std::string spelled;
        if (text_[pos_] == '-' || text_[pos_] == '+') spelled += advance();
        if (pos_ + 1 < text_.size() && text_[pos_] == '0' &&
            (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
            advance();
            advance();
            std::string digits;
            while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_])))
                digits += advance();
            // The limit of eight digits keeps the value within 32 bits, so the conversion to a
            // word below loses nothing.
            if (digits.empty() || digits.size() > 8)
                throw ScriptError(file_, t.at, "a hexadecimal number needs 1 to 8 digits");
            // A hexadecimal number is a 32-bit word read as signed, the way rc
            // holds a status.
            const auto word = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
            // 0xffffffff becomes -1, 0x80000001 becomes -2147483647 and 0x10 stays 16. A written
            // minus is applied after this: -0x80000000 comes out as +2147483648, which integer()
            // refuses as out of range.
            double v = static_cast<double>(static_cast<int32_t>(word));
            if (!spelled.empty() && spelled[0] == '-') v = -v;
            t.number = v;
            t.hex = true;
        } else {
            // One point at most: in `main_files.1.url` the second point
            // starts the next field name.
            bool point = false;
            while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) ||
                                           (text_[pos_] == '.' && !point))) {
                point = point || text_[pos_] == '.';
                spelled += advance();
            }
            // The exponent's digits are not required here. `1e` is caught below, because strtod
            // stops before the 'e' and `end` falls short of the spelling.
            if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
                spelled += advance();
                if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+'))
                    spelled += advance();
                while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                    spelled += advance();
            }
            char *end = nullptr;
            // strtod does not clear errno on success, so an ERANGE left by an earlier call would
            // make a good number look out of range. With the check, 1e999 is an error and does not
            // become infinity.
            errno = 0;
            t.number = std::strtod(spelled.c_str(), &end);
            if (end != spelled.c_str() + spelled.size() || errno == ERANGE)
                throw ScriptError(file_, t.at, "'" + shortened(spelled) + "' is not a number");
        }
        // Without this, `12abc` would silently split into a number and a word, and `0x1g`
        // likewise.
        if (pos_ < text_.size() &&
            (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            throw ScriptError(file_, here(), "a number cannot run into " + describe_byte(text_[pos_]));
        t.text = text_.substr(start, pos_ - start);
        return t;
    }

    // Either quote opens a text and the same one closes it, so the other kind can stand inside
    // unescaped. The token holds the decoded bytes, which may include NUL.
    Token quoted(Token t) {
        t.kind = Token::Kind::text;
        const char quote = advance();
        for (;;) {
            // Tested before each advance(), which must not run past the end. A raw line break is
            // refused, so a text lies on one line; unclosed() and the closing-quote columns depend
            // on that.
            if (pos_ >= text_.size() || text_[pos_] == '\n') unclosed(t.at);
            // The position of the backslash, if this byte is one, so that a bad escape is reported
            // where it starts.
            const Location at = here();
            const char c = advance();
            if (c == quote) break;
            if (c != '\\') {
                t.text += c;
                continue;
            }
            if (pos_ >= text_.size()) throw ScriptError(file_, at, "escape at the end of the script");
            const char e = advance();
            switch (e) {
            case 'n': t.text += '\n'; break;
            case 'r': t.text += '\r'; break;
            case 't': t.text += '\t'; break;
            // Takes no further digits, unlike an octal escape in C: \012 is a NUL followed by
            // "12".
            case '0': t.text += '\0'; break;
            case '\\': t.text += '\\'; break;
            case '\'': t.text += '\''; break;
            case '"': t.text += '"'; break;
            case 'x': {
                std::string digits;
                // Stops after two digits, so \x414 is 'A' followed by '4', while \x4 before a
                // non-digit is an error.
                while (digits.size() < 2 && pos_ < text_.size() &&
                       std::isxdigit(static_cast<unsigned char>(text_[pos_])))
                    digits += advance();
                if (digits.size() != 2) throw ScriptError(file_, at, "\\x needs two hexadecimal digits");
                t.text += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
                break;
            }
            default:
                throw ScriptError(file_, at,
                                  std::string("unknown escape \\") + e +
                                      " (known: \\n \\r \\t \\0 \\\\ \\' \\\" \\xHH)");
            }
        }
        last_text_end_ = here();
        return t;
    }

    // A text that runs to the end of its line after another text on the
    // same line is most often the rest of a text closed early by a quote
    // meant to be inside it ('it''s').
    [[noreturn]] void unclosed(Location at) {
        const std::string message = "text is not closed on its line (write a line break as \\n)";
        // With `'it' 's` on one line, the first text closes at column 4 and the second, opened at
        // column 6, never does; the message then points to column 4 as the likely culprit. One is
        // subtracted because the stored end lies just past the quote.
        if (last_text_end_.line == at.line)
            throw ScriptError(file_, at,
                              message +
                                  "; a text before it on this line may have closed too early at "
                                  "column " +
                                  std::to_string(last_text_end_.column - 1) +
                                  ": write ' inside a text as \\'");
        throw ScriptError(file_, at, message);
    }
};

// Case-blind, as variable_key folds; `w` is written in lower case.
bool word_is(const Token &t, const char *w) {
    // The loop leaves as soon as `w` ends, so it does not read past it, and the last test rejects
    // a mere beginning: "all" does not match "allocation", nor does "allocations".
    if (t.kind != Token::Kind::word) return false;
    size_t i = 0;
    for (; i < t.text.size(); ++i)
        if (w[i] == '\0' || std::tolower(static_cast<unsigned char>(t.text[i])) != w[i]) return false;
    return w[i] == '\0';
}

// Indexing is valid because scan() gives a punctuation token exactly one character.
bool punct_is(const Token &t, char c) { return t.kind == Token::Kind::punct && t.text[0] == c; }

// Names a token for "found ..." in messages. A text's contents are left out, and a number appears
// as it was written.
std::string describe(const Token &t) {
    switch (t.kind) {
    case Token::Kind::end: return "the end of the script";
    case Token::Kind::word: return "'" + shortened(t.text) + "'";
    case Token::Kind::number: return "the number " + shortened(t.text);
    case Token::Kind::text: return "a text";
    case Token::Kind::punct: return "'" + t.text + "'";
    }
    return "?";
}

// Works with one token of lookahead: `token_` is the next token not yet consumed, and each parsing
// method starts at it and leaves it just after what it took. The first mistake throws ScriptError
// and ends the parse. The file name and text are held by reference and must outlive the parser.
class Parser {
public:
    Parser(const std::string &file, const std::string &text) : file_(file), lexer_(file, text) {
        // Fills the lookahead, so constructing a parser can already throw if the script starts
        // with something the lexer refuses.
        token_ = lexer_.next();
    }

    std::vector<Statement> statements() {
        std::vector<Statement> out;
        while (token_.kind != Token::Kind::end) out.push_back(statement());
        return out;
    }

    // Gives one statement at a time, so a long script need not be held as a list. At the end, or
    // when a mistake throws, `*s` keeps its former value.
    bool next(Statement *s) {
        if (token_.kind == Token::Kind::end) return false;
        *s = statement();
        return true;
    }

private:
    const std::string &file_;
    Lexer lexer_;
    Token token_;

    // Of the token taken last, what error messages need: its kind and end.
    Token::Kind previous_kind_ = Token::Kind::end;
    Location previous_end_;

    // Hands over the current token and reads the one after it at once. Taking a statement's ';'
    // therefore scans the start of the next statement, and a lexer error there is thrown before
    // the finished statement is returned.
    Token take() {
        previous_kind_ = token_.kind;
        previous_end_ = token_.end;
        Token t = std::move(token_);
        token_ = lexer_.next();
        return t;
    }

    // A word, number or text right after a text is most often the rest of
    // that text, closed early by a quote meant to be inside it: the error
    // points at that quote.
    [[noreturn]] void fail(const Token &at, const std::string &message) {
        // Compares addresses, not contents: the previous token's data describes what precedes
        // `token_`, and says nothing about a copy the caller took earlier. Callers that want the
        // hint must pass `token_` itself.
        const bool after_text = &at == &token_ && previous_kind_ == Token::Kind::text &&
                                (at.kind == Token::Kind::word || at.kind == Token::Kind::number ||
                                 at.kind == Token::Kind::text);
        if (after_text) {
            const Location quote{previous_end_.line, previous_end_.column - 1};
            throw ScriptError(file_, quote,
                              message + "; the text before it may have closed too early: text closed "
                                        "here; write ' inside a text as \\'");
        }
        throw ScriptError(file_, at.at, message);
    }

    void expect_punct(char c, const std::string &context) {
        if (!punct_is(token_, c))
            fail(token_, std::string("expected '") + c + "' " + context + ", found " + describe(token_));
        take();
    }

    // A missing ';' is due right after the statement's last token.
    void end_statement(const std::string &what) {
        // `what` names the construct in the message. If the next token is on another line or the
        // script ends, the error is placed behind the last token taken, so `put a` without its
        // semicolon is reported on its own line and not at the statement below.
        if (punct_is(token_, ';')) {
            take();
            return;
        }
        if (token_.kind == Token::Kind::end || token_.at.line != previous_end_.line)
            throw ScriptError(file_, previous_end_,
                              "expected ';' after " + what + " (before " + describe(token_) + ")");
        // On the same line the unexpected token itself is reported, through fail(), so that the
        // hint about a text closed too early can be added.
        fail(token_, "expected ';' after " + what + ", found " + describe(token_));
    }

    // Judges the value and not the spelling, so 5.0, 1e3 and 0x10 pass and 2.5 does not. The range
    // is tested before the cast because converting an out-of-range double to int32_t is undefined.
    int32_t integer(const std::string &what) {
        if (token_.kind != Token::Kind::number)
            fail(token_, "expected " + what + ", found " + describe(token_));
        const Token t = take();
        if (t.number != std::trunc(t.number) || t.number < -2147483648.0 || t.number > 2147483647.0)
            fail(t, what + " must be a whole number from -2147483648 to 2147483647");
        return static_cast<int32_t>(t.number);
    }

    // Takes the keyword and passes on a statement that already carries the keyword's position; the
    // method for each kind fills in the rest and consumes the closing ';'.
    Statement statement() {
        if (token_.kind != Token::Kind::word)
            fail(token_,
                 "expected a statement (package, call, mode, set, put, expect, show, fail), found " +
                     describe(token_));
        const Token keyword = take();
        Statement s;
        s.at = keyword.at;
        const std::string k = variable_key(keyword.text);
        if (k == "package") return package(s);
        if (k == "call") return call(s);
        if (k == "mode") return mode(s);
        if (k == "set") return set(s);
        if (k == "put") return put(s);
        if (k == "expect") return expect(s);
        if (k == "show") return show(s);
        if (k == "fail") return fail_statement(s);
        fail(keyword, "unknown statement '" + shortened(keyword.text) +
                          "' (known: package, call, mode, set, put, expect, show, fail)");
    }

    // Reads the identifier, an optional `again`, then up to two texts. They go by position: the
    // first is the description, so a name value cannot be given without one.
    Statement package(Statement s) {
        s.kind = Statement::Kind::package;
        s.id = integer("a package identifier");
        if (word_is(token_, "again")) {
            take();
            s.again = true;
        }
        if (token_.kind == Token::Kind::text) {
            s.description = take().text;
            if (token_.kind == Token::Kind::text) s.name_value = take().text;
        }
        end_statement("the package");
        return s;
    }

    // Reads one argument or expected value. A word is stored as written, with no check that such a
    // variable or status name exists.
    Value value() {
        Value v;
        v.at = token_.at;
        if (token_.kind == Token::Kind::number) {
            v.kind = Value::Kind::number;
            v.hex = token_.hex;
            v.number = take().number;
        } else if (punct_is(token_, '.')) {
            take();
            v.kind = Value::Kind::missing;
        } else if (token_.kind == Token::Kind::text) {
            v.kind = Value::Kind::text;
            v.text = take().text;
            if (punct_is(token_, ':')) {
                take();
                // A copy, because integer() consumes the token and the errors below must still
                // point at the width.
                const Token w = token_;
                const int32_t width = integer("a width after ':'");
                // Negative widths have to go first: cast to size_t, -1 would become huge and pass
                // the comparison below. The width is compared with the decoded bytes, so 'abc':5
                // is accepted and 'abc':2 is not.
                if (width < 0 || width > 65535) fail(w, "a width must be 0 to 65535");
                if (static_cast<size_t>(width) < v.text.size())
                    fail(w, "the width " + std::to_string(width) + " is less than the text's " +
                                std::to_string(v.text.size()) + " bytes");
                v.width = width;
            }
        } else if (token_.kind == Token::Kind::word) {
            v.kind = Value::Kind::variable;
            v.text = take().text;
        } else {
            fail(token_,
                 "expected a value (a number, '.', a text or a variable), found " + describe(token_));
        }
        return v;
    }

    Statement call(Statement s) {
        s.kind = Statement::Kind::call;
        if (token_.kind != Token::Kind::word)
            fail(token_, "expected a routine name after 'call', found " + describe(token_));
        s.routine_at = token_.at;
        s.routine = take().text;
        expect_punct('(', "after the routine name");
        // An empty list is handled apart, so inside the loop a comma must be followed by a value
        // and `f(1,)` is refused.
        if (!punct_is(token_, ')')) {
            for (;;) {
                s.args.push_back(value());
                if (punct_is(token_, ',')) {
                    take();
                    continue;
                }
                if (punct_is(token_, ')')) break;
                fail(token_, "expected ',' or ')' after argument " + std::to_string(s.args.size()) +
                                 ", found " + describe(token_));
            }
        }
        // The loop can end normally only at ')', so this is its position and the take() below
        // consumes it.
        s.close_at = token_.at;
        take();
        end_statement("the call");
        return s;
    }

    Statement mode(Statement s) {
        s.kind = Statement::Kind::mode;
        s.word_at = token_.at;
        if (word_is(token_, "x")) {
            // The mode is kept as the character itself, 'x' or '8', or as 0 for none. The 8 is
            // compared by spelling, so 08, 8.0 and 0x8 are refused.
            s.mode = 'x';
        } else if (token_.kind == Token::Kind::number && token_.text == "8") {
            s.mode = '8';
        } else if (word_is(token_, "none")) {
            s.mode = 0;
        } else {
            fail(token_, "expected x, 8 or none after 'mode', found " + describe(token_));
        }
        take();
        end_statement("the mode");
        return s;
    }

    Statement set(Statement s) {
        s.kind = Statement::Kind::set;
        if (token_.kind != Token::Kind::word)
            fail(token_, "expected a setting after 'set', found " + describe(token_));
        // Kept as a copy so that an unknown setting can be reported at its name after the
        // lookahead has moved on to the value.
        const Token name = take();
        s.setting = variable_key(name.text);
        s.word_at = token_.at;
        if (s.setting == "line_break") {
            if (token_.kind == Token::Kind::text) {
                // An empty text is refused here, so an empty `word` can mean just one thing for
                // this setting: `none`.
                if (token_.text.size() != 1) fail(token_, "a line break is one byte");
                s.word = take().text;
            } else if (word_is(token_, "none")) {
                take();
                s.word.clear();
            } else {
                fail(token_, "expected a one-byte text or none after 'set line_break', found " +
                                 describe(token_));
            }
        } else if (s.setting == "transcode_mode") {
            if (!word_is(token_, "x") && !word_is(token_, "none"))
                fail(token_, "expected x or none after 'set transcode_mode', found " + describe(token_));
            s.word = variable_key(take().text);
        } else if (s.setting == "transcoder") {
            // The error message below spells out the same names by hand; a new transcoder has to
            // be added to both.
            static const char *const known[] = {"utf8_to_latin1", "upper_case", "never",
                                                "always_rewrite", "to_nothing", "drops_terminator"};
            bool ok = false;
            for (const char *w : known) ok = ok || word_is(token_, w);
            if (!ok)
                fail(token_, "expected utf8_to_latin1, upper_case, never, always_rewrite, to_nothing or "
                             "drops_terminator after 'set transcoder', found " +
                                 describe(token_));
            s.word = variable_key(take().text);
        } else {
            fail(name, "unknown setting '" + shortened(name.text) +
                           "' (known: line_break, transcode_mode, transcoder)");
        }
        end_statement("the setting");
        return s;
    }

    // Stores the name as written, not folded; `after` serves only the error message.
    void variable(Statement &s, const std::string &after) {
        if (token_.kind != Token::Kind::word)
            fail(token_, "expected a variable name after '" + after + "', found " + describe(token_));
        s.variable_at = token_.at;
        s.variable = take().text;
    }

    Statement put(Statement s) {
        s.kind = Statement::Kind::put;
        variable(s, "put");
        end_statement("put");
        return s;
    }

    // A field's path: names, each but the first after '.', or a position
    // in a list (written .1, which the lexer reads as a number).
    void field_path(Statement &s) {
        s.field_at = token_.at;
        if (token_.kind != Token::Kind::word)
            fail(token_,
                 "expected a field name, such as description or entries, found " + describe(token_));
        s.field.push_back(variable_key(take().text));
        for (;;) {
            if (punct_is(token_, '.')) {
                take();
                if (token_.kind != Token::Kind::word)
                    fail(token_, "expected a field name after '.', found " + describe(token_));
                s.field.push_back(variable_key(take().text));
            } else if (token_.kind == Token::Kind::number && token_.text.size() > 1 &&
                       token_.text[0] == '.' &&
                       token_.text.find_first_not_of("0123456789", 1) == std::string::npos) {
                // Stored without its point, so `main_files.1.url` gives the parts "main_files",
                // "1" and "url". Spellings with an exponent, such as .1e2, do not qualify and end
                // the path.
                s.field.push_back(take().text.substr(1));
            } else {
                return;
            }
        }
    }

    // The words `package` and `entry` are tested first, so variables with those names cannot be
    // the subject of an expectation.
    Statement expect(Statement s) {
        s.kind = Statement::Kind::expect;
        if (word_is(token_, "package")) {
            take();
            s.subject = Statement::Subject::package;
            s.package_id = integer("a package identifier");
            field_path(s);
        } else if (word_is(token_, "entry")) {
            take();
            s.subject = Statement::Subject::entry;
            // The lexer delivers 1.2 as a single number, whose value is no use here: 1.10 and 1.1
            // are the same double but name entries 10 and 1. The spelling is therefore split at
            // the point. The copy keeps the position for errors found after the token is taken.
            const Token at = token_;
            const std::string spelled = token_.kind == Token::Kind::number ? token_.text : "";
            // A package identifier is any 32-bit integer, negative ones too.
            const size_t digits = spelled.starts_with('-') ? 1 : 0;
            const size_t dot = spelled.find('.');
            // Refuses a number with no point (5), with nothing before it (.2) or after it (1.),
            // and one with a plus sign, an exponent or 0x.
            if (dot == std::string::npos || dot == digits || dot + 1 == spelled.size() ||
                spelled.find_first_not_of("0123456789.", digits) != std::string::npos ||
                spelled.find('.', dot + 1) != std::string::npos)
                fail(token_,
                     "expected an entry as PACKAGE.NUMBER, such as 1.2, found " + describe(token_));
            take();
            // strtoll stops at the point by itself. For -7.3, `digits` is 1 and `dot` is 2, which
            // gives package -7 and entry 3.
            const long long id = std::strtoll(spelled.c_str(), nullptr, 10);
            const long long number = std::strtoll(spelled.c_str() + dot + 1, nullptr, 10);
            // The limit of ten digits applies to the spelling, so leading zeros count towards it;
            // the value is then checked against the 32-bit range before it is narrowed.
            if (dot - digits > 10 || id < INT32_MIN || id > INT32_MAX)
                fail(at, "a package identifier must be a whole number from -2147483648 to 2147483647");
            if (spelled.size() - dot - 1 > 10 || number > INT32_MAX)
                fail(at, "an entry number must be at most 2147483647");
            s.package_id = static_cast<int32_t>(id);
            s.entry_number = static_cast<int>(number);
            if (s.entry_number < 1) fail(at, "entries are counted from 1");
            field_path(s);
        } else {
            variable(s, "expect");
        }
        expect_punct('=', s.subject == Statement::Subject::variable ? "after the variable"
                                                                    : "after the field");
        // Variables hold numbers, so a text is turned away here, before value() would accept it. A
        // word is let through, as a status name or another variable.
        if (s.subject == Statement::Subject::variable && token_.kind != Token::Kind::number &&
            !punct_is(token_, '.') && token_.kind != Token::Kind::word)
            fail(token_,
                 "expected a number, a status name or '.' to compare with, found " + describe(token_));
        s.expected = value();
        end_statement("the expectation");
        return s;
    }

    // The identifier is optional; without one `show_id` is left as it was.
    Statement show(Statement s) {
        s.kind = Statement::Kind::show;
        if (token_.kind == Token::Kind::number) s.show_id = integer("a package identifier");
        end_statement("show");
        return s;
    }

    // `fail allocation 3` plans a failure of the third request alone; `fail allocations from 3`
    // sets `keep_failing` as well.
    Statement fail_statement(Statement s) {
        s.kind = Statement::Kind::fail;
        if (word_is(token_, "allocation")) {
            take();
        } else if (word_is(token_, "allocations")) {
            take();
            if (!word_is(token_, "from"))
                fail(token_, "expected 'from' after 'fail allocations', found " + describe(token_));
            take();
            s.keep_failing = true;
        } else {
            fail(token_, "expected 'allocation K' or 'allocations from K' after 'fail', found " +
                             describe(token_));
        }
        const Token k = token_;
        s.allocation = integer("which allocation fails (1 is the first)");
        if (s.allocation < 1) fail(k, "allocations are counted from 1");
        end_statement("the planned failure");
        return s;
    }
};

}  // namespace

// Gives at least one line, and a final line break adds an empty one: "a\nb\n" becomes "a", "b" and
// "". Line n of the lexer's count is thus at index n - 1, as render() expects.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Editors on Windows may start a UTF-8 file with a byte-order mark.
constexpr char byte_order_mark[] = "\xef\xbb\xbf";

Script parse_script(const std::string &file, const std::string &with_mark) {
    const std::string text =
        with_mark.compare(0, 3, byte_order_mark) == 0 ? with_mark.substr(3) : with_mark;
    Script s;
    s.file = file;
    s.lines = split_lines(text);
    Parser p(file, text);
    s.statements = p.statements();
    return s;
}

// Parses everything once just to find mistakes and throws the statements away; what stays is the
// text in `source`, from which a StatementReader can produce them again. `statements` and `lines`
// remain empty.
Script read_script(const std::string &file, std::string &&text) {
    if (text.compare(0, 3, byte_order_mark) == 0) text.erase(0, 3);
    StatementReader reader(file, text);
    for (Statement s; reader.next(&s);) {}
    Script s;
    s.file = file;
    // Must come after the loop, because the reader refers to `text` and cannot be used once its
    // contents have moved.
    s.source = std::move(text);
    return s;
}

// Keeps Parser, which is local to this source file, out of the class's declaration.
struct StatementReader::State {
    Parser parser;
};

// The reader keeps references to both strings, so they must stay alive and unchanged while it is
// in use. The first token is read here, so this can throw ScriptError.
StatementReader::StatementReader(const std::string &file, const std::string &text)
    : state_(new State{Parser(file, text)}) {}

// Defaulted here and not in the class, because State is a complete type only from this point on.
StatementReader::~StatementReader() = default;

// Returns false at the end of the script. A mistake throws when reading reaches it, by which time
// earlier statements may already have been handed out; running the text through read_script first
// avoids that.
bool StatementReader::next(Statement *s) { return state_->parser.next(s); }

}  // namespace tvx::run
