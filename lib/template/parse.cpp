// Lexer and parser of the action language. Produces trees; the escaping
// contexts are checked afterwards (context.cpp).
#include <charconv>
#include <cstring>
#include <string>

#include "template/internal.h"

namespace orvanta::tmpl::detail {

namespace {

// Tokens the parser switches on. Text between actions travels as a `text` token, an action as
// `left`, its words and `right`; a comment leaves no token. A dotted read such as `.A.B` or `$x.A`
// is a single `field` or `variable` token that the parser splits later, and a `charConst` carries
// its code point as decimal digits.
enum class Tok : std::uint8_t {
    text,
    left,
    right,
    ident,
    field,
    variable,
    string,
    number,
    charConst,
    lparen,
    rparen,
    pipe,
    declare,
    assign,
    comma,
    dot,
    eof,
    kwIf,
    kwElse,
    kwEnd,
    kwRange,
    kwWith,
    kwDefine,
    kwTemplate,
    kwBlock,
    kwBreak,
    kwContinue,
    kwNil,
    kwTrue,
    kwFalse
};

// `val` owns its text: unquoted for strings, empty for delimiters and punctuation. `spaceBefore`
// lets the parser tell `(f .X).A`, a field of the result, from `(f .X) .A`, two operands. The
// offsets let parsePipe cut an action's text out of the source for error messages.
struct Token {
    Tok kind = Tok::eof;
    std::string val;
    int line = 0;
    bool spaceBefore = false;
    std::size_t begin = 0, end = 0;  // offsets in the source
};

// Shared limit for node lists, pipelines and else-if steps, which recurse and would otherwise
// exhaust the call stack on deeply nested input. They count together: in a top-level {{if (f (g
// .X))}} the root list is level 1, the condition 2 and the two parentheses 3 and 4.
constexpr int kMaxDepth = 100;

// Gives back one level of nesting when a recursive step returns.
struct Leave {
    // A reference to the parser's own counter, so that error returns give the level back as well.
    int& d;
    ~Leave() { --d; }
};

// The blanks of the template language: between words of an action and what a trim
// marker ("{{- " and " -}}") removes; not \f or \v.
bool isTemplateSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isIdentStart(char c) {
    // Bytes from 0x80 up count as letters, which lets UTF-8 names through without decoding them.
    // The cast matters where char is signed: there such a byte is negative and the comparison
    // would fail.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int countLines(std::string_view s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Gives messages the form "page.tmpl:3: unclosed action", shared by lexer and parser.
Fout errorAt(std::string_view file, int line, std::string_view msg) {
    std::string t(file);
    t += ':';
    t += std::to_string(line);
    t += ": ";
    t += msg;
    return Fout(std::move(t), FoutSoort::ongeldig);
}

// Compares whole words, so `ending` remains an identifier. Keywords win over functions: a
// registered function named `end` could not be called from a template.
Tok keyword(std::string_view w) {
    static const std::pair<std::string_view, Tok> words[] = {
        {"if", Tok::kwIf},       {"else", Tok::kwElse},         {"end", Tok::kwEnd},           {"range", Tok::kwRange},
        {"with", Tok::kwWith},   {"define", Tok::kwDefine},     {"template", Tok::kwTemplate}, {"block", Tok::kwBlock},
        {"break", Tok::kwBreak}, {"continue", Tok::kwContinue}, {"nil", Tok::kwNil},           {"true", Tok::kwTrue},
        {"false", Tok::kwFalse}};
    for (const auto& [s, k] : words)
        if (s == w) return k;
    return Tok::ident;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass over the source. `pos_` is the next unread byte and `line_` the line it is on; code
// that moves `pos_` across a newline must also add it to `line_`, or later messages name the wrong
// line. Run handles text and comments, lexAction the inside of an action.
class Lexer {
  public:
    Lexer(std::string_view file, std::string_view src) : file_(file), src_(src) {}

    // The list ends with an `eof` token on success. The parser depends on it: its look-ahead has
    // no bounds checks and stops there.
    Leeg Run(std::vector<Token>& out) {
        bool trimNext = false;
        while (true) {
            std::size_t open = src_.find("{{", pos_);
            std::size_t stop = open == std::string_view::npos ? src_.size() : open;
            std::string_view text = src_.substr(pos_, stop - pos_);
            int textLine = line_;
            // Counts the untrimmed text, because newlines a trim marker removes are still lines of
            // the source.
            line_ += countLines(text);
            // The blank after the dash is required: `{{- 5}}` trims and prints 5, while `{{-5}}`
            // is the number -5.
            bool leftTrim = open != std::string_view::npos && open + 3 < src_.size() && src_[open + 2] == '-' &&
                            isTemplateSpace(src_[open + 3]);
            if (trimNext) {
                std::size_t k = 0;
                while (k < text.size() && isTemplateSpace(text[k])) ++k;
                textLine += countLines(text.substr(0, k));
                text.remove_prefix(k);
            }
            if (leftTrim) {
                while (!text.empty() && isTemplateSpace(text.back())) text.remove_suffix(1);
            }
            // Text that trimming has emptied gives no token at all.
            if (!text.empty()) out.push_back({Tok::text, std::string(text), textLine, false, pos_, stop});
            trimNext = false;
            if (open == std::string_view::npos) break;
            pos_ = open + (leftTrim ? 3 : 2);
            int actionLine = line_;
            // Looks past the blanks after `{{-` without moving `pos_`, so that lexAction still
            // sees them and counts their newlines if this is no comment. Without the dash, a
            // comment has to follow the braces directly.
            std::size_t p = pos_;
            while (leftTrim && p < src_.size() && isTemplateSpace(src_[p])) ++p;
            if (src_.substr(p).starts_with("/*")) {
                std::size_t end = src_.find("*/", p + 2);
                if (end == std::string_view::npos) return fout(errorAt(file_, actionLine, "unclosed comment"));
                // Starts at `pos_` rather than `p`, so newlines between the dash and the comment
                // are counted too.
                line_ += countLines(src_.substr(pos_, end - pos_));
                pos_ = end + 2;
                std::string_view rest = src_.substr(pos_);
                std::size_t ws = 0;
                while (ws < rest.size() && isTemplateSpace(rest[ws])) ++ws;
                if (ws > 0 && rest.substr(ws).starts_with("-}}")) {
                    line_ += countLines(rest.substr(0, ws));
                    trimNext = true;
                    pos_ += ws + 3;
                } else if (rest.starts_with("}}")) {
                    pos_ += 2;
                } else {
                    return fout(errorAt(file_, line_, "comment ends before closing delimiter"));
                }
                continue;
            }
            out.push_back({Tok::left, "", actionLine, false, open, pos_});
            PROBEER(lexAction(out, actionLine, trimNext));
        }
        out.push_back({Tok::eof, "", line_, false, src_.size(), src_.size()});
        return {};
    }

  private:
    // Adds the tokens of one action up to and including its `right`. String literals are taken
    // whole, so a "}}" inside one does not close the action. `trimNext` tells Run to strip the
    // text that follows.
    Leeg lexAction(std::vector<Token>& out, int actionLine, bool& trimNext) {
        bool space = true;
        while (true) {
            if (pos_ >= src_.size()) return fout(errorAt(file_, actionLine, "unclosed action"));
            char c = src_[pos_];
            std::string_view rest = src_.substr(pos_);
            // The dash closes only after a blank: `{{x -}}` trims, whereas in `{{x-}}` it is an
            // unexpected character. This test comes before the number and operator cases, which
            // would otherwise see the dash first.
            if (c == '-' && space && rest.starts_with("-}}")) {
                trimNext = true;
                out.push_back({Tok::right, "", line_, space, pos_, pos_ + 3});
                pos_ += 3;
                return {};
            }
            if (rest.starts_with("}}")) {
                out.push_back({Tok::right, "", line_, space, pos_, pos_ + 2});
                pos_ += 2;
                return {};
            }
            if (isTemplateSpace(c)) {
                if (c == '\n') ++line_;
                space = true;
                ++pos_;
                continue;
            }
            Token t;
            t.line = line_;
            t.spaceBefore = space;
            t.begin = pos_;
            space = false;
            if (c == '|') {
                t.kind = Tok::pipe;
                ++pos_;
            } else if (c == '(') {
                t.kind = Tok::lparen;
                ++pos_;
            } else if (c == ')') {
                t.kind = Tok::rparen;
                ++pos_;
            } else if (c == ',') {
                t.kind = Tok::comma;
                ++pos_;
            } else if (rest.starts_with(":=")) {
                t.kind = Tok::declare;
                pos_ += 2;
            } else if (c == '=') {
                t.kind = Tok::assign;
                ++pos_;
            } else if (c == '"') {
                t.kind = Tok::string;
                PROBEER(lexQuoted(t.val, '"'));
            } else if (c == '\'') {
                t.kind = Tok::charConst;
                std::string v;
                PROBEER(lexQuoted(v, '\''));
                std::size_t k = 0;
                std::uint32_t cp = decodeOne(v, k);
                if (v.empty() || k != v.size()) return fout(errorAt(file_, t.line, "malformed character constant"));
                // The code point goes on as decimal text, 'A' as "65", and parseOperand turns it
                // back into an integer.
                t.val = std::to_string(cp);
            } else if (c == '`') {
                std::size_t end = src_.find('`', pos_ + 1);
                if (end == std::string_view::npos)
                    return fout(errorAt(file_, t.line, "unterminated raw quoted string"));
                t.kind = Tok::string;
                t.val = std::string(src_.substr(pos_ + 1, end - pos_ - 1));
                // Raw strings may span lines, unlike quoted ones, so their newlines are counted
                // here.
                line_ += countLines(t.val);
                pos_ = end + 1;
            } else if (c == '$') {
                t.kind = Tok::variable;
                // The name may be empty: a lone `$` is the variable that enterTree puts in slot 0.
                std::size_t k = pos_ + 1;
                while (k < src_.size() && isIdentChar(src_[k])) ++k;
                pos_ = k;
                lexChain();
                t.val = std::string(src_.substr(t.begin, pos_ - t.begin));
            } else if (c == '.' && pos_ + 1 < src_.size() && isIdentStart(src_[pos_ + 1])) {
                // A dot starts a field only before a letter, an underscore or a byte from 0x80 up.
                // Otherwise `.5` is a number and a remaining dot stands for the current value.
                t.kind = Tok::field;
                lexChain();
                t.val = std::string(src_.substr(t.begin, pos_ - t.begin));
            } else if (isDigit(c) || ((c == '-' || c == '+' || c == '.') && pos_ + 1 < src_.size() &&
                                      (isDigit(src_[pos_ + 1]) || (c != '.' && src_[pos_ + 1] == '.')))) {
                // Scans generously and leaves judgement to parseNumber: `12abc` becomes one token
                // and is reported as a bad number instead of falling apart into 12 and abc.
                t.kind = Tok::number;
                std::size_t k = pos_ + 1;
                while (k < src_.size()) {
                    char d = src_[k];
                    char prev = src_[k - 1];
                    // A sign belongs to the number only after an exponent letter, which keeps
                    // `1e-5` together but ends the number in `1-5` after the 1.
                    if (isIdentChar(d) || d == '.' ||
                        ((d == '+' || d == '-') && (prev == 'e' || prev == 'E' || prev == 'p' || prev == 'P')))
                        ++k;
                    else
                        break;
                }
                t.val = std::string(src_.substr(pos_, k - pos_));
                pos_ = k;
            } else if (c == '.') {
                t.kind = Tok::dot;
                ++pos_;
            } else if (isIdentStart(c)) {
                std::size_t k = pos_;
                while (k < src_.size() && isIdentChar(src_[k])) ++k;
                t.val = std::string(src_.substr(pos_, k - pos_));
                t.kind = keyword(t.val);
                pos_ = k;
            } else {
                std::string msg = "unexpected character '";
                msg += c;
                msg += "' in action";
                return fout(errorAt(file_, line_, msg));
            }
            t.end = pos_;
            out.push_back(std::move(t));
        }
    }

    // Reads ".A.B" following an identifier or variable.
    void lexChain() {
        // A dot without a name after it stays unread. In `$x.` it becomes a separate `dot` token
        // with no blank before it, which parseCommand rejects.
        while (pos_ + 1 < src_.size() && src_[pos_] == '.' && isIdentStart(src_[pos_ + 1])) {
            ++pos_;
            while (pos_ < src_.size() && isIdentChar(src_[pos_])) ++pos_;
        }
    }

    // One UTF-8 character at k (advancing k); U+FFFD for a malformed one.
    static std::uint32_t decodeOne(std::string_view s, std::size_t& k) {
        auto b = static_cast<unsigned char>(s[k++]);
        if (b < 0x80) return b;
        // The top bits of the first byte give the number of continuation bytes: 110xxxxx one,
        // 1110xxxx two, 11110xxx three. A stray continuation byte matches none of them.
        int n = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (n < 0) return 0xFFFD;
        // Keeps the payload bits of the first byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes. For C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 =
        // 0xE9.
        std::uint32_t cp = b & (0x3F >> n);
        for (int i = 0; i < n; ++i) {
            if (k >= s.size() || (static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 0xFFFD;
            cp = (cp << 6) | (static_cast<unsigned char>(s[k++]) & 0x3F);
        }
        return cp;
    }

    // A "..." or '...' literal with backslash escapes, unquoted into `out`.
    Leeg lexQuoted(std::string& out, char quote) {
        int line = line_;
        // Works on a copy of the position; `pos_` moves past the closing quote only once the
        // literal is complete.
        std::size_t k = pos_ + 1;
        while (true) {
            if (k >= src_.size() || src_[k] == '\n')
                return fout(errorAt(file_, line,
                                    quote == '"' ? "unterminated quoted string" : "unterminated character constant"));
            char c = src_[k];
            if (c == quote) break;
            if (c != '\\') {
                out += c;
                ++k;
                continue;
            }
            if (k + 1 >= src_.size()) return fout(errorAt(file_, line, "unterminated quoted string"));
            char e = src_[k + 1];
            k += 2;
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '"':
                case '\'':
                    // Only the literal's own quote may be escaped: `\'` is an error inside "..."
                    // and `\"` inside '...'.
                    if (e != quote) return fout(errorAt(file_, line, "unknown escape sequence"));
                    out += e;
                    break;
                case 'x':
                case 'u':
                case 'U': {
                    // The digit count is fixed, so "\x414" is the byte 0x41 followed by the
                    // character 4. Eight digits just fill the 32 bits of `v`.
                    int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                    std::uint32_t v = 0;
                    for (int i = 0; i < digits; ++i, ++k) {
                        int h = k < src_.size() ? hexValue(src_[k]) : -1;
                        if (h < 0) return fout(errorAt(file_, line, "invalid escape sequence"));
                        v = v * 16 + static_cast<std::uint32_t>(h);
                    }
                    if (e == 'x')
                        out += static_cast<char>(v);
                    else
                        AppendUtf8(out, v);
                    break;
                }
                default:
                    // An octal escape takes exactly three digits: \101 gives (1 * 8 + 0) * 8 + 1 =
                    // 65. Three digits can reach 511, so values that don't fit a byte, from \400
                    // on, are refused below.
                    if (e >= '0' && e <= '7') {
                        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
                        for (int i = 0; i < 2; ++i, ++k) {
                            if (k >= src_.size() || src_[k] < '0' || src_[k] > '7')
                                return fout(errorAt(file_, line, "invalid escape sequence"));
                            v = v * 8 + static_cast<std::uint32_t>(src_[k] - '0');
                        }
                        if (v > 255) return fout(errorAt(file_, line, "invalid escape sequence"));
                        out += static_cast<char>(v);
                        break;
                    }
                    return fout(errorAt(file_, line, "unknown escape sequence"));
            }
        }
        pos_ = k + 1;
        return {};
    }

    std::string_view file_;
    std::string_view src_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

struct BuiltinName {
    std::string_view name;
    Builtin b;
};
// Searched after the registered functions, except for `and` and `or`; see parseOperand.
constexpr BuiltinName kBuiltins[] = {
    {"and", Builtin::and_},    {"or", Builtin::or_},         {"not", Builtin::not_},
    {"eq", Builtin::eq},       {"ne", Builtin::ne},          {"lt", Builtin::lt},
    {"le", Builtin::le},       {"gt", Builtin::gt},          {"ge", Builtin::ge},
    {"len", Builtin::len},     {"index", Builtin::index},    {"slice", Builtin::slice},
    {"print", Builtin::print}, {"printf", Builtin::printf_}, {"urlquery", Builtin::urlquery}};

// What stopped a node list. The caller decides whether that ending is allowed, since the same
// {{end}} closes an if but is an error at the top level.
enum class Term { eof, end, else_ };

// Recursive descent over the token list: parseList reads nodes, parseControl and parseDefinition
// the constructs with a body, parsePipe, parseCommand and parseOperand the inside of an action.
// Variables are resolved to slot numbers while parsing, so `vars_` must match the scope at the
// current token throughout.
class Parser {
  public:
    Parser(std::string_view file, std::string_view src, const Functions& fns, const Steady& steady,
           std::vector<std::unique_ptr<Tree>>& trees)
        : file_(file), src_(src), fns_(fns), steady_(steady), trees_(trees) {}

    Leeg Run(std::string_view name, std::vector<Token> toks) {
        toks_ = std::move(toks);
        auto root = std::make_unique<Tree>();
        root->name = std::string(name);
        root->file = std::string(file_);
        Tree* saved = enterTree(root.get());
        // The root list is the one place where {{define}} is accepted.
        Term t = PROBEER(parseList(root->body, true));
        leaveTree(saved);
        if (t != Term::eof)
            return fout(error(lastLine_, t == Term::end ? "unexpected {{end}}" : "unexpected {{else}}"));
        // Trees are added as they are completed, so the source's own tree comes after its defines
        // and blocks, and an inner block before the definition around it.
        trees_.push_back(std::move(root));
        return {};
    }

  private:
    Fout error(int line, std::string_view msg) const { return errorAt(file_, line, msg); }

    // The reference points into `toks_`, which stays unchanged during the parse, so it remains
    // usable after further next() calls.
    const Token& peek() const { return toks_[i_]; }
    const Token& next() {
        const Token& t = toks_[i_];
        lastLine_ = t.line;
        // Stays on `eof`, so reading on at the end of the input keeps returning it.
        if (t.kind != Tok::eof) ++i_;
        return t;
    }

    // Names a token for an error message. A string literal is described without its content, which
    // could be long.
    static std::string describe(const Token& t) {
        switch (t.kind) {
            case Tok::eof:
                return "end of input";
            case Tok::right:
                return "\"}}\"";
            case Tok::left:
                return "\"{{\"";
            case Tok::text:
                return "text";
            case Tok::string:
                return "quoted string";
            default:
                return "\"" + (t.val.empty() ? std::string(kindText(t.kind)) : t.val) + "\"";
        }
    }
    static std::string_view kindText(Tok k) {
        switch (k) {
            case Tok::lparen:
                return "(";
            case Tok::rparen:
                return ")";
            case Tok::pipe:
                return "|";
            case Tok::declare:
                return ":=";
            case Tok::assign:
                return "=";
            case Tok::comma:
                return ",";
            case Tok::dot:
                return ".";
            default:
                return "token";
        }
    }

    Leeg expectRight(std::string_view what) {
        const Token& t = next();
        if (t.kind == Tok::right) return {};
        return fout(error(t.line, "unexpected " + describe(t) + " in " + std::string(what)));
    }

    // Starts a tree with a fresh scope: `$` in slot 0 and no enclosing range. A block inside a
    // range therefore can't use the surrounding variables or {{break}} out of that loop. The old
    // state goes on stacks because blocks can nest; leaveTree restores it.
    Tree* enterTree(Tree* t) {
        Tree* saved = tree_;
        tree_ = t;
        savedVars_.push_back(std::move(vars_));
        savedRange_.push_back(rangeDepth_);
        vars_ = {{"$", 0}};
        rangeDepth_ = 0;
        return saved;
    }
    void leaveTree(Tree* saved) {
        tree_ = saved;
        vars_ = std::move(savedVars_.back());
        savedVars_.pop_back();
        rangeDepth_ = savedRange_.back();
        savedRange_.pop_back();
    }

    Uitkomst<std::string> parseName(std::string_view what) {
        const Token& t = next();
        if (t.kind != Tok::string) return fout(error(t.line, "missing name in {{" + std::string(what) + "}}"));
        return t.val;
    }

    // Reads nodes into `out` until the input ends or an {{end}} or {{else}} turns up that belongs
    // to the caller. It does not restore `vars_`: a variable declared here stays visible to later
    // nodes, and parseControl or leaveTree drops it.
    Uitkomst<Term> parseList(std::vector<Node>& out, bool topLevel) {
        if (++depth_ > kMaxDepth) return fout(error(peek().line, "nesting too deep"));
        Leave leave{depth_};
        while (true) {
            const Token& t = peek();
            if (t.kind == Tok::eof) return Term::eof;
            if (t.kind == Tok::text) {
                Node n;
                n.kind = Node::Kind::text;
                n.line = t.line;
                n.text = t.val;
                out.push_back(std::move(n));
                next();
                continue;
            }
            // Outside an action the lexer produces just `text`, `left` and `eof`, so with the
            // other two handled this must be an opening delimiter.
            int line = next().line;  // the "{{"
            const Token& k = peek();
            switch (k.kind) {
                case Tok::kwEnd:
                    next();
                    PROBEER(expectRight("{{end}}"));
                    return Term::end;
                case Tok::kwElse:
                    next();
                    // Leaves the rest of the action unread, so that parseControl can tell {{else}}
                    // from {{else if ...}}.
                    return Term::else_;
                case Tok::kwIf:
                case Tok::kwWith:
                    next();
                    out.push_back(
                        PROBEER(parseControl(k.kind == Tok::kwIf ? Node::Kind::if_ : Node::Kind::with, line)));
                    break;
                case Tok::kwRange:
                    next();
                    out.push_back(PROBEER(parseControl(Node::Kind::range, line)));
                    break;
                case Tok::kwBreak:
                case Tok::kwContinue: {
                    bool isBreak = k.kind == Tok::kwBreak;
                    next();
                    // Checked while parsing, so a stray break or continue is reported before the
                    // template is ever run.
                    if (rangeDepth_ == 0)
                        return fout(
                            error(line, isBreak ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}"));
                    PROBEER(expectRight(isBreak ? "{{break}}" : "{{continue}}"));
                    Node n;
                    n.kind = isBreak ? Node::Kind::break_ : Node::Kind::continue_;
                    n.line = line;
                    out.push_back(std::move(n));
                    break;
                }
                case Tok::kwTemplate: {
                    next();
                    Node n;
                    n.kind = Node::Kind::call;
                    n.line = line;
                    n.name = PROBEER(parseName("template"));
                    if (peek().kind != Tok::right) n.pipe = PROBEER(parsePipe(false, false));
                    PROBEER(expectRight("{{template}}"));
                    out.push_back(std::move(n));
                    break;
                }
                case Tok::kwBlock: {
                    next();
                    Node n;
                    n.kind = Node::Kind::call;
                    n.line = line;
                    n.name = PROBEER(parseName("block"));
                    // The argument is parsed before the body, in the surrounding scope, and may
                    // use its variables; the body below gets a scope of its own.
                    if (peek().kind != Tok::right) n.pipe = PROBEER(parsePipe(false, false));
                    PROBEER(expectRight("{{block}}"));
                    // A block is a definition plus a call in the same place: the body becomes a
                    // separate tree and the node added here just calls it by name.
                    PROBEER(parseDefinition(n.name, line, "{{block}}"));
                    out.push_back(std::move(n));
                    break;
                }
                case Tok::kwDefine: {
                    next();
                    if (!topLevel) return fout(error(line, "{{define}} is only allowed at the top level"));
                    std::string name = PROBEER(parseName("define"));
                    PROBEER(expectRight("{{define}}"));
                    PROBEER(parseDefinition(name, line, "{{define}}"));
                    // A define adds no node to `out`; its text appears where the tree is called.
                    break;
                }
                default: {
                    Node n;
                    n.kind = Node::Kind::action;
                    n.line = line;
                    n.pipe = PROBEER(parsePipe(true, false));
                    PROBEER(expectRight("action"));
                    out.push_back(std::move(n));
                }
            }
        }
    }

    // The body of a define or block, up to its {{end}}, as a tree of its own.
    Leeg parseDefinition(const std::string& name, int line, std::string_view what) {
        auto t = std::make_unique<Tree>();
        t->name = name;
        t->file = std::string(file_);
        t->line = line;
        Tree* saved = enterTree(t.get());
        // Passing false refuses a {{define}} inside a definition, while a {{block}} is still
        // accepted.
        Term term = PROBEER(parseList(t->body, false));
        leaveTree(saved);
        if (term == Term::else_) return fout(error(lastLine_, "unexpected {{else}} in " + std::string(what)));
        if (term != Term::end) return fout(error(line, "unclosed " + std::string(what) + " \"" + name + "\""));
        trees_.push_back(std::move(t));
        return {};
    }

    // if / with / range after its keyword, up to the matching {{end}}.
    Uitkomst<Node> parseControl(Node::Kind kind, int line) {
        // Two marks delimit the scopes: `mark` lies before the variables of the condition,
        // `afterPipe` behind them. Cutting `vars_` back to one of them ends the matching scope.
        std::size_t mark = vars_.size();
        Node n;
        n.kind = kind;
        n.line = line;
        std::string_view what = kind == Node::Kind::if_    ? "{{if}}"
                                : kind == Node::Kind::with ? "{{with}}"
                                                           : "{{range}}";
        n.pipe = PROBEER(parsePipe(true, kind == Node::Kind::range));
        PROBEER(expectRight(what));
        std::size_t afterPipe = vars_.size();
        if (kind == Node::Kind::range) ++rangeDepth_;
        Term t = PROBEER(parseList(n.body, false));
        // Lowered before the else branch, which runs outside this loop: a {{break}} there belongs
        // to an enclosing range or is an error.
        if (kind == Node::Kind::range) --rangeDepth_;
        // Drops what the body declared but keeps the variables of the condition, so {{with $x :=
        // .A}} can still use `$x` in its else branch.
        vars_.resize(afterPipe);
        if (t == Term::else_) {
            Tok k = peek().kind;
            // The keyword must match the construct: `else if` continues an if and `else with` a
            // with. Other combinations fail at the expectRight below.
            if ((kind == Node::Kind::if_ && k == Tok::kwIf) || (kind == Node::Kind::with && k == Tok::kwWith)) {
                int elseLine = next().line;
                // Each "else if" nests one level deeper in the tree, so it counts
                // towards the nesting limit like an "if" inside the branch would.
                if (++depth_ > kMaxDepth) return fout(error(elseLine, "nesting too deep"));
                Leave leave{depth_};
                // The rest of the chain becomes a single nested node in the else branch. The
                // recursive call also consumes the one {{end}} the chain shares, so this level
                // returns without looking for its own.
                n.elseBody.push_back(PROBEER(parseControl(kind, elseLine)));
                vars_.resize(mark);
                return n;
            }
            PROBEER(expectRight("{{else}}"));
            t = PROBEER(parseList(n.elseBody, false));
            vars_.resize(afterPipe);
            if (t == Term::else_) return fout(error(lastLine_, "more than one {{else}} in " + std::string(what)));
        }
        if (t != Term::end) return fout(error(line, "unclosed " + std::string(what)));
        vars_.resize(mark);
        return n;
    }

    int lookupVar(std::string_view name) const {
        // Searches from the newest entry, so an inner `$x` hides an outer one until its scope is
        // cut off.
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
            if (it->first == name) return it->second;
        return -1;
    }

    // Parses commands joined by `|`, with an optional declaration or assignment in front. It stops
    // before the closing token and leaves it to the caller, which knows whether `}}` or `)` is
    // due.
    Uitkomst<std::unique_ptr<Pipe>> parsePipe(bool allowDecl, bool isRange) {
        if (++depth_ > kMaxDepth) return fout(error(peek().line, "nesting too deep"));
        Leave leave{depth_};
        auto p = std::make_unique<Pipe>();
        p->line = peek().line;
        std::size_t begin = peek().begin;
        std::vector<std::string> newVars;
        if (allowDecl && peek().kind == Tok::variable && peek().val.find('.') == std::string::npos) {
            // Look ahead for "$x :=", "$x =" or (range) "$i, $v :=".
            std::size_t j = i_;
            std::vector<std::string> names{toks_[j].val};
            ++j;
            if (isRange && toks_[j].kind == Tok::comma && toks_[j + 1].kind == Tok::variable) {
                names.push_back(toks_[j + 1].val);
                j += 2;
            }
            Tok op = toks_[j].kind;
            if (op == Tok::declare || op == Tok::assign) {
                i_ = j + 1;
                p->assign = op == Tok::assign;
                for (const std::string& v : names) {
                    // The first name was checked above, so this catches a dotted second one, as in
                    // `$i, $v.A := ...`.
                    if (v.find('.') != std::string::npos) return fout(error(p->line, "bad variable name " + v));
                    if (p->assign) {
                        int slot = lookupVar(v);
                        if (slot < 0) return fout(error(p->line, "undefined variable \"" + v + "\""));
                        p->declared.push_back(slot);
                    } else {
                        // A declaration takes a new slot even if the name exists: with `$x` in
                        // slot 1, an inner `$x :=` gets slot 2, and after its {{end}} the name
                        // finds slot 1 with its value untouched. Slots are not reused within a
                        // tree.
                        p->declared.push_back(tree_->slots++);
                        newVars.push_back(v);
                    }
                }
            }
        }
        while (true) {
            Command c = PROBEER(parseCommand());
            // A later stage has to start with a function, since a field or literal has nowhere to
            // take the piped value.
            if (!p->commands.empty() && c.operands[0].kind != Operand::Kind::function)
                return fout(error(
                    p->line, "non-executable command in pipeline stage " + std::to_string(p->commands.size() + 1)));
            p->commands.push_back(std::move(c));
            if (peek().kind != Tok::pipe) break;
            next();
        }
        // New names become visible only now, after the commands have been parsed, so in `$x := $x`
        // the right-hand side means an outer `$x` and is an error if there is none.
        for (std::size_t k = 0; k < newVars.size(); ++k) vars_.emplace_back(newVars[k], p->declared[k]);
        // The last consumed token ends the text, which leaves out the closing delimiter and the
        // blanks before it.
        std::size_t end = i_ > 0 ? toks_[i_ - 1].end : begin;
        p->source = std::string(src_.substr(begin, end > begin ? end - begin : 0));
        if (p->declared.empty() && p->commands.size() == 1 && p->commands[0].operands.size() == 1) {
            const Operand& o = p->commands[0].operands[0];
            p->simpleField =
                o.kind == Operand::Kind::dot || o.kind == Operand::Kind::field || o.kind == Operand::Kind::variable;
        }
        return p;
    }

    // Reads operands up to `}}`, `)`, `|` or the end of the input. A successful command has at
    // least one operand, which lets parsePipe look at the first without checking.
    Uitkomst<Command> parseCommand() {
        Command c;
        while (true) {
            Tok k = peek().kind;
            if (k == Tok::right || k == Tok::rparen || k == Tok::pipe || k == Tok::eof) break;
            // Operands need a blank between them: `f(x)` and "a""b" are errors. The first one is
            // exempt, as it may directly follow `{{`, `(` or `|`.
            if (!c.operands.empty() && !peek().spaceBefore)
                return fout(error(peek().line, "missing space before " + describe(peek())));
            c.operands.push_back(PROBEER(parseOperand()));
        }
        if (c.operands.empty()) return fout(error(peek().line, "missing value for command"));
        const Operand& first = c.operands[0];
        if (c.operands.size() > 1 && first.kind != Operand::Kind::function)
            return fout(error(peek().line, "can't give argument to non-function"));
        // nil can be an argument, as in `eq .X nil`, but has no meaning as a whole command.
        if (c.operands.size() == 1 && first.kind == Operand::Kind::literal && first.literal.IsNull())
            return fout(error(peek().line, "nil is not a command"));
        return c;
    }

    static std::vector<FieldName> splitChain(std::string_view s) {
        std::vector<FieldName> chain;
        // `s` must start with a dot. For ".A.B" the next dot is at 2, so "A" is taken and ".B"
        // remains; "B" then ends the loop.
        while (!s.empty()) {
            std::size_t next = s.find('.', 1);
            std::string_view part = s.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
            chain.push_back({Intern(part), std::string(part)});
            if (next == std::string_view::npos) break;
            s.remove_prefix(next);
        }
        return chain;
    }

    // Reads one operand. A parenthesised pipeline comes back here through parsePipe, which counts
    // the nesting.
    Uitkomst<Operand> parseOperand() {
        const Token& t = next();
        Operand op;
        switch (t.kind) {
            case Tok::field:
                op.kind = Operand::Kind::field;
                op.chain = splitChain(t.val);
                break;
            case Tok::variable: {
                std::string_view v = t.val;
                std::size_t dot = v.find('.');
                op.kind = Operand::Kind::variable;
                op.name = std::string(v.substr(0, dot));
                op.slot = lookupVar(op.name);
                if (op.slot < 0) return fout(error(t.line, "undefined variable \"" + op.name + "\""));
                // Splits `$x.A.B` into the slot of `$x` and the chain A, B.
                if (dot != std::string_view::npos) op.chain = splitChain(v.substr(dot));
                break;
            }
            case Tok::dot:
                op.kind = Operand::Kind::dot;
                break;
            case Tok::string:
                op.kind = Operand::Kind::literal;
                op.literal = Value(t.val);
                break;
            case Tok::charConst:
                op.kind = Operand::Kind::literal;
                op.literal = Value(std::stoll(t.val));
                break;
            case Tok::number:
                op.kind = Operand::Kind::literal;
                op.literal = PROBEER(parseNumber(t));
                break;
            case Tok::kwNil:
                // The literal keeps its default value, which parseCommand recognises with IsNull.
                op.kind = Operand::Kind::literal;
                break;
            case Tok::kwTrue:
            case Tok::kwFalse:
                op.kind = Operand::Kind::literal;
                op.literal = Value(t.kind == Tok::kwTrue);
                break;
            case Tok::ident: {
                op.kind = Operand::Kind::function;
                op.name = t.val;
                auto it = fns_.find(t.val);
                bool special = t.val == "and" || t.val == "or";
                // A registered function replaces a builtin of the same name, such as `len`. `and`
                // and `or` are excepted and keep their builtin meaning whatever is registered.
                if (it != fns_.end() && !special) {
                    // A pointer into the caller's table, not a copy: the table must outlive the
                    // trees.
                    op.function = &it->second;
                    op.steady = steady_.contains(t.val);
                } else {
                    for (const auto& b : kBuiltins)
                        if (b.name == t.val) op.builtin = b.b;
                    if (op.builtin == Builtin::none)
                        return fout(error(t.line, "function \"" + t.val + "\" not defined"));
                }
                break;
            }
            case Tok::lparen: {
                op.kind = Operand::Kind::pipe;
                op.pipe = PROBEER(parsePipe(false, false));
                const Token& close = next();
                if (close.kind != Tok::rparen)
                    return fout(error(close.line, "unexpected " + describe(close) + " in parenthesised pipeline"));
                // A field directly behind the parenthesis reads from the result, as in `(index .L
                // 0).Name`. After a blank it is left alone and becomes the next operand.
                if (peek().kind == Tok::field && !peek().spaceBefore) op.chain = splitChain(next().val);
                break;
            }
            default:
                return fout(error(t.line, "unexpected " + describe(t) + " in operand"));
        }
        return op;
    }

    // Turns the loosely scanned token into an integer or a floating-point value. The sign is split
    // off first, so that it may precede a base prefix: -0x10 is -16.
    Uitkomst<Value> parseNumber(const Token& t) const {
        std::string s = t.val;
        bool negative = false;
        std::string_view v = s;
        if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
            negative = v[0] == '-';
            v.remove_prefix(1);
        }
        std::string digits;
        for (char c : v)
            if (c != '_') digits += c;
        int base = 10;
        std::string_view d = digits;
        // A prefix needs at least one character after it. A bare `0x` stays decimal, where reading
        // stops at the x, and is reported as bad syntax.
        if (d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) {
            base = 16;
            d.remove_prefix(2);
        } else if (d.size() > 2 && d[0] == '0' && (d[1] == 'b' || d[1] == 'B')) {
            base = 2;
            d.remove_prefix(2);
        } else if (d.size() > 2 && d[0] == '0' && (d[1] == 'o' || d[1] == 'O')) {
            base = 8;
            d.remove_prefix(2);
        }
        // Limited to base 10 because `e` is also a hexadecimal digit: 0xfe is the integer 254,
        // while 1e3 is floating point.
        bool isFloat = base == 10 && d.find_first_of(".eE") != std::string_view::npos;
        if (!isFloat) {
            std::uint64_t u = 0;
            auto r = std::from_chars(d.data(), d.data() + d.size(), u, base);
            // The whole text must have been used; `12abc` parses as 12 but stops early and is
            // refused.
            if (r.ec == std::errc() && r.ptr == d.data() + d.size() && !d.empty()) {
                if (!negative && u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
                // The negative range reaches one further than the positive one. For
                // -9223372036854775808 `u` is 2^63, and 0 - u in unsigned arithmetic converts to
                // the lowest int64 without a signed overflow.
                if (negative && u <= static_cast<std::uint64_t>(INT64_MAX) + 1)
                    return Value(static_cast<std::int64_t>(0 - u));
                return fout(error(t.line, "number out of range: " + t.val));
            }
            if (r.ec == std::errc::result_out_of_range) return fout(error(t.line, "number out of range: " + t.val));
        } else {
            double f = 0;
            auto r = std::from_chars(d.data(), d.data() + d.size(), f);
            if (r.ec == std::errc() && r.ptr == d.data() + d.size()) return Value(negative ? -f : f);
        }
        return fout(error(t.line, "bad number syntax: " + t.val));
    }

    std::string_view file_;
    std::string_view src_;
    // Borrowed from the caller like the source text; the finished trees keep pointers into this
    // table.
    const Functions& fns_;
    const Steady& steady_;
    std::vector<std::unique_ptr<Tree>>& trees_;
    std::vector<Token> toks_;
    std::size_t i_ = 0;
    // The line of the token consumed last, for errors noticed after the offending {{end}} or
    // {{else}} has been read.
    int lastLine_ = 1;
    Tree* tree_ = nullptr;
    // Visible names with their slots, innermost last. Scopes end by shortening the list, so the
    // order must be kept.
    std::vector<std::pair<std::string, int>> vars_;
    std::vector<std::vector<std::pair<std::string, int>>> savedVars_;
    std::vector<int> savedRange_;
    // Open range bodies in the current tree; above zero, {{break}} and {{continue}} are allowed.
    int rangeDepth_ = 0;
    int depth_ = 0;
};

}  // namespace

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC is written as E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

Leeg ParseSource(std::string_view file, std::string_view name, std::string_view text, const Functions& functions,
                 const Steady& steady, std::vector<std::unique_ptr<Tree>>& trees) {
    // The whole source is lexed before parsing starts, so a lexical error near the end is reported
    // ahead of a syntax error near the beginning. If parsing fails, `trees` may already contain
    // definitions completed before the error.
    std::vector<Token> toks;
    PROBEER(Lexer(file, text).Run(toks));
    return Parser(file, text, functions, steady, trees).Run(name, std::move(toks));
}

}  // namespace orvanta::tmpl::detail
