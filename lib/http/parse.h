// Parsers of outside input, free of any socket code: the request head, the
// chunked transfer coding, multipart bodies, cookies. Each is fuzzed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::http {

// Whether `a` and `b` are equal with ASCII letters folded: header names and tokens compare so,
// without a call into the locale per character.
inline bool EqualFoldAscii(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

struct RequestHead {
    std::string method;
    std::string target;
    int versionMinor = 1;
    Headers headers;
    // Body framing worked out from the headers.
    bool chunked = false;
    uint64_t contentLength = 0;  // when not chunked
    bool keepAlive = true;       // after this request, by version and "Connection"
    bool expectContinue = false;
};

// Where a request head ends: the offset just past the empty line, or nullopt
// while it is incomplete. Accepts CRLF and bare LF line ends.
std::optional<size_t> FindHeadEnd(std::string_view buffer);

// Parses a complete head (request line and header fields, up to and including
// the empty line). Refuses what could be read two ways: a bare CR, lines that
// mix CR LF and bare LF ends, obsolete line folding,
// white space before a colon, Content-Length beside Transfer-Encoding, codings
// other than a lone "chunked", and differing Content-Length values.
Uitkomst<RequestHead> ParseRequestHead(std::string_view head);

// Whether a Host header value is a host name, an IPv4 address or a bracketed
// IPv6 address, with an optional port (or empty). ParseRequestHead refuses any
// other: a Host that could carry a path, user or fragment never reaches a handler.
bool ValidHost(std::string_view host);

// Splits an origin-form target into escaped path and query. Fails on a target
// that is neither "/..." nor "http(s)://host/...".
struct SplitTarget {
    std::string rawPath;
    std::string rawQuery;
};
Uitkomst<SplitTarget> SplitRequestTarget(std::string_view target);

// Splits an escaped path ("/a/b%2Fc/") on "/" and then decodes each segment,
// so an encoded "/" stays inside its segment: {"a", "b/c", ""}. Nullopt on a bad escape.
std::optional<std::vector<std::string>> SplitPathSegments(std::string_view rawPath);

// Decodes the chunked transfer coding incrementally. Every line (size line,
// chunk end, trailer) must end in CR LF; a bare CR or LF is an error.
class ChunkedDecoder {
  public:
    // Consumes bytes from `in`; decoded data goes to `out`. Returns how many
    // bytes were consumed; stops at the end of the message (Done()) or an error.
    Uitkomst<size_t> Feed(std::string_view in, const std::function<void(std::string_view)>& out);
    bool Done() const { return state_ == State::done; }

  private:
    enum class State { size, sizeExt, sizeLf, data, dataCr, dataLf, trailer, trailerLf, done };
    State state_ = State::size;
    uint64_t remaining_ = 0;
    size_t lineBytes_ = 0;
    bool sizeDigits_ = false;
    bool trailerLineEmpty_ = true;
};

// A random-access source of body bytes.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to `n` bytes at `offset`; fewer only at the end; nullopt on a read error.
    virtual std::optional<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const = 0;
};

class StringSource : public ByteSource {
  public:
    explicit StringSource(std::string_view data) : data_(data) {}
    uint64_t Size() const override { return data_.size(); }
    std::optional<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const override;

  private:
    std::string_view data_;
};

struct MultipartPart {
    Headers headers;
    std::string name;                     // form-data name
    std::optional<std::string> fileName;  // present for file parts
    std::string contentType;
    uint64_t offset = 0;  // where the part's content starts in the source
    uint64_t length = 0;
};

struct MultipartLimits {
    size_t maxParts = 1000;
    size_t maxHeaderBytes = 16 * 1024;  // per part
};

// Splits a multipart body into parts without reading their contents into
// memory: each part is an offset and length within `source`.
Uitkomst<std::vector<MultipartPart>> ParseMultipart(const ByteSource& source, std::string_view boundary,
                                                    const MultipartLimits& limits = {});

// The cookies of a "Cookie" header value, in order ("a=1; b=\"2\"").
std::vector<std::pair<std::string, std::string>> ParseCookies(std::string_view header);

}  // namespace orvanta::http
