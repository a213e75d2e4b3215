/*
 * Turns stored content into an HTTP answer. ServeFile() opens a file and wraps it in a source that
 * owns the descriptor, then passes it to the shared-pointer form of ServeContent(). Both forms let
 * answerHead() settle status, headers and range first, and send a body only if it returns a range.
 * They differ in how the body leaves: one copies it through a buffer during the call, the other
 * hands the source to WriteFrom().
 */
#include "http/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "text/text.h"

namespace orvanta::http {
namespace {

struct Range {
    uint64_t start = 0, length = 0;
};

enum class RangeResult { none, one, unsatisfiable };

// Only a single "bytes=" range is honoured; a list of ranges gets the whole content.
RangeResult parseRange(std::string_view header, uint64_t size, Range& out) {
    // No header means no range, which the caller answers with the whole content.
    if (header.empty()) return RangeResult::none;
    if (!header.starts_with("bytes=")) return RangeResult::unsatisfiable;
    std::string_view spec = header.substr(6);
    if (spec.find(',') != std::string_view::npos) return RangeResult::none;
    while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeResult::unsatisfiable;
    auto number = [](std::string_view s, uint64_t& v) {
        // Nineteen digits always fit in 64 bits (the largest is 10^19 - 1, below 2^64), so the sum
        // below cannot overflow.
        if (s.empty() || s.size() > 19) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + uint64_t(c - '0');
        }
        return true;
    };
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    uint64_t x = 0, y = 0;
    if (a.empty()) {
        // The last y bytes.
        if (!number(b, y) || y == 0) return RangeResult::unsatisfiable;
        // Asking for more than there is gives everything; without the clamp, size - y would wrap.
        // For 2000 bytes, "bytes=-500" gives start 1500 and length 500.
        if (y > size) y = size;
        if (size == 0) return RangeResult::unsatisfiable;
        out = {size - y, y};
        return RangeResult::one;
    }
    if (!number(a, x)) return RangeResult::unsatisfiable;
    // This also turns away empty content, so size - 1 below cannot wrap.
    if (x >= size) return RangeResult::unsatisfiable;
    if (b.empty()) {
        y = size - 1;
    } else {
        if (!number(b, y) || y < x) return RangeResult::unsatisfiable;
        // An end past the content is cut to its last byte: "bytes=500-9999" of 2000 bytes gives y
        // = 1999, so start 500 and length 1500.
        if (y >= size) y = size - 1;
    }
    // Both ends are inclusive, hence the + 1; a range found here is at least one byte long.
    out = {x, y - x + 1};
    return RangeResult::one;
}

// Owns its descriptor: it may be read by the I/O side after the handler returned.
class FileSource : public ByteSource {
  public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    uint64_t Size() const override { return size_; }
    std::optional<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const override {
        return ReadFileAt(fd_, offset, buf, n);
    }

  private:
    int fd_;
    uint64_t size_;
};

}  // namespace

std::optional<size_t> ReadFileAt(int fd, uint64_t offset, char* buf, size_t n) {
    while (true) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads through
        // one descriptor do not disturb each other. At the end of the file it returns 0, which is
        // passed on as a count and not as an error.
        ssize_t k = ::pread(fd, buf, n, static_cast<off_t>(offset));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return std::nullopt;
        return size_t(k);
    }
}

std::string_view ContentTypeFor(std::string_view name) {
    // Keys must be lower case and include the dot, since they are compared with a lowered
    // extension. The returned views point at literals and stay valid.
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "text/xml; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".avif", "image/avif"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".gz", "application/gzip"},
        {".wasm", "application/wasm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".webmanifest", "application/manifest+json"},
        {".eml", "message/rfc822"},
        {".mp4", "video/mp4"},
        {".mp3", "audio/mpeg"},
    };
    const std::string_view base = text::BaseName(name);
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // From the last dot on: "x.tar.gz" is looked up as ".gz".
    std::string ext(base.substr(dot));
    // The unsigned char matters: tolower is undefined for the negative values a plain char may
    // hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [e, t] : kTypes)
        if (e == ext) return t;
    return "application/octet-stream";
}

