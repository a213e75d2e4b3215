// Decides at parse time how each action is escaped, by following the HTML
// (and inside scripts the JavaScript) around the actions.
#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "template/entities.h"
#include "template/internal.h"

namespace orvanta::tmpl::detail {

namespace {

// White space as HTML's tokenizer knows it: \f is one, \v is not.
bool isHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
// ASCII only and independent of the locale; the bytes of a UTF-8 character above 0x7F are not
// letters here.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Folds only ASCII letters, which is how HTML compares tag and attribute names.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAlnum(char c) {
    return isAlpha(c) || (c >= '0' && c <= '9');
}

// Elements whose content the browser reads as text up to their end tag.
constexpr std::pair<std::string_view, Element> kTextElements[] = {
    {"script", Element::script},      {"style", Element::style},       {"textarea", Element::textarea},
    {"title", Element::title},        {"xmp", Element::xmp},           {"iframe", Element::iframe},
    {"noembed", Element::noembed},    {"noframes", Element::noframes}, {"noscript", Element::noscript},
    {"plaintext", Element::plaintext}};

// Compares exactly, so the tag must already be in lower case; scanPart folds names while it
// collects them.
Element classify(std::string_view tag) {
    for (const auto& [name, e] : kTextElements)
        if (name == tag) return e;
    return Element::none;
}

// The reverse of classify. The view points into the constant table, so it stays valid after the
// context it was asked for is reset.
std::string_view elementName(Element e) {
    for (const auto& [name, k] : kTextElements)
        if (k == e) return name;
    return "";
}

// ----- character references -----

// The text of a piece of an attribute value as the browser decodes it. When
// the value goes on after this piece (`complete` false) a reference at its end
// may still grow: it is kept in c.ref and read with the next piece.
std::string decodeValue(Context& c, std::string_view piece, bool complete) {
    // Puts the tail kept from the previous piece in front. The clear that follows matters, since a
    // moved-from string has no specified content.
    std::string in = std::move(c.ref);
    c.ref.clear();
    in += piece;
    std::string_view klaar = in;
    // Only the last "&" can still be open, because an earlier one is followed by another "&",
    // which ends it. With "?x=1&am" and more to come, "&am" is kept and "?x=1" is decoded; if the
    // next piece is "p;y", it is read as "&amp;y". A lone "&" at the end is kept too.
    std::size_t amp = in.rfind('&');
    if (!complete && amp != std::string::npos &&
        std::all_of(in.begin() + static_cast<std::ptrdiff_t>(amp) + 1, in.end(),
                    [](char ch) { return isAlnum(ch) || ch == '#'; })) {
        c.ref = in.substr(amp);
        klaar = klaar.substr(0, amp);
    }
    return DecodeReferences(klaar, true);
}

// ----- JavaScript -----

// The UTF-8 character at s[i] (i advanced past it); U+FFFD for a bad byte.
std::uint32_t decodeUtf8(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    // The lead byte gives the number of bytes that follow. For 0xC3 0xA9: 0xC3 >> 5 is 6, so n is
    // 1 and the mask 0x1F leaves 3; then (3 << 6) | 0x29 gives 0xE9.
    int n = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n < 0) return 0xFFFD;
    std::uint32_t cp = b & (0x3Fu >> n);
    for (int k = 0; k < n; ++k) {
        // The byte that does not fit stays unread and is looked at by itself next, so a quote
        // after a cut-off character is still seen as a quote.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// U+2028 and U+2029 end a line in JavaScript as well, and with it a "//" comment.
bool jsLineEnd(std::uint32_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// White space and line ends between JavaScript tokens.
bool jsSpace(std::uint32_t c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF || jsLineEnd(c);
}

// The test for 0x80 comes first, so the cast to char meets ASCII only. Spaces above ASCII would
// count as word characters too, which is why codeStep asks jsSpace first.
bool jsWordChar(std::uint32_t c) {
    return c >= 0x80 || isAlnum(static_cast<char>(c)) || c == '_' || c == '$';
}

// Keywords after which a "/" starts a regular expression.
bool regexKeyword(std::string_view w) {
    static constexpr std::string_view words[] = {"return", "typeof", "instanceof", "in", "of",   "new",   "delete",
                                                 "void",   "throw",  "case",       "do", "else", "yield", "await"};
    return std::find(std::begin(words), std::end(words), w) != std::end(words);
}

// The words whose closing ")" is followed by a statement instead of an operator; codeStep marks
// their "(" differently.
bool conditionKeyword(std::string_view w) {
    return w == "if" || w == "while" || w == "for" || w == "with";
}

// Bounds jsStack, which is copied with each Context. 256 open brackets and "${" together are
// accepted, the next one is refused.
constexpr std::size_t kMaxJsNesting = 256;

// Takes a name in lower case and decides how its value is followed and escaped. The order of the
// tests counts: "srcset" contains "src" and would otherwise end up as a plain URL.
Attr attrKind(std::string_view name) {
    // htmx reads every attribute of its own also with "data-" in front.
    if (name.starts_with("data-hx-")) name.remove_prefix(5);
    if (name == "srcset" || name == "imagesrcset") return Attr::srcset;
    if (name.starts_with("on") || name.starts_with("hx-on") || name == "hx-vals" || name == "hx-vars") return Attr::js;
    if (name == "style") return Attr::style;
    static constexpr std::string_view urlNames[] = {
        "href",     "src",      "action",     "formaction", "cite",    "poster", "background", "ping",      "manifest",
        "codebase", "longdesc", "xlink:href", "hx-get",     "hx-post", "hx-put", "hx-patch",   "hx-delete", "data"};
    for (std::string_view u : urlNames)
        if (name == u) return Attr::url;
    // Catches names outside the list, such as "data-image-url" or "data-src".
    if (name.find("url") != std::string_view::npos || name.find("src") != std::string_view::npos) return Attr::url;
    return Attr::normal;
}

// Finds "</name" (any case) followed by a space, "/", ">" or the end of s.
std::size_t findEndTag(std::string_view s, std::size_t from, std::string_view name) {
    for (std::size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
        // When the name does not fit here, it fits at no later position either.
        if (i + 2 + name.size() > s.size()) return std::string_view::npos;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(s[i + 2 + k]) == name[k];
        std::size_t after = i + 2 + name.size();
        if (same && (after == s.size() || isHtmlSpace(s[after]) || s[after] == '/' || s[after] == '>')) return i;
    }
    return std::string_view::npos;
}

// Follows static text through HTML and JavaScript. It keeps no position of its own: what has been
// learned so far is in the Context that goes in and comes out, so that branches can be followed
// separately from the same starting point.
class Scanner {
  public:
    Scanner(const Tree& tree) : tree_(tree) {}

    // Puts file and line in front, as in "lijst.html:7: ...".
    Fout error(int line, std::string_view msg) const {
        return Fout(tree_.file + ":" + std::to_string(line) + ": " + std::string(msg), FoutSoort::ongeldig);
    }

    // One step through JavaScript code: a character, or an escape, comment
    // opener or bracket pair. Returns why the code cannot be followed, or
    // nothing.
    static const char* jsStep(Context& c, std::string_view s, std::size_t& i) {
        const std::size_t start = i;
        const std::uint32_t ch = decodeUtf8(s, i);
        auto skipEscape = [&] {
            if (i < s.size()) decodeUtf8(s, i);
        };
        // Back to code after a literal or at the start of a "${", with what a "/" would mean
        // there.
        auto toCode = [&](Slash next) {
            c.js = Js::code;
            c.slash = next;
        };
        switch (c.js) {
            case Js::code:
                return codeStep(c, s, start, ch, i);
            case Js::dq:
            case Js::sq:
                // After the escape is skipped ch still holds the backslash, so the test below
                // cannot take an escaped quote for the end of the string.
                if (ch == '\\') skipEscape();
                if (ch == (c.js == Js::dq ? '"' : '\'')) toCode(Slash::div);
                return nullptr;
            case Js::tmpl:
                if (ch == '\\') {
                    skipEscape();
                } else if (ch == '`') {
                    toCode(Slash::div);
                } else if (ch == '$' && i < s.size() && s[i] == '{') {
                    ++i;
                    if (c.jsStack.size() >= kMaxJsNesting) return "JavaScript nested too deeply";
                    // The "$" remembers that the matching "}" leads back into the template literal
                    // and not to code. In "a${b}c" between backticks, b is read as code and c as
                    // literal text again.
                    c.jsStack += '$';
                    toCode(Slash::regex);
                }
                return nullptr;
            case Js::lineComment:
                if (jsLineEnd(ch)) c.js = Js::code;
                return nullptr;
            case Js::blockComment:
                if (ch == '*' && i < s.size() && s[i] == '/') {
                    ++i;
                    c.js = Js::code;
                }
                return nullptr;
            case Js::regex:
                if (ch == '\\') skipEscape();
                // Inside brackets a "/" does not end the expression: "/[/]/" is a single one.
                if (ch == '[') c.js = Js::regexClass;
                // Flags such as "gi" are then read as a word, after which a "/" divides as well.
                if (ch == '/') toCode(Slash::div);
                return nullptr;
            case Js::regexClass:
                if (ch == '\\') skipEscape();
                if (ch == ']') c.js = Js::regex;
                return nullptr;
        }
        return nullptr;
    }

    // A character of code outside literals and comments. Whether a "/" starts
    // a regular expression or divides is decided from the token before it, as
    // the language does: after a value (a name, number, literal, ")" or "]")
    // it divides; after an operator, "(", "{", "}", ";" and keywords such as
    // return or typeof it starts a regular expression; after the ")" of an
    // if, while, for or with condition it starts one too.
    static const char* codeStep(Context& c, std::string_view s, std::size_t start, std::uint32_t ch, std::size_t& i) {
        // c.word keeps the last name read; a space after it marks it finished,
        // so "if (" still sees the "if".
        if (jsSpace(ch)) {
            if (!c.word.empty() && c.word.back() != ' ') c.word += ' ';
            return nullptr;
        }
        if (jsWordChar(ch)) {
            // The space marks the previous word as finished, so this character begins a new one.
            if (!c.word.empty() && c.word.back() == ' ') c.word.clear();
            // Sixteen is longer than the longest keyword, so a name that is cut off cannot be
            // mistaken for one, while long names do not make the Context grow.
            if (c.word.size() < 16) c.word.append(s.substr(start, i - start));
            // Decided again at each character: "in" expects a regular expression, but with the "t"
            // of "int" a "/" divides. The word stays in the Context, so it may also continue in a
            // later text.
            c.slash = regexKeyword(c.word) ? Slash::regex : Slash::div;
            return nullptr;
        }
        // The word counts only for the token directly after it, so it is taken out before the
        // punctuation is handled.
        std::string word = std::move(c.word);
        c.word.clear();
        if (!word.empty() && word.back() == ' ') word.pop_back();
        auto open = [&](char kind) -> const char* {
            if (c.jsStack.size() >= kMaxJsNesting) return "JavaScript nested too deeply";
            c.jsStack += kind;
            c.slash = Slash::regex;
            return nullptr;
        };
        // Gives the kind of the bracket that was closed, or 0 when none was open, which is not an
        // error here.
        auto close = [&]() {
            char kind = c.jsStack.empty() ? 0 : c.jsStack.back();
            if (!c.jsStack.empty()) c.jsStack.pop_back();
            return kind;
        };
        switch (ch) {
            case '"':
                c.js = Js::dq;
                return nullptr;
            case '\'':
                c.js = Js::sq;
                return nullptr;
            case '`':
                c.js = Js::tmpl;
                return nullptr;
            case '(':
                // In "if (a) /b/.test(s)" the "(" is stored as 'c' and its ")" lets a regular
                // expression follow; in "(a) / b" it is stored as '(' and the "/" divides.
                return open(conditionKeyword(word) ? 'c' : '(');
            case '{':
                return open('{');
            case ')':
                c.slash = close() == 'c' ? Slash::regex : Slash::div;
                return nullptr;
            case ']':
                // What follows "]" does not depend on its "[", so square brackets are not kept on
                // the stack.
                c.slash = Slash::div;
                return nullptr;
            case '}':
                // This brace ends a "${", so the literal text of the template goes on.
                if (close() == '$') {
                    c.js = Js::tmpl;
                    return nullptr;
                }
                c.slash = Slash::regex;
                return nullptr;
            case '+':
            case '-':
                // "a++ / 2": after an increment or decrement a "/" divides.
                if (i < s.size() && static_cast<std::uint32_t>(s[i]) == ch) {
                    ++i;
                    c.slash = Slash::div;
                } else {
                    c.slash = Slash::regex;
                }
                return nullptr;
            case '/':
                // Comments are tried before slash is consulted, because "//" is a comment in
                // JavaScript even where a regular expression could start.
                if (i < s.size() && s[i] == '/') {
                    ++i;
                    c.js = Js::lineComment;
                    return nullptr;
                }
                if (i < s.size() && s[i] == '*') {
                    ++i;
                    c.js = Js::blockComment;
                    return nullptr;
                }
                // Comes from join, when two branches leave different answers. It is refused only
                // here, when a "/" really follows; another token in between settles the question.
                if (c.slash == Slash::unknown)
                    return "'/' in JavaScript could start a division or a regular expression";
                // As a division the "/" is an operator, so the next "/" would start a regular
                // expression.
                if (c.slash == Slash::regex)
                    c.js = Js::regex;
                else
                    c.slash = Slash::regex;
                return nullptr;
            default:
                c.slash = Slash::regex;
                return nullptr;
        }
    }

    // Called at the ">" of a tag to choose how the content after it is read. After an end tag, and
    // after the start tag of an ordinary element, that is HTML text.
    static void closeTag(Context& c) {
        State next = State::text;
        if (!c.endTag) {
            switch (c.element) {
                case Element::script:
                    next = State::script;
                    break;
                case Element::style:
                    next = State::style;
                    break;
                case Element::textarea:
                case Element::title:
                    next = State::rcdata;
                    // In these two elements the browser still decodes character references but
                    // sees no tags; in the raw text elements below it does neither.
                    break;
                case Element::xmp:
                case Element::iframe:
                case Element::noembed:
                case Element::noframes:
                case Element::plaintext:
                    next = State::rawtext;
                    break;
                case Element::noscript:
                    // Without scripts its content is HTML and is followed as
                    // such; with scripts it is text up to the first
                    // "</noscript", which must then stand in HTML text too.
                    c.noscript = true;
                    break;
                case Element::none:
                    break;
            }
        }
        // Worked out before leave, which wipes the context. The element is kept only for states
        // that must look for its end tag.
        Element e = c.endTag || next == State::text ? Element::none : c.element;
        leave(c, next);
        c.element = e;
    }

    // Leaves an element or tag for `next`; only being inside a noscript
    // element carries over.
    static void leave(Context& c, State next) {
        const bool noscript = c.noscript;
        // Starting from a fresh Context drops the remains of the tag, such as the attribute kind,
        // the quote and the JavaScript state.
        c = Context{};
        c.state = next;
        c.noscript = noscript;
    }

    static void finishAttrName(Context& c) {
        // Attr::unknown comes from join and must survive until the value. In "<a {{if
        // .X}}href{{else}}title{{end}}=" the kind depends on the branch, and judging by the empty
        // name left here would call it normal.
        if (c.attr != Attr::unknown) c.attr = attrKind(c.name);
        c.name.clear();
    }

    // Both ends of a value use this, so nothing of one attribute reaches the next. JavaScript
    // starts in code, where a "/" begins a regular expression.
    static void resetValue(Context& c) {
        c.url = UrlPart::start;
        c.js = Js::code;
        c.slash = Slash::regex;
        c.jsStack.clear();
        c.word.clear();
        c.ref.clear();
    }

    // Keeps the quote that opened the value, since only the same character closes it.
    static void startValue(Context& c, char quote) {
        c.state = State::attrValue;
        c.quote = quote;
        resetValue(c);
    }

    static void endValue(Context& c) {
        c.state = State::tag;
        c.attr = Attr::normal;
        c.quote = 0;
        resetValue(c);
    }

    // The static content of an attribute value, read as the browser decodes
    // it. `complete`: the piece runs up to the closing quote.
    Leeg scanValue(Context& c, std::string_view piece, bool complete, int line) const {
        // Elsewhere the position within the value makes no difference: escaperFor gives one answer
        // for the whole value.
        if (c.attr != Attr::url && c.attr != Attr::srcset && c.attr != Attr::js) return {};
        const std::string v = decodeValue(c, piece, complete);
        if (c.attr == Attr::js) {
            for (std::size_t i = 0; i < v.size();)
                if (const char* why = jsStep(c, v, i)) return fout(error(line, why));
            return {};
        }
        for (char ch : v) {
            // From here on the rest of the URL counts as query, also when a branch had left the
            // part ambiguous. "/zoek?q=" goes from start to path at "/" and to query at "?"; in a
            // srcset "a.png 1x, " ends at start again because of the comma.
            if (ch == '?' || ch == '#')
                c.url = UrlPart::query;
            else if (c.attr == Attr::srcset && ch == ',')
                c.url = UrlPart::start;  // the next candidate
            else if (c.url == UrlPart::start && static_cast<unsigned char>(ch) > 0x20)
                c.url = UrlPart::path;  // browsers skip spaces and controls before a URL
        }
        return {};
    }

    // Follows the static text `s` from context `c`. Inside a noscript element
    // the first "</noscript" must be met in HTML text (see closeTag).
    Uitkomst<Context> scanText(Context c, std::string_view s, int line) const {
        std::size_t i = 0;
        while (i < s.size()) {
            if (!c.noscript) {
                std::tie(c, i) = PROBEER(scanPart(std::move(c), s, i, line));
                continue;
            }
            std::size_t end = findEndTag(s, i, "noscript");
            // The text is cut off before the end tag, so scanPart cannot run past it. Positions
            // stay those of s, as the cut piece begins at 0.
            std::tie(c, i) = PROBEER(scanPart(std::move(c), s.substr(0, std::min(end, s.size())), i, line));
            if (end == std::string_view::npos) break;
            // In '<noscript><a title="</noscript>' a browser with scripts ends the element, while
            // one without is still inside the attribute value.
            if (c.state != State::text)
                return fout(
                    error(line, "\"</noscript\" in " + Describe(c) +
                                    ": browsers with and without scripts would end the element in different places"));
            c.noscript = false;
            // Continues as if scanPart had just read the whole name; the next character is then
            // the one that ends it. The 10 below is the length of "</noscript".
            c.state = State::tagName;
            c.endTag = true;
            c.name = "noscript";
            i = end + 10;
        }
        return c;
    }

    // Follows s[i..] from context `c`, up to the end or until a noscript
    // element opens; returns the context and where it stopped.
    Uitkomst<std::pair<Context, std::size_t>> scanPart(Context c, std::string_view s, std::size_t i, int line) const {
        const bool noscript = c.noscript;
        const std::size_t n = s.size();
        // Stops as soon as the noscript flag changes, because scanText then has to look for the
        // end tag first.
        while (i < n && c.noscript == noscript) {
            char ch = s[i];
            switch (c.state) {
                case State::text: {
                    std::size_t lt = s.find('<', i);
                    if (lt == std::string_view::npos) {
                        i = n;
                        break;
                    }
                    i = lt + 1;
                    std::string_view rest = s.substr(i);
                    if (rest.starts_with("!-->") || rest.starts_with("!--->")) {
                        i += rest[3] == '>' ? 4 : 5;  // browsers end these comments at once
                    } else if (rest.starts_with("!--")) {
                        c.state = State::comment;
                        i += 3;
                    } else if (rest.starts_with("!") || rest.starts_with("?") ||
                               (rest.size() >= 2 && rest[0] == '/' && !isAlpha(rest[1]) && rest[1] != '>')) {
                        c.state = State::declaration;  // also "</" before a non-letter: a bogus comment
                    } else if (rest.size() >= 2 && rest[0] == '/' && isAlpha(rest[1])) {
                        c.state = State::tagName;
                        c.endTag = true;
                        // Steps over the "/", so the name begins at its first letter.
                        c.name.clear();
                        i += 1;
                    } else if (rest.empty() || isAlpha(rest[0])) {
                        // A "<" at the end of the text may be followed by a tag name from an action.
                        c.state = State::tagName;
                        c.endTag = false;
                        c.name.clear();
                    }
                    break;
                }
                case State::comment: {
                    // "--!>" ends a comment as well as "-->".
                    std::size_t end = std::min(s.find("-->", i), s.find("--!>", i));
                    if (end == std::string_view::npos) {
                        i = n;
                    } else {
                        // The third character tells the two endings apart: "-->" is 3 long, "--!>"
                        // is 4.
                        i = end + (s[end + 2] == '!' ? 4 : 3);
                        c.state = State::text;
                    }
                    break;
                }
                case State::declaration: {
                    std::size_t end = s.find('>', i);
                    if (end == std::string_view::npos) {
                        i = n;
                    } else {
                        i = end + 1;
                        c.state = State::text;
                    }
                    break;
                }
                case State::tagName:
                    if (c.name.empty() && !c.endTag && !isAlpha(ch)) {
                        c.state = State::text;  // "<" not followed by a letter is text
                    } else if (isHtmlSpace(ch) || ch == '/' || ch == '>') {
                        // The name is complete only now. The character that ended it is not
                        // consumed, so State::tag still sees the "/" or ">".
                        c.element = c.endTag ? Element::none : classify(c.name);
                        if (c.endTag && c.name == "noscript") c.noscript = false;
                        c.name.clear();
                        c.state = State::tag;
                    } else {
                        c.name += lower(ch);
                        ++i;
                    }
                    break;
                case State::tag:
                    // A "/" is skipped like a space, so "<script/>" opens a script element, as it
                    // does in HTML.
                    if (isHtmlSpace(ch) || ch == '/') {
                        ++i;
                    } else if (ch == '>') {
                        closeTag(c);
                        ++i;
                    } else {
                        c.state = State::attrName;
                        c.attr = Attr::normal;
                        c.name.clear();
                    }
                    break;
                case State::attrName:
                    if (isHtmlSpace(ch)) {
                        // The kind is fixed at the end of the name and waits in c.attr, also
                        // across spaces as in 'href = "x"'.
                        finishAttrName(c);
                        c.state = State::afterName;
                        ++i;
                    } else if (ch == '=') {
                        finishAttrName(c);
                        c.state = State::beforeValue;
                        ++i;
                    } else if (ch == '/' || ch == '>') {
                        finishAttrName(c);
                        c.state = State::tag;
                    } else {
                        c.name += lower(ch);
                        ++i;
                    }
                    break;
                case State::afterName:
                    if (isHtmlSpace(ch)) {
                        ++i;
                    } else if (ch == '=') {
                        c.state = State::beforeValue;
                        ++i;
                    } else if (ch == '/' || ch == '>') {
                        // The attribute had no value, so its kind must not stay behind in the tag.
                        c.attr = Attr::normal;
                        c.state = State::tag;
                    } else {
                        c.state = State::attrName;
                        c.attr = Attr::normal;
                        c.name.clear();
                    }
                    break;
                case State::beforeValue:
                    if (isHtmlSpace(ch)) {
                        ++i;
                    } else if (ch == '"' || ch == '\'') {
                        startValue(c, ch);
                        ++i;
                    } else if (ch == '>') {
                        // An empty value, as in "<a href=>". The ">" is left for State::tag.
                        endValue(c);
                    } else {
                        c.state = State::unquotedValue;
                    }
                    break;
                case State::attrValue: {
                    // The closing quote is sought in the raw text, before any decoding: the
                    // browser does the same, so "&quot;" stays part of the value.
                    std::size_t q = s.find(c.quote, i);
                    std::size_t stop = q == std::string_view::npos ? n : q;
                    // Without a closing quote the value goes on after the next action, and a
                    // reference at the end may still be unfinished.
                    PROBEER(scanValue(c, s.substr(i, stop - i), q != std::string_view::npos, line));
                    if (q == std::string_view::npos) {
                        i = n;
                    } else {
                        endValue(c);
                        i = q + 1;
                    }
                    break;
                }
                case State::unquotedValue: {
                    std::size_t stop = i;
                    while (stop < n && !isHtmlSpace(s[stop]) && s[stop] != '>') ++stop;
                    i = stop;
                    if (stop < n) endValue(c);
                    break;
                }
                case State::rcdata:
                case State::rawtext:
                case State::style: {
                    std::string_view el = elementName(c.element);
                    // Only the element's own end tag counts, so "</b>" in a title is text. A
                    // plaintext element has no end tag and runs to the end.
                    std::size_t end = c.element == Element::plaintext ? std::string_view::npos : findEndTag(s, i, el);
                    if (end == std::string_view::npos) {
                        i = n;
                    } else {
                        leave(c, State::tag);
                        // The name has already been matched, so what is left is the rest of an end
                        // tag, after whose ">" HTML text follows.
                        c.endTag = true;
                        i = end + 2 + el.size();
                    }
                    break;
                }
                case State::script: {
                    // The browser ends the script at "</script" wherever it
                    // stands, also inside a string or after a backslash.
                    std::size_t end = findEndTag(s, i, "script");
                    // Cutting the code at the end tag keeps jsStep from looking beyond it, for
                    // instance for the second character of a comment opener.
                    std::string_view code = s.substr(0, end == std::string_view::npos ? n : end);
                    while (i < code.size())
                        if (const char* why = jsStep(c, code, i)) return fout(error(line, why));
                    // The script goes on after the next action, with its JavaScript state kept in
                    // c.
                    if (end == std::string_view::npos) break;
                    leave(c, State::tag);
                    c.endTag = true;
                    i = end + 8;
                    break;
                }
            }
        }
        return std::pair{std::move(c), i};
    }

  private:
    const Tree& tree_;
};

// Shared by script elements and event-handler attributes; inAttribute goes along in the Escaper to
// tell them apart. In code the action stands for a whole value, in a string or template literal
// for a part of its text. Comments and regular expressions are refused.
Uitkomst<Escaper> jsEscaper(const Context& c, bool inAttribute, const Scanner& sc, int line) {
    switch (c.js) {
        case Js::code:
            return Escaper{Escape::jsValue, inAttribute};
        case Js::dq:
        case Js::sq:
            return Escaper{Escape::jsString, inAttribute};
        case Js::tmpl:
            return Escaper{Escape::jsTemplate, inAttribute};
        case Js::lineComment:
        case Js::blockComment:
            return fout(sc.error(line, "action inside a JavaScript comment"));
        case Js::regex:
        case Js::regexClass:
            return fout(sc.error(line, "action inside a JavaScript regular expression"));
    }
    return fout(sc.error(line, "action in an unknown JavaScript context"));
}

// Needs a pipe with at least one command that has at least one operand. The builtin is looked at
// only if that operand is a function.
bool endsWithUrlquery(const Pipe& p) {
    const Command& last = p.commands.back();
    return last.operands[0].kind == Operand::Kind::function && last.operands[0].builtin == Builtin::urlquery;
}

// Chooses the escaping from the place where the action stands, or refuses that place. A refusal
// quotes the action's source, so the message points at the action itself.
Uitkomst<Escaper> escaperFor(const Context& c, const Pipe& p, const Scanner& sc, int line) {
    auto refuse = [&](std::string_view where) {
        return fout(sc.error(line, "{{" + p.source + "}} " + std::string(where)));
    };
    switch (c.state) {
        case State::text:
            return Escaper{Escape::html, false};
        case State::rcdata:
        case State::comment:
            // Comments and the text of textarea and title share a mode with ordinary attribute
            // values.
            return Escaper{Escape::rcdata, false};
        case State::script:
            return jsEscaper(c, false, sc, line);
        case State::style:
            return refuse("in a style element: values are not allowed in CSS");
        case State::rawtext:
            return refuse("in the raw text of <" + std::string(elementName(c.element)) + ">");
        case State::declaration:
            return refuse("in a <!...> declaration");
        case State::tagName:
            return refuse("in a tag name");
        case State::tag:
        case State::attrName:
        case State::afterName:
            return refuse("in an attribute name");
        case State::beforeValue:
        case State::unquotedValue:
            return refuse("in an unquoted attribute value: put the value in quotes");
        case State::attrValue:
            // The first characters of the value could complete the reference. After "?a=1&" an
            // action is refused, while after "?a=1&amp;" it is accepted, because the ";" has ended
            // the reference.
            if (!c.ref.empty())
                return refuse("right after \"" + c.ref + "\": put a \";\" after the character reference");
            switch (c.attr) {
                case Attr::normal:
                    return Escaper{Escape::rcdata, false};
                case Attr::js:
                    return jsEscaper(c, true, sc, line);
                case Attr::style:
                    return refuse("in a style attribute: values are not allowed in CSS");
                case Attr::unknown:
                    return refuse("in the value of an attribute whose name depends on a branch");
                case Attr::url:
                case Attr::srcset: {
                    const bool srcset = c.attr == Attr::srcset;
                    switch (c.url) {
                        case UrlPart::start:
                            // At the start a value can bring its own scheme, which is why this
                            // place has a mode apart from the path.
                            return Escaper{Escape::urlStart, false, srcset};
                        case UrlPart::path:
                            return Escaper{Escape::urlPath, false, srcset};
                        case UrlPart::query:
                            // In "?q={{.X | urlquery}}" the pipe has encoded the value already, so
                            // it does not get the query escaping a second time.
                            return Escaper{endsWithUrlquery(p) ? Escape::rcdata : Escape::urlQuery, false};
                        case UrlPart::ambiguous:
                            return refuse("in a URL whose part (path or query) depends on a branch");
                    }
                }
            }
    }
    return refuse("in an unknown context");
}

// The places inside a tag where a new attribute may follow; join treats them alike.
bool tagLike(State s) {
    return s == State::tag || s == State::attrName || s == State::afterName;
}

// The context after two paths that must meet; nothing when they cannot.
std::optional<Context> join(Context a, Context b) {
    // Equal contexts need no merging, so an exact tag position or attribute kind is kept where
    // possible.
    if (a == b) return a;
    // A tag name that a branch leaves is finished by the other branch's attributes.
    auto settle = [](Context& c) {
        if (c.state != State::tagName) return;
        c.element = c.endTag ? Element::none : classify(c.name);
        c.name.clear();
        c.state = State::tag;
    };
    // Both sides must be in a tag before a name is settled; a tag name against HTML text cannot be
    // joined. For "<input{{if .X}} checked{{end}}>" one path ends in the name "input" and the
    // other in an attribute name.
    if ((tagLike(a.state) || a.state == State::tagName) && (tagLike(b.state) || b.state == State::tagName)) {
        settle(a);
        settle(b);
    }
    // The element decides how the content is read after the ">", so "script" in one branch and "b"
    // in the other do not join. "b" and "i" do, since both classify as none.
    if (tagLike(a.state) && tagLike(b.state) && a.element == b.element && a.endTag == b.endTag) {
        // `<input {{if .X}}checked{{end}}>`: the name ends before anything else can follow.
        Context r = a;
        r.state = State::attrName;
        r.attr = Attr::unknown;
        r.name.clear();
        return r;
    }
    // Three differences can be merged into a value that means undecided; a difference in anything
    // else compared by == makes the join fail. After '"/a{{if .X}}?b=1{{end}}' the part is
    // ambiguous: fixed text may follow, but an action is refused until a "?" or "#" settles it.
    if (a.url != b.url) a.url = b.url = UrlPart::ambiguous;
    if (a.slash != b.slash) a.slash = b.slash = Slash::unknown;
    if (a.word != b.word) a.word = b.word = "";  // what the word decides is in slash already
    if (a == b) return a;
    return std::nullopt;
}

// Walks the parsed nodes in order, carries the Context from one to the next and stores in each
// action the escaper that fits its place.
class Checker {
  public:
    explicit Checker(const Tree& t) : sc_(t) {}

    // Takes the Context by value, so each branch can start from the same one, and returns the one
    // in which the nodes end. Errors stop the walk at once.
    Uitkomst<Context> walk(std::vector<Node>& nodes, Context c) {
        for (Node& n : nodes) {
            switch (n.kind) {
                case Node::Kind::text:
                    c = PROBEER(sc_.scanText(std::move(c), n.text, n.line));
                    break;
                case Node::Kind::action:
                    // An action that declares variables leaves the context as it is and is
                    // accepted anywhere, even in a tag name.
                    if (!n.pipe->declared.empty()) {
                        n.escaper = Escaper{};
                        break;
                    }
                    n.escaper = PROBEER(escaperFor(c, *n.pipe, sc_, n.line));
                    if (n.escaper.mode == Escape::jsValue) {
                        // The value counts as an operand: in "{{.A}} / 2" the "/" divides.
                        c.slash = Slash::div;
                        c.word.clear();
                    }
                    break;
                case Node::Kind::if_:
                case Node::Kind::with: {
                    Context a = PROBEER(walk(n.body, c));
                    // Without an else the list is empty and the walk returns c itself, so the body
                    // must then end in a context that joins with the one before it.
                    Context b = PROBEER(walk(n.elseBody, c));
                    auto j = join(a, b);
                    if (!j) {
                        std::string what = n.kind == Node::Kind::if_ ? "{{if}}" : "{{with}}";
                        return fout(sc_.error(n.line, "the branches of " + what + " end in different contexts: " +
                                                          Describe(a) + " and " + Describe(b)));
                    }
                    c = *j;
                    break;
                }
                case Node::Kind::range: {
                    // Looks for a context that holds at the start of each round. If a body "/a"
                    // starts at the start of a URL, it ends in the path and the join gives
                    // ambiguous; the second pass starts and ends ambiguous, so that is stable. The
                    // last pass ran from the stable context, so the escapers it stored are the
                    // ones that hold for all rounds.
                    Context start = c;
                    bool stable = false;
                    for (int k = 0; k < 4 && !stable; ++k) {
                        loops_.push_back(start);
                        // The result is kept instead of passed on at once, so that loops_ is
                        // popped on an error too.
                        auto end = walk(n.body, start);
                        loops_.pop_back();
                        if (!end) return fout(end.error());
                        auto j = join(start, *end);
                        if (!j)
                            return fout(sc_.error(n.line, "the body of {{range}} ends in " + Describe(*end) +
                                                              ", not in " + Describe(start) + " where it starts"));
                        stable = *j == start;
                        start = *j;
                    }
                    if (!stable) return fout(sc_.error(n.line, "the body of {{range}} has no stable context"));
                    // The else runs when there is nothing to repeat, so it begins at the context
                    // before the loop and not at the merged one.
                    Context e = PROBEER(walk(n.elseBody, c));
                    auto j = join(start, e);
                    if (!j)
                        return fout(sc_.error(n.line, "the {{else}} of {{range}} ends in " + Describe(e) +
                                                          ", the body in " + Describe(start)));
                    c = *j;
                    break;
                }
                case Node::Kind::call:
                    // A template is checked by itself from a fresh Context and must end in HTML
                    // text, so a call leaves c unchanged.
                    if (c.state != State::text)
                        return fout(sc_.error(n.line, "{{template \"" + n.name + "\"}} in " + Describe(c) +
                                                          ": templates may only be called in HTML text"));
                    break;
                case Node::Kind::break_:
                case Node::Kind::continue_:
                    // Both jump away from the middle of the body, so they must stand in exactly
                    // the context in which this pass began. The nodes after them are still
                    // followed as usual.
                    if (loops_.empty() || !(c == loops_.back()))
                        return fout(
                            sc_.error(n.line, std::string(n.kind == Node::Kind::break_ ? "{{break}}" : "{{continue}}") +
                                                  " in " + Describe(c) + ", not in the context of its {{range}}"));
                    break;
            }
        }
        return c;
    }

    // Each template starts from a fresh Context. One that ended inside a tag or script would upset
    // the text after the place where it is called.
    Leeg check(Tree& t) {
        Context end = PROBEER(walk(t.body, Context{}));
        if (end.state != State::text)
            return fout(
                sc_.error(t.line, "template \"" + t.name + "\" ends in " + Describe(end) + ", not in HTML text"));
        return {};
    }

  private:
    Scanner sc_;
    // The starting contexts of the ranges being walked, innermost last; empty outside a range.
    std::vector<Context> loops_;
};

}  // namespace

// Names a context for error messages. Most states return at once; scripts and event-handler
// attributes go on to the second switch, which adds the place in the JavaScript, as in: a script
// (in a comment).
std::string Describe(const Context& c) {
    std::string d;
    switch (c.state) {
        case State::text:
            return "HTML text";
        case State::rcdata:
            return "the text of <" + std::string(elementName(c.element)) + ">";
        case State::rawtext:
            return "the raw text of <" + std::string(elementName(c.element)) + ">";
        case State::style:
            return "a style element";
        case State::comment:
            return "an HTML comment";
        case State::declaration:
            return "a <!...> declaration";
        case State::tagName:
            return "a tag name";
        case State::tag:
        case State::attrName:
        case State::afterName:
            return c.endTag ? "an end tag" : "a tag";
        case State::beforeValue:
        case State::unquotedValue:
            return "an unquoted attribute value";
        case State::script:
            d = "a script";
            break;
        case State::attrValue:
            switch (c.attr) {
                case Attr::normal:
                    d = "an attribute value";
                    break;
                case Attr::url:
                case Attr::srcset:
                    d = c.url == UrlPart::start   ? "the start of a URL attribute"
                        : c.url == UrlPart::path  ? "the path of a URL attribute"
                        : c.url == UrlPart::query ? "the query of a URL attribute"
                                                  : "a URL attribute whose part depends on a branch";
                    break;
                case Attr::js:
                    d = "an event-handler attribute";
                    break;
                case Attr::style:
                    d = "a style attribute";
                    break;
                case Attr::unknown:
                    d = "the value of an attribute whose name depends on a branch";
                    break;
            }
            // Only for event handlers does the JavaScript state mean something.
            if (c.attr != Attr::js) return d;
            break;
    }
    switch (c.js) {
        case Js::code:
            break;
        case Js::dq:
            return d + " (in a \"string\")";
        case Js::sq:
            return d + " (in a 'string')";
        case Js::tmpl:
            return d + " (in a `template literal`)";
        case Js::lineComment:
        case Js::blockComment:
            return d + " (in a comment)";
        case Js::regex:
        case Js::regexClass:
            return d + " (in a regular expression)";
    }
    return d;
}

// Fills in the escaper of the actions in the tree. On an error the walk has stopped there, so
// actions further on have not been given one.
Leeg CheckContexts(Tree& tree) {
    return Checker(tree).check(tree);
}

}  // namespace orvanta::tmpl::detail
