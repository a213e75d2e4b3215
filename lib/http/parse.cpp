/*
 * Turns the raw bytes of a request into checked values: the head, the target, path segments, a
 * chunked body, multipart parts and cookies. A head has to be cut at the offset FindHeadEnd gives
 * before ParseRequestHead takes it, because bytes after the blank line are an error there. The
 * target it yields is still raw; SplitRequestTarget separates path from query, and
 * SplitPathSegments decodes the path piece by piece. The chunk decoder carries its state from one
 * Feed to the next, so input may be cut at any byte. Multipart parsing reads a ByteSource through
 * a sliding window and returns offsets and lengths, so file contents are not held in memory.
 */
#include "http/parse.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

namespace orvanta::http {
namespace {

// Takes an unsigned char so that bytes from 0x80 up stay positive and fall outside the letter
// range.
bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds "A" to "a", so one range test covers both cases.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr also matches the terminating zero of its list, so a NUL byte has to be excluded
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(c); });
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits a comma list and tests each element, case-insensitively.
bool listHas(std::string_view list, std::string_view word) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        // The whole element must match: "close" is found in "Upgrade, Close" but not in "closed".
        // When there is no comma, substr(0, npos) takes the rest of the list.
        if (EqualFoldAscii(trimOws(list.substr(0, comma)), word)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Gives every rejection of malformed input the kind ongeldig, the same kind as kBodyErrorKind,
// which sets it apart from a failed read of the source.
std::unexpected<Fout> bad(std::string text) {
    return fout(std::move(text), FoutSoort::ongeldig);
}

// An empty string is not a number, so callers may pass the result straight to std::stoi once they
// have also limited the length.
bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIPv4(std::string_view s) {
    int parts = 0;
    while (true) {
        size_t dot = s.find('.');
        std::string_view part = s.substr(0, dot);
        // The order matters: the digit and length tests keep std::stoi from throwing on text or on
        // a number that is out of range.
        if (!isDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool isHostName(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

}  // namespace

// Accepts a name, an IPv4 address or a bracketed IPv6 address, each with an optional port. Once
// the name or address is checked, `host` holds only what follows it, so both branches share the
// port check below.
bool ValidHost(std::string_view host) {
    if (host.empty()) return true;  // allowed when the target names no authority
    if (host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        // For "[::1]:80" the bracket closes at index 4, so this is "::1" and ":80" is left for the
        // port check. Only the characters and the length are tested here, not the grouping of the
        // address.
        std::string_view v6 = host.substr(1, close - 1);
        if (v6.size() < 2 || v6.size() > 45 || !std::all_of(v6.begin(), v6.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return false;
        host.remove_prefix(close + 1);
    } else {
        size_t colon = host.find(':');
        std::string_view name = host.substr(0, colon);
        host = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
        if (!isHostName(name) && !isIPv4(name)) return false;
    }
    if (host.empty()) return true;
    if (host.front() != ':') return false;
    host.remove_prefix(1);
    // A colon without digits is refused. Five digits at most keep std::stoi in range, and the
    // comparison then refuses values such as 70000.
    return isDigits(host) && host.size() <= 5 && std::stoi(std::string(host)) <= 65535;
}

// Returns the offset just past the blank line that ends the head, or nothing while more bytes are
// needed. For "A\r\n\r\n" the first LF is at 2, CR LF follows at 3 and 4, and the result is 5.
// Both line end styles are accepted here; ParseRequestHead refuses a mixture.
std::optional<size_t> FindHeadEnd(std::string_view buf) {
    for (size_t i = buf.find('\n'); i != std::string_view::npos; i = buf.find('\n', i + 1)) {
        if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    }
    return std::nullopt;
}

// Expects exactly one head, blank line included. The checks are strict because a request that two
// servers read differently can be cut into different messages by each of them.
Uitkomst<RequestHead> ParseRequestHead(std::string_view head) {
    RequestHead out;
    // Lines end all in CR LF or all in a bare LF. A bare CR, or a head that
    // mixes the two, could be split into other lines by a front proxy.
    size_t crlf = 0, lf = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return bad("bare CR in the request head");
        // The increment applies to whichever counter the conditional selects, so each LF is
        // counted once.
        if (head[i] == '\n') ++(i > 0 && head[i - 1] == '\r' ? crlf : lf);
    }
    if (crlf > 0 && lf > 0) return bad("mixed line ends in the request head");
    // Takes one line off the front of `head` and strips its line end. It returns false when no LF
    // is left, which means that the head was cut short.
    auto nextLine = [&](std::string_view& line) -> bool {
        size_t eol = head.find('\n');
        if (eol == std::string_view::npos) return false;
        line = head.substr(0, eol);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        head.remove_prefix(eol + 1);
        return true;
    };
    std::string_view line;
    // Tolerate empty lines before the request line, as clients may send a stray CRLF after a body.
    do {
        if (!nextLine(line)) return bad("incomplete request head");
    } while (line.empty() && !head.empty());

    size_t sp1 = line.find(' ');
    // Without a first space the search is skipped, since npos + 1 would wrap to 0 and start again
    // at the beginning.
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so a target with an unescaped space is refused rather than
    // guessed at.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return bad("malformed request line");
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (!isToken(method)) return bad("malformed method");
    if (target.empty()) return bad("empty request target");
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return bad("malformed request target");
    if (version == "HTTP/1.1")
        out.versionMinor = 1;
    else if (version == "HTTP/1.0")
        out.versionMinor = 0;
    else
        return bad("unsupported HTTP version");
    out.method = method;
    out.target = target;

    while (true) {
        if (!nextLine(line)) return bad("incomplete request head");
        if (line.empty()) break;
        // A line that starts with a blank would continue the previous value in the old folding
        // syntax; it is refused so that no value spans lines.
        if (line.front() == ' ' || line.front() == '\t') return bad("folded header line");
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return bad("header line without colon");
        std::string_view name = line.substr(0, colon);
        // The token check also refuses a blank before the colon, as in "Content-Length : 5", which
        // another parser might read as a different name.
        if (!isToken(name)) return bad("malformed header name");
        std::string_view value = trimOws(line.substr(colon + 1));
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7f) return bad("control character in header value");
        out.headers.Add(name, value);
    }
    // The caller must pass body bytes separately; anything after the blank line means that the
    // head was cut in the wrong place.
    if (!head.empty()) return bad("bytes after the request head");

    auto te = out.headers.GetAll("Transfer-Encoding");
    auto cl = out.headers.GetAll("Content-Length");
    if (!te.empty()) {
        // Either field alone fixes where the body ends. With both present, two servers could
        // choose differently and disagree about where the next request starts.
        if (!cl.empty()) return bad("both Transfer-Encoding and Content-Length");
        if (out.versionMinor == 0) return bad("Transfer-Encoding in HTTP/1.0");
        if (te.size() != 1 || !EqualFoldAscii(trimOws(te[0]), "chunked")) return bad("unsupported transfer coding");
        out.chunked = true;
    } else if (!cl.empty()) {
        std::string_view first = cl[0];
        // Repeated fields are accepted only when their text is identical: "5" and "5" pass, "5"
        // and "05" do not.
        for (auto v : cl)
            if (v != first) return bad("conflicting Content-Length");
        // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
        // cannot overflow. A joined list such as "5, 5" fails the digit test.
        if (first.empty() || first.size() > 19) return bad("malformed Content-Length");
        uint64_t n = 0;
        for (char c : first) {
            if (c < '0' || c > '9') return bad("malformed Content-Length");
            n = n * 10 + uint64_t(c - '0');
        }
        out.contentLength = n;
    }
    if (out.headers.GetAll("Host").size() > 1) return bad("more than one Host");
    if (out.versionMinor == 1 && !out.headers.Has("Host")) return bad("missing Host");
    // An HTTP/1.0 request without Host reaches this check with an empty value, which ValidHost
    // accepts.
    if (!ValidHost(out.headers.Get("Host"))) return bad("malformed Host");

    std::string_view conn = out.headers.Get("Connection");
    // HTTP/1.1 connections stay open unless "close" is asked for; HTTP/1.0 connections close
    // unless "keep-alive" is asked for.
    out.keepAlive = out.versionMinor == 1 ? !listHas(conn, "close") : listHas(conn, "keep-alive");
    out.expectContinue = out.versionMinor == 1 && EqualFoldAscii(out.headers.Get("Expect"), "100-continue");
    return out;
}

Uitkomst<SplitTarget> SplitRequestTarget(std::string_view target) {
    if (target.starts_with("http://") || target.starts_with("https://")) {
        size_t hostStart = target.find("//") + 2;
        size_t slash = target.find_first_of("/?", hostStart);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        if (target.front() == '?') return bad("malformed request target");
    }
    if (target.empty() || target.front() != '/') return bad("malformed request target");
    SplitTarget out;
    size_t q = target.find('?');
    out.rawPath = target.substr(0, q);
    if (q != std::string_view::npos) out.rawQuery = target.substr(q + 1);
    // A fragment is not part of the query, so "x=1#top" becomes "x=1".
    if (size_t hash = out.rawQuery.find('#'); hash != std::string::npos) out.rawQuery.resize(hash);
    return out;
}

// Splits before decoding, so an encoded slash stays inside its segment: "/a%2Fb/c" gives "a/b" and
// "c". Empty segments are kept: "/" gives one empty segment and "/a/" gives "a" and an empty one.
// One bad escape fails the whole path.
std::optional<std::vector<std::string>> SplitPathSegments(std::string_view rawPath) {
    std::vector<std::string> out;
    std::string_view rest = rawPath.empty() ? rawPath : rawPath.substr(1);
    while (true) {
        size_t slash = rest.find('/');
        auto seg = PercentDecode(rest.substr(0, slash), false);
        if (!seg) return std::nullopt;
        out.push_back(std::move(*seg));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

// Decodes as much of `in` as it can and returns the number of bytes consumed. Bytes past that
// count lie behind the end of the body and remain the caller's. `out` receives views into `in`,
// valid only as long as that buffer, and may already have been called when a later byte gives an
// error.
Uitkomst<size_t> ChunkedDecoder::Feed(std::string_view in, const std::function<void(std::string_view)>& out) {
    constexpr size_t kMaxLine = 4096;
    size_t i = 0;
    while (i < in.size() && state_ != State::done) {
        char c = in[i];
        switch (state_) {
            case State::size:
                if (std::isxdigit(static_cast<unsigned char>(c))) {
                    // If the top eight bits are clear, multiplying by 16 and adding a digit cannot
                    // overflow 64 bits.
                    if (remaining_ >> 56) return bad("chunk size too large");
                    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
                    // The size is built digit by digit across calls: "1a" gives 1, then 1 * 16 +
                    // 10 = 26. It starts from zero for a later chunk because the data state has
                    // counted it down.
                    remaining_ = remaining_ * 16 + uint64_t(d);
                    sizeDigits_ = true;
                    ++i;
                } else if (!sizeDigits_) {
                    return bad("malformed chunk size");
                } else if (c == ';' || c == ' ' || c == '\t') {
                    // The character is not consumed here, so sizeExt sees it again and counts it
                    // towards the line limit.
                    state_ = State::sizeExt;
                    lineBytes_ = 0;
                } else if (c == '\r') {
                    state_ = State::sizeLf;
                    ++i;
                } else {
                    return bad("malformed chunk size");
                }
                break;
            case State::sizeExt:
                if (c == '\r') {
                    state_ = State::sizeLf;
                    ++i;
                    break;
                }
                if (c == '\n') return bad("bare LF in a chunk extension");
                if (++lineBytes_ > kMaxLine) return bad("chunk extension too long");
                ++i;
                break;
            case State::sizeLf:
                if (c != '\n') return bad("malformed chunk line");
                ++i;
                sizeDigits_ = false;
                // A chunk of size zero is the last one, and only the trailer follows it.
                if (remaining_ == 0) {
                    state_ = State::trailer;
                    lineBytes_ = 0;
                    trailerLineEmpty_ = true;
                } else {
                    state_ = State::data;
                }
                break;
            case State::data: {
                size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size() - i));
                // Passes on whatever part of the chunk is in this buffer; the rest comes with a
                // later Feed while `remaining_` keeps the count.
                out(in.substr(i, n));
                i += n;
                remaining_ -= n;
                if (remaining_ == 0) state_ = State::dataCr;
                break;
            }
            case State::dataCr:
                if (c != '\r') return bad("missing CR LF after chunk");
                state_ = State::dataLf;
                ++i;
                break;
            case State::dataLf:
                if (c != '\n') return bad("missing line end after chunk");
                ++i;
                state_ = State::size;
                break;
            case State::trailer:
                if (c == '\r') {
                    state_ = State::trailerLf;
                } else if (c == '\n') {
                    return bad("bare LF in the trailer");
                } else {
                    trailerLineEmpty_ = false;
                    // The counter is reset on entering the trailer but not between its lines, so
                    // the limit covers the trailer as a whole. The trailer's text is checked for
                    // line ends and discarded.
                    if (++lineBytes_ > kMaxLine) return bad("trailer too long");
                }
                ++i;
                break;
            case State::trailerLf:
                if (c != '\n') return bad("malformed trailer");
                ++i;
                // An empty line ends the body: after "0\r\n", a direct "\r\n" finishes it, while a
                // trailer field first needs its own line end and then the empty line.
                if (trailerLineEmpty_) {
                    state_ = State::done;
                } else {
                    trailerLineEmpty_ = true;
                    state_ = State::trailer;
                }
                break;
            case State::done:
                break;
        }
    }
    return i;
}

std::optional<size_t> StringSource::ReadAt(uint64_t offset, char* buf, size_t n) const {
    // Reading at or past the end is not an error but gives 0. The test also keeps the subtraction
    // below from wrapping.
    if (offset >= data_.size()) return 0;
    size_t k = std::min<size_t>(n, data_.size() - size_t(offset));
    std::memcpy(buf, data_.data() + offset, k);
    return k;
}

namespace {

// Finds `needle` in the source from `from`, reading windows that overlap by the needle's length.
class Scanner {
  public:
    explicit Scanner(const ByteSource& src) : src_(src) {}

    // Returns the absolute offset of the first match, or an empty optional when there is none; an
    // error means that the source could not be read. Each call overwrites `window_`.
    Uitkomst<std::optional<uint64_t>> Find(std::string_view needle, uint64_t from) {
        constexpr size_t kWindow = 64 * 1024;
        uint64_t size = src_.Size();
        std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
        // The first test guards the subtraction in the second, which would wrap if `from` lay past
        // the end.
        while (from < size && size - from >= needle.size()) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow + needle.size(), size - from));
            PROBEER(load(from, want));
            auto it = std::search(window_.begin(), window_.end(), searcher);
            if (it != window_.end()) return std::optional<uint64_t>(from + uint64_t(it - window_.begin()));
            if (from + want >= size) break;
            // Steps back by one byte less than the needle, so a match across two windows is still
            // found. With a needle of 10 bytes a full window is 65546 bytes, the step is 65537 and
            // the last 9 bytes are read again.
            from += want - needle.size() + 1;
        }
        return std::optional<uint64_t>();
    }

    // Reads exactly `n` bytes at `offset` (fewer only at the end of the source).
    Uitkomst<std::string> Read(uint64_t offset, size_t n) {
        PROBEER(load(offset, n));
        // Returns a copy, so the result stays valid when a later Find or Read refills the window.
        return window_;
    }

  private:
    // ReadAt may deliver less than was asked, so this repeats until `n` bytes are in or the source
    // ends.
    Leeg load(uint64_t offset, size_t n) {
        window_.resize(n);
        size_t got = 0;
        while (got < n) {
            auto k = src_.ReadAt(offset + got, window_.data() + got, n - got);
            if (!k) return fout("reading the body failed", FoutSoort::algemeen);
            if (*k == 0) break;
            got += *k;
        }
        // Cuts the window to what was read, so callers see a short read by its size instead of
        // finding padding zeros.
        window_.resize(got);
        return {};
    }

    const ByteSource& src_;
    std::string window_;
};

// The value of a parameter of a Content-Disposition header (quoted or token).
void dispositionParams(std::string_view value, MultipartPart& part) {
    // A disposition has the same shape as a media type with parameters, so that parser is reused.
    // If it fails, the part's name and file name stay empty.
    auto mt = ParseMediaType(value);
    if (!mt) return;
    if (auto it = mt->params.find("name"); it != mt->params.end()) part.name = it->second;
    if (auto it = mt->params.find("filename"); it != mt->params.end()) part.fileName = it->second;
}

}  // namespace

// Finds the parts in order and records where their contents lie in `source`. At the top of each
// round `pos` stands just past a boundary. The result is returned only once the closing "--" is
// seen; a body that stops earlier is an error, even if some parts were complete.
Uitkomst<std::vector<MultipartPart>> ParseMultipart(const ByteSource& source, std::string_view boundary,
                                                    const MultipartLimits& limits) {
    if (boundary.empty() || boundary.size() > 200) return bad("multipart: bad boundary");
    // The line end before a boundary belongs to the delimiter, so it is not counted as content of
    // the part before it.
    std::string delimiter = "\r\n--" + std::string(boundary);
    Scanner scan(source);
    uint64_t size = source.Size();

    // The first boundary may open the body directly or follow a preamble.
    uint64_t pos;
    // At the very start of the body no line end precedes the boundary, so it is compared without
    // the first two bytes. For boundary "x" the delimiter has 5 bytes and the opening "--x" has 3.
    std::string opening = PROBEER(scan.Read(0, delimiter.size() - 2));
    if (opening == std::string_view(delimiter).substr(2)) {
        pos = delimiter.size() - 2;
    } else {
        auto at = PROBEER(scan.Find(delimiter, 0));
        if (!at) return bad("multipart: no boundary");
        pos = *at + delimiter.size();
    }

    std::vector<MultipartPart> parts;
    while (true) {
        // After a boundary: "--" ends the body; otherwise padding and a line end.
        std::string after = PROBEER(scan.Read(pos, 2));
        if (after == "--") return parts;
        std::string pad = PROBEER(scan.Read(pos, 256));
        size_t k = 0;
        while (k < pad.size() && (pad[k] == ' ' || pad[k] == '\t')) ++k;
        if (k < pad.size() && pad[k] == '\r') ++k;
        if (k >= pad.size() || pad[k] != '\n') return bad("multipart: malformed boundary line");
        pos += k + 1;

        // Checked after the closing "--", so a form with exactly `maxParts` parts still passes.
        if (parts.size() >= limits.maxParts) return bad("multipart: too many parts");
        std::string headBytes = PROBEER(scan.Read(pos, limits.maxHeaderBytes));
        MultipartPart part;
        size_t headLen;
        // A part without headers starts with its blank line. FindHeadEnd needs an LF before the
        // blank line, so it would miss this one and take content for headers.
        if (headBytes.starts_with("\r\n")) {
            headLen = 2;
        } else if (headBytes.starts_with("\n")) {
            headLen = 1;
        } else {
            auto end = FindHeadEnd(headBytes);
            if (!end) return bad("multipart: part header too long or unfinished");
            headLen = *end;
            std::string_view hs(headBytes.data(), headLen);
            while (!hs.empty()) {
                size_t lf = hs.find('\n');
                std::string_view line = hs.substr(0, lf);
                // The slice ends in an LF, as FindHeadEnd guarantees, so `lf` is valid here; the
                // blank line ends the loop.
                hs.remove_prefix(lf + 1);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line.empty()) break;
                size_t colon = line.find(':');
                if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
                    return bad("multipart: malformed part header");
                part.headers.Add(line.substr(0, colon), trimOws(line.substr(colon + 1)));
            }
        }
        pos += headLen;
        std::string_view cd = part.headers.Get("Content-Disposition");
        if (!cd.empty()) dispositionParams(cd, part);
        part.contentType = part.headers.Get("Content-Type");

        // A delimiter counts only when "--", or padding and a line end, follows it;
        // "--boundaryX" inside a file is content.
        std::optional<uint64_t> next;
        for (uint64_t from = pos;;) {
            next = PROBEER(scan.Find(delimiter, from));
            if (!next) return bad("multipart: unexpected end of body");
            auto tailRead = scan.Read(*next + delimiter.size(), 64);
            if (!tailRead) return fout(tailRead.error());
            const std::string& tail = *tailRead;
            size_t t = 0;
            if (tail.starts_with("--")) break;
            while (t < tail.size() && (tail[t] == ' ' || tail[t] == '\t')) ++t;
            if (t < tail.size() && (tail[t] == '\r' || tail[t] == '\n')) break;
            // Resumes one byte after the false match. With boundary "x", the text "\r\n--xy" in a
            // file is passed over this way.
            from = *next + 1;
        }
        part.offset = pos;
        // The length stops before the delimiter's own CR LF, so an empty file gives 0.
        part.length = *next - pos;
        parts.push_back(std::move(part));
        pos = *next + delimiter.size();
        if (pos > size) return bad("multipart: unexpected end of body");
    }
}

// Returns cookies in the order sent, duplicates included. A malformed item is skipped on its own
// and does not spoil the others: "a=1; b; c=2" gives "a" and "c".
std::vector<std::pair<std::string, std::string>> ParseCookies(std::string_view header) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!header.empty()) {
        size_t semi = header.find(';');
        std::string_view item = trimOws(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        // Only the first "=" separates, so "t=ab==" keeps the value "ab==".
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = trimOws(item.substr(0, eq)), value = trimOws(item.substr(eq + 1));
        if (!isToken(name)) continue;
        // The size test keeps a single quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        bool ok = std::all_of(value.begin(), value.end(), [](unsigned char c) {
            return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
        });
        if (!ok) continue;
        out.emplace_back(name, value);
    }
    return out;
}

}  // namespace orvanta::http