namespace {

// Sets the headers and status of an answer with content of `size` bytes;
// returns the range to send, or nothing when no body follows.
std::optional<Range> answerHead(ResponseWriter& w, const Request& r, uint64_t size, std::string_view name,
                                std::chrono::system_clock::time_point modified, std::string_view contentType) {
    using namespace std::chrono;
    bool hasTime = modified.time_since_epoch().count() != 0;
    // HTTP dates carry whole seconds. Unless the fraction is dropped, content changed at 10.5 s
    // would look newer than the 10 s the client was given and never match.
    auto seconds = time_point_cast<std::chrono::seconds>(modified);
    bool getOrHead = r.method == "GET" || r.method == "HEAD";
    if (hasTime) w.Header().Set("Last-Modified", FormatHttpDate(seconds));

    // If-None-Match takes precedence over If-Modified-Since in HTTP, so its presence rules out a
    // 304 by date.
    if (hasTime && getOrHead && !r.headers.Has("If-None-Match")) {
        if (auto since = ParseHttpDate(r.headers.Get("If-Modified-Since")); since && seconds <= *since) {
            // The handler may have set these before the call; a 304 has no body for them to
            // describe.
            w.Header().Del("Content-Type");
            w.Header().Del("Content-Length");
            w.WriteHeader(304);
            return std::nullopt;
        }
    }
    w.Header().Set("Content-Type", contentType.empty() ? ContentTypeFor(name) : contentType);
    w.Header().Set("Accept-Ranges", "bytes");

    Range range{0, size};
    int status = 200;
    // Only GET is cut to a range; HEAD reports the full length with status 200.
    std::string_view rangeHeader = r.method == "GET" ? r.headers.Get("Range") : std::string_view();
    // A range applies only while the content is still the one If-Range names.
    if (!rangeHeader.empty() && r.headers.Has("If-Range")) {
        auto ifRange = ParseHttpDate(r.headers.Get("If-Range"));
        // The date must match exactly. An entity tag does not parse as a date, so it also drops
        // the range and the client gets the whole content.
        if (!hasTime || !ifRange || *ifRange != seconds) rangeHeader = {};
    }
    switch (parseRange(rangeHeader, size, range)) {
        case RangeResult::none:
            range = {0, size};
            break;
        case RangeResult::one:
            status = 206;
            // The last position is inclusive: start 500 and length 1500 of 2000 bytes give "bytes
            // 500-1999/2000". The length is never 0 here, so the subtraction cannot wrap.
            w.Header().Set("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                std::to_string(range.start + range.length - 1) + "/" +
                                                std::to_string(size));
            break;
        case RangeResult::unsatisfiable:
            // The star stands for no range; the size tells the client what it could ask for.
            w.Header().Set("Content-Range", "bytes */" + std::to_string(size));
            Error(w, "invalid range: failed to overlap", 416);
            return std::nullopt;
    }
    // Must be set before WriteHeader(), and counts the bytes of the range, not of the whole
    // content.
    w.Header().Set("Content-Length", std::to_string(range.length));
    w.WriteHeader(status);
    if (r.method == "HEAD") return std::nullopt;
    return range;
}

}  // namespace

void ServeContent(ResponseWriter& w, const Request& r, const ByteSource& content, std::string_view name,
                  std::chrono::system_clock::time_point modified, std::string_view contentType) {
    auto range = answerHead(w, r, content.Size(), name, modified, contentType);
    if (!range) return;
    // Small content gets a buffer of its own size. With length 0 the buffer is empty and the loop
    // never runs.
    std::string buf(std::min<uint64_t>(range->length, 64 * 1024), '\0');
    uint64_t pos = range->start, left = range->length;
    while (left > 0) {
        // Capped by what is left, so nothing past the range goes out: 150000 bytes are read as
        // 65536, 65536 and 18928.
        auto n = content.ReadAt(pos, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
        if (!n || *n == 0) return;  // the length was promised: the connection closes short of it
        if (!w.Write(std::string_view(buf.data(), *n))) return;
        pos += *n;
        left -= *n;
    }
}

void ServeContent(ResponseWriter& w, const Request& r, std::shared_ptr<const ByteSource> content, std::string_view name,
                  std::chrono::system_clock::time_point modified, std::string_view contentType) {
    // Needs the source for its size, so it comes before the move into WriteFrom().
    auto range = answerHead(w, r, content->Size(), name, modified, contentType);
    // A short read closes the connection short of the promised length.
    if (range && range->length > 0) w.WriteFrom(std::move(content), range->start, range->length);
}

void ServeFile(ResponseWriter& w, const Request& r, const std::string& path, std::string_view contentType) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Every failure to open, lack of permission included, answers 404.
    if (fd < 0) {
        NotFound(w);
        return;
    }
    struct stat st {};
    // Opening a folder read-only succeeds, so it has to be caught here. No FileSource owns the
    // descriptor yet, which is why this branch closes it by hand.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        NotFound(w);
        return;
    }
    // From here the source closes the descriptor, once its last holder lets go. The size is the
    // one fstat saw; a file that shrinks later reads short.
    auto src = std::make_shared<const FileSource>(fd, uint64_t(st.st_size));
    // A file time of 0 counts as no date in answerHead().
    auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    ServeContent(w, r, std::move(src), path, modified, contentType);
}

}  // namespace orvanta::http
