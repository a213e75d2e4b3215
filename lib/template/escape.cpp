// The escapers that actions use at run time, chosen at parse time.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "template/internal.h"

namespace orvanta::tmpl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void percent(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

void unicodeEscape(std::string& out, unsigned c) {
    out += "\\u00";
    out += static_cast<char>(std::tolower(kHex[(c >> 4) & 15]));
    out += static_cast<char>(std::tolower(kHex[c & 15]));
}

// The three bytes of U+2028 or U+2029, which end a line in JavaScript.
bool lineSeparatorAt(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
           static_cast<unsigned char>(s[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '<':
            case '>':
            case '&':
            case '\'':
            case 0x7F:
                unicodeEscape(out, c);
                break;
            default:
                if (c < 0x20) {
                    unicodeEscape(out, c);
                } else if (lineSeparatorAt(s, i)) {
                    out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

namespace {

// Bytes of `word` (read from memory in little-endian order) equal to c have
// their top bit set; only the lowest set bit is exact, which is all the scan
// below reads.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kTops = 0x8080808080808080ULL;
std::uint64_t bytesEqual(std::uint64_t word, unsigned char c) {
    std::uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x & kTops;
}

// The replacement of each byte that HTML text and attributes may not hold as
// such; empty for every other byte.
constexpr std::array<std::string_view, 256> kHtmlReplacement = [] {
    std::array<std::string_view, 256> t{};
    t['&'] = "&amp;";
    t['\''] = "&#39;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['"'] = "&#34;";
    return t;
}();

// The first of & ' < > " in [p, end), or end. Eight bytes are tested at a
// time: most texts hold none of the five.
inline const char* nextHtmlSpecial(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            std::uint64_t hit =
                bytesEqual(w, '&') | bytesEqual(w, '\'') | bytesEqual(w, '<') | bytesEqual(w, '>') | bytesEqual(w, '"');
            if (hit != 0) return p + std::countr_zero(hit) / 8;
        }
    }
    while (p != end && kHtmlReplacement[static_cast<unsigned char>(*p)].empty()) ++p;
    return p;
}

}  // namespace

void AppendEscapedHtml(std::string& out, std::string_view s) {
    const char* end = s.data() + s.size();
    const char* run = s.data();
    // Appended by pointer and length: an append of two iterators takes the slower general replace.
    for (const char* p = nextHtmlSpecial(run, end); p != end; p = nextHtmlSpecial(run, end)) {
        out.append(run, static_cast<std::size_t>(p - run));
        out += kHtmlReplacement[static_cast<unsigned char>(*p)];
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

std::string EscapeHtml(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendEscapedHtml(out, s);
    return out;
}

void AppendQueryEscaped(std::string& out, std::string_view s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += ch;
        else
            percent(out, c);
    }
}

namespace detail {

// Keeps what may stand in a URL (existing %-escapes included) and
// percent-encodes the rest; "&" becomes "&amp;" because the URL sits in an
// attribute. Quotes, "<", ">" and parentheses are encoded, so the result can
// close neither the attribute nor anything around it. In a srcset the comma is
// encoded too, so a value cannot add a candidate of its own.
void AppendUrlNormalized(std::string& out, std::string_view s, bool srcset) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c)) {
            out += ch;
            continue;
        }
        if (srcset && c == ',') {
            percent(out, c);
            continue;
        }
        switch (c) {
            case '-':
            case '.':
            case '_':
            case '~':
            case '!':
            case '#':
            case '$':
            case '*':
            case '+':
            case ',':
            case '/':
            case ':':
            case ';':
            case '=':
            case '?':
            case '@':
            case '[':
            case ']':
            case '%':
                out += ch;
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                percent(out, c);
        }
    }
}

// A URL may start a URL attribute when it is relative or its scheme is http,
// https or mailto. Browsers skip leading spaces and controls and drop tabs and
// newlines anywhere, so the check does too. "//host" and "\\host" (another
// site without a scheme) are refused as well.
bool SafeUrlStart(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
    const std::size_t begin = i;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') {
            std::string scheme;
            for (char k : s.substr(begin, i - begin))
                if (k != '\t' && k != '\n' && k != '\r')
                    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(k)));
            return scheme == "http" || scheme == "https" || scheme == "mailto";
        }
        if (c == '?' || c == '#') return true;
        if (c == '/' || c == '\\') {
            if (i != begin) return true;
            for (std::size_t k = i + 1; k < s.size(); ++k) {
                if (s[k] == '\t' || s[k] == '\n' || s[k] == '\r') continue;
                return s[k] != '/' && s[k] != '\\';
            }
            return true;
        }
    }
    return true;
}

