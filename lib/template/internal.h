// Parse trees, escaping contexts and the escapers shared by the parser, the
// context checker and the executor. Not part of the public interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "template/template.h"

namespace orvanta::tmpl::detail {

enum class Builtin : std::uint8_t {
    none,
    and_,
    or_,
    not_,
    eq,
    ne,
    lt,
    le,
    gt,
    ge,
    len,
    index,
    slice,
    print,
    printf_,
    urlquery
};

struct Pipe;

struct FieldName {
    std::uint32_t symbol = 0;
    std::string name;
};

// One operand of a command.
struct Operand {
    enum class Kind : std::uint8_t { dot, field, variable, literal, function, pipe };
    Kind kind = Kind::dot;
    Value literal;
    int slot = -1;                    // variable
    std::vector<FieldName> chain;     // fields read after the base (for `field`: on dot)
    Builtin builtin = Builtin::none;  // function
    const Function* function = nullptr;
    bool steady = false;         // function: one of the Set's steady functions
    int site = -1;               // steady function: its call site's number within the Set
    std::string name;            // function or variable name, for errors
    std::unique_ptr<Pipe> pipe;  // parenthesised pipeline
};

struct Command {
    std::vector<Operand> operands;
};

struct Pipe {
    int line = 0;
    std::vector<int> declared;  // slots written by `$x :=` / `$x =` (range: index then element)
    bool assign = false;        // `=` instead of `:=`
    std::vector<Command> commands;
    std::string source;        // the action's text, for error messages
    bool simpleField = false;  // one operand: dot, a variable or a field chain on either, nothing declared
};

// How an action's value is written, decided at parse time.
enum class Escape : std::uint8_t {
    none,        // a declaration: prints nothing
    html,        // HTML text: ready HTML raw, the rest escaped
    rcdata,      // escaped as text, ready HTML too
    urlStart,    // scheme check, URL normalisation, attribute escaping
    urlPath,     // URL normalisation, attribute escaping
    urlQuery,    // query escaping
    jsValue,     // JSON
    jsString,    // JavaScript string content ('' or "")
    jsTemplate,  // JavaScript template-literal content
};

struct Escaper {
    Escape mode = Escape::none;
    bool inAttribute = false;  // JavaScript output is attribute-escaped too
    bool srcset = false;       // URL output also encodes ",", which separates srcset candidates
};

struct Tree;

struct Node {
    enum class Kind : std::uint8_t { text, action, if_, range, with, call, break_, continue_ };
    Kind kind = Kind::text;
    int line = 0;
    std::string text;              // text
    std::unique_ptr<Pipe> pipe;    // action, if, range, with, call (may be null for call)
    std::vector<Node> body;        // if, range, with
    std::vector<Node> elseBody;    // if, range, with
    std::string name;              // call: template name
    const Tree* target = nullptr;  // call: resolved after parsing
    Escaper escaper;               // action
};

struct Tree {
    std::string name;
    std::string file;
    int line = 1;
    std::vector<Node> body;
    int slots = 1;  // slot 0 is $
    // The size of the last output, reserved up front by the next execution so
    // that a long page is not copied at every doubling of its buffer.
    mutable std::atomic<std::size_t> sizeHint{0};
};

// ----- contexts -----

enum class State : std::uint8_t {
    text,
    rcdata,
    rawtext,  // text up to the element's end tag that no action may enter
    script,
    style,
    comment,
    declaration,
    tagName,
    tag,
    attrName,
    afterName,
    beforeValue,
    attrValue,
    unquotedValue
};
enum class Element : std::uint8_t {
    none,
    script,
    style,
    textarea,
    title,
    xmp,
    iframe,
    noembed,
    noframes,
    noscript,
    plaintext
};
enum class Attr : std::uint8_t { normal, url, srcset, js, style, unknown };
enum class UrlPart : std::uint8_t { start, path, query, ambiguous };
enum class Js : std::uint8_t { code, dq, sq, tmpl, lineComment, blockComment, regex, regexClass };
enum class Slash : std::uint8_t { regex, div, unknown };

struct Context {
    State state = State::text;
    Element element = Element::none;
    bool endTag = false;
    Attr attr = Attr::normal;
    char quote = 0;  // attrValue: '"' or '\''
    UrlPart url = UrlPart::start;
    Js js = Js::code;
    Slash slash = Slash::regex;
    // JavaScript brackets still open: '(' a parenthesis, 'c' the condition of
    // if/while/for/with, '{' a brace, '$' the ${ of a template literal.
    std::string jsStack;
    std::string word;       // JavaScript: the identifier or keyword just read
    std::string ref;        // attribute value: a character reference that may still go on
    bool noscript = false;  // inside a noscript element
    std::string name;       // tag or attribute name being read
    bool operator==(const Context&) const = default;
};

std::string Describe(const Context& c);

// ----- runtime escapers -----

void AppendUrlNormalized(std::string& out, std::string_view s, bool srcset = false);
void AppendUtf8(std::string& out, std::uint32_t c);
bool SafeUrlStart(std::string_view s);
void AppendJson(std::string& out, const Value& v, int depth = 0);
void AppendJsString(std::string& out, std::string_view s);
void WriteEscaped(std::string& out, const Value& v, Escaper e);
// As WriteEscaped for a plain text value.
void WriteEscapedText(std::string& out, std::string_view s, Escaper e);
// As WriteEscaped for a whole number, in the places that write its digits as
// they are; false (and nothing written) elsewhere.
[[nodiscard]] bool WriteEscapedInteger(std::string& out, std::int64_t i, Escaper e);

inline constexpr std::string_view kUnsafeUrl = "#ZgotmplZ";

// ----- the three passes -----

// Parses one source into its own tree (named `name`) and one tree per define
// or block, appended to `trees`. Template calls are resolved later.
[[nodiscard]] Leeg ParseSource(std::string_view file, std::string_view name, std::string_view text,
                               const Functions& functions, const Steady& steady,
                               std::vector<std::unique_ptr<Tree>>& trees);

// Walks a tree from HTML text, sets the escaper of every action and checks
// that the tree ends in HTML text.
[[nodiscard]] Leeg CheckContexts(Tree& tree);

// Numbers the call sites of steady functions in `nodes`, counting on from `next`.
void NumberSites(std::vector<Node>& nodes, int& next);

// Runs one tree with `data` as dot; see Set::Execute.
[[nodiscard]] Leeg ExecuteTree(std::string& out, const Tree& tree, const Value& data, std::size_t maxSteps);

}  // namespace orvanta::tmpl::detail

namespace orvanta::tmpl {

struct Set::Data {
    Functions functions;  // operands point into this table
    std::map<std::string, std::unique_ptr<detail::Tree>, std::less<>> trees;
};

}  // namespace orvanta::tmpl