void AppendJson(std::string& out, const Value& v, int depth) {
    if (depth > 64) {
        out += "null";
        return;
    }
    char buf[64];
    switch (v.kind()) {
        case Value::Kind::null:
            out += "null";
            return;
        case Value::Kind::boolean:
            out += v.AsBool() ? "true" : "false";
            return;
        case Value::Kind::integer: {
            auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
            out.append(buf, r.ptr);
            return;
        }
        case Value::Kind::floating: {
            double d = v.AsFloat();
            if (!std::isfinite(d)) {
                out += "null";
                return;
            }
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, r.ptr);
            return;
        }
        case Value::Kind::text:
        case Value::Kind::html:
        case Value::Kind::url:
            appendJsonString(out, v.AsText());
            return;
        case Value::Kind::list: {
            out += '[';
            bool first = true;
            for (const Value& e : v.AsList()) {
                if (!first) out += ',';
                first = false;
                AppendJson(out, e, depth + 1);
            }
            out += ']';
            return;
        }
        case Value::Kind::map: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.AsMap()) {
                if (!first) out += ',';
                first = false;
                appendJsonString(out, k);
                out += ':';
                AppendJson(out, e, depth + 1);
            }
            out += '}';
            return;
        }
        case Value::Kind::record: {
            out += '{';
            const RecordType* t = v.recordType();
            if (t != nullptr) {
                bool first = true;
                for (const auto& [name, sym] : t->fieldNames()) {
                    if (!first) out += ',';
                    first = false;
                    appendJsonString(out, name);
                    out += ':';
                    bool found = false;
                    AppendJson(out, v.Field(sym, name, found), depth + 1);
                }
            }
            out += '}';
            return;
        }
    }
}

// Content of a JavaScript string literal: everything but letters, digits,
// space and , . - _ : @ and non-ASCII characters is written as \u00XX, so the
// value can close neither the string, the script element nor a template
// literal's ${...}.
void AppendJsString(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (isAlnum(c) || c == ' ' || c == ',' || c == '.' || c == '-' || c == '_' || c == ':' || c == '@') {
            out += static_cast<char>(c);
        } else if (c >= 0x80) {
            if (lineSeparatorAt(s, i)) {
                out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        } else {
            unicodeEscape(out, c);
        }
    }
}

namespace {

// Characters of a text, ready HTML or trusted URL (kind) for their place.
void writeText(std::string& out, std::string_view s, Value::Kind kind, Escaper e) {
    switch (e.mode) {
        case Escape::none:
            return;
        case Escape::html:
            if (kind == Value::Kind::html)
                out += s;
            else
                AppendEscapedHtml(out, s);
            return;
        case Escape::rcdata:
            AppendEscapedHtml(out, s);
            return;
        case Escape::urlStart:
            if (kind != Value::Kind::url && !SafeUrlStart(s)) {
                out += kUnsafeUrl;
                return;
            }
            AppendUrlNormalized(out, s, e.srcset);
            return;
        case Escape::urlPath:
            AppendUrlNormalized(out, s, e.srcset);
            return;
        case Escape::urlQuery:
            if (kind == Value::Kind::url)
                AppendUrlNormalized(out, s);
            else
                AppendQueryEscaped(out, s);
            return;
        case Escape::jsValue:
            if (!e.inAttribute) {
                appendJsonString(out, s);
            } else {
                std::string tmp;
                appendJsonString(tmp, s);
                AppendEscapedHtml(out, tmp);
            }
            return;
        case Escape::jsString:
        case Escape::jsTemplate:
            // The output holds none of & < > " ', so it is also safe in an attribute.
            AppendJsString(out, s);
            return;
    }
}

}  // namespace

void WriteEscapedText(std::string& out, std::string_view s, Escaper e) {
    writeText(out, s, Value::Kind::text, e);
}

bool WriteEscapedInteger(std::string& out, std::int64_t i, Escaper e) {
    // A whole number is digits after perhaps a minus sign, which no HTML or URL
    // place escapes or changes: written straight out.
    if (e.mode != Escape::html && e.mode != Escape::rcdata && e.mode != Escape::urlPath && e.mode != Escape::urlQuery)
        return false;
    char cijfers[24];
    const auto r = std::to_chars(cijfers, cijfers + sizeof cijfers, i);
    out.append(cijfers, r.ptr);
    return true;
}

void WriteEscaped(std::string& out, const Value& v, Escaper e) {
    if (v.IsTextual()) {
        writeText(out, v.AsText(), v.kind(), e);
        return;
    }
    if (e.mode == Escape::jsValue) {
        // A space keeps "x-{{.N}}" with N = -1 from reading as "x--1".
        if (v.IsNumber() && v.AsFloat() < 0) out += ' ';
        if (!e.inAttribute) {
            AppendJson(out, v);
            return;
        }
        std::string tmp;
        AppendJson(tmp, v);
        AppendEscapedHtml(out, tmp);
        return;
    }
    if (v.kind() == Value::Kind::integer && WriteEscapedInteger(out, v.AsInt(), e)) return;
    std::string tmp;
    v.AppendText(tmp);
    writeText(out, tmp, Value::Kind::text, e);
}

}  // namespace detail
}  // namespace orvanta::tmpl
