/*
 * Holds the data side of the HTTP layer: header and query lists, percent coding, stored bodies,
 * the request with its form parsing, and small response helpers. Body bytes sit in a BodyData, in
 * memory or in a temporary file, and BodyReader reads ranges of it, so parsing a form leaves
 * uploaded files where they are. Request::ParseForm ties this together: it picks a parser by
 * Content-Type, fills a Form and keeps the outcome until SetBody replaces the body. Header names
 * compare without case, query and form names exactly.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "http/body.h"
#include "http/http.h"
#include "http/parse.h"
#include "text/codepage.h"
#include "text/text.h"

namespace orvanta::http {
namespace {

// Gives -1 for anything but a hex digit; PercentDecode relies on that to refuse a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// ---- Headers and Values ----

std::string_view Headers::Get(std::string_view name) const {
    // The first field with the name wins. A missing field and an empty one both give an empty
    // view; Has tells them apart.
    for (const auto& [k, v] : fields_)
        if (EqualFoldAscii(k, name)) return v;
    return {};
}

std::vector<std::string_view> Headers::GetAll(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : fields_)
        if (EqualFoldAscii(k, name)) out.emplace_back(v);
    return out;
}

bool Headers::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFoldAscii(f.first, name); });
}

// The old fields go before the new one is added, so value must not be a view into a field of the
// same name. The new field lands at the end of the list.
void Headers::Set(std::string_view name, std::string_view value) {
    Del(name);
    Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
    fields_.emplace_back(name, value);
}

void Headers::Del(std::string_view name) {
    std::erase_if(fields_, [&](const auto& f) { return EqualFoldAscii(f.first, name); });
}

std::string_view Values::Get(std::string_view name) const {
    for (const auto& [k, v] : pairs_)
        if (k == name) return v;
    return {};
}

std::vector<std::string_view> Values::GetAll(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : pairs_)
        if (k == name) out.emplace_back(v);
    return out;
}

bool Values::Has(std::string_view name) const {
    return std::any_of(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == name; });
}

void Values::Set(std::string_view name, std::string value) {
    std::erase_if(pairs_, [&](const auto& p) { return p.first == name; });
    pairs_.emplace_back(std::string(name), std::move(value));
}

std::string Values::Encode() const {
    std::string out;
    for (const auto& [k, v] : pairs_) {
        // Each pair adds at least its '=', so out is empty only before the first pair.
        if (!out.empty()) out += '&';
        out += QueryEscape(k);
        out += '=';
        out += QueryEscape(v);
    }
    return out;
}

// A malformed escape fails the whole text: "a%2" and "%zz" give nullopt. "%41+b" gives "A b" in
// query form and "A+b" otherwise.
std::optional<std::string> PercentDecode(std::string_view text, bool queryForm) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: for "%41" at i = 0 the last one is at index 2,
            // below the size of 3.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && queryForm) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Splits before it decodes, so an escaped "%26" or "%3D" stays part of a key or value. Bad items
// are dropped one by one and the rest kept: "a=1&b;c&d=%zz&e" gives a = "1" and e = "".
Values ParseQuery(std::string_view raw) {
    Values out;
    while (!raw.empty()) {
        size_t amp = raw.find('&');
        std::string_view item = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (item.empty() || item.find(';') != std::string_view::npos) continue;
        size_t eq = item.find('=');
        auto key = PercentDecode(item.substr(0, eq), true);
        auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1), true);
        if (!key || !value) continue;
        out.Add(text::AsUtf8(*key), text::AsUtf8(*value));
    }
    return out;
}

namespace {
// The listed punctuation stays plain only in a path segment, but '/' is escaped in both modes, so
// a value can't add a segment. "a b/c" becomes "a+b%2Fc" for a query and "a%20b%2Fc" for a path.
std::string escape(std::string_view text, bool query) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
                     (!query && (c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
                                 c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@'));
        if (plain) {
            out += static_cast<char>(c);
        } else if (query && c == ' ') {
            // A literal '+' isn't plain in query mode and becomes "%2B", so PercentDecode can tell
            // it from a space.
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
}  // namespace

std::string QueryEscape(std::string_view text) {
    return escape(text, true);
}
std::string PathEscape(std::string_view segment) {
    return escape(segment, false);
}

// ---- Bodies ----

std::shared_ptr<BodyData> BodyData::Memory(std::string bytes) {
    std::shared_ptr<BodyData> b(new BodyData());
    // Must come before the move, after which the size of bytes is unspecified.
    b->size_ = bytes.size();
    b->memory_ = std::move(bytes);
    return b;
}

// A descriptor of 0 or more marks the body as file-backed; ReadAt and Append look at fd_ to choose
// between file and memory.
Uitkomst<std::shared_ptr<BodyData>> BodyData::TempFile(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without O_TMPFILE: a named file, unlinked at once.
        std::string name = dir + "/body-XXXXXX";
        // mkostemp writes the chosen name over the X characters, and the unlink below needs that
        // name.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fout(std::string("temporary body file: ") + std::strerror(errno));
        ::unlink(name.c_str());
    }
    std::shared_ptr<BodyData> b(new BodyData());
    b->fd_ = fd;
    return b;
}

BodyData::~BodyData() {
    if (fd_ >= 0) ::close(fd_);
}

// An offset at or past the end gives 0, a failed read nullopt. With size_ 10, offset 8 and n 4 it
// reads 2 bytes. pread leaves the descriptor's own position alone, so reads don't shift where
// Append writes next.
std::optional<size_t> BodyData::ReadAt(uint64_t offset, char* buf, size_t n) const {
    if (offset >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (fd_ < 0) {
        std::memcpy(buf, memory_.data() + offset, n);
        return n;
    }
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::pread(fd_, buf + got, n - got, static_cast<off_t>(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return std::nullopt;
        // The file holds less than size_ says; the caller gets the bytes read so far.
        if (k == 0) break;
        got += size_t(k);
    }
    return got;
}

// A write may take only part of the bytes, so size_ grows by what each one took and still matches
// the file after a failure.
Leeg BodyData::Append(std::string_view bytes) {
    if (fd_ < 0) {
        memory_.append(bytes);
        size_ += bytes.size();
        return {};
    }
    while (!bytes.empty()) {
        ssize_t k = ::write(fd_, bytes.data(), bytes.size());
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return fout(std::string("spooling the body: ") + std::strerror(errno));
        bytes.remove_prefix(size_t(k));
        size_ += uint64_t(k);
    }
    return {};
}

// Reads inside the window of length_ bytes that starts at offset_ in the body. The end and a
// failed read both give 0; failed_ sets them apart, and a failure leaves pos_ where it was.
size_t BodyReader::Read(char* buf, size_t n) {
    if (!data_ || pos_ >= length_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, length_ - pos_));
    auto k = data_->ReadAt(offset_ + pos_, buf, n);
    if (!k) {
        failed_ = true;
        return 0;
    }
    pos_ += *k;
    return *k;
}

std::optional<std::string> FormFile::ReadAll(uint64_t max) const {
    // Checked before the allocation, so a file above max costs no memory.
    if (size > max) return std::nullopt;
    std::string content(size, '\0');
    BodyReader bron = Open();
    size_t got = 0;
    // A read may give fewer bytes than asked for; 0 is the end or a failure.
    while (got < content.size()) {
        size_t n = bron.Read(content.data() + got, content.size() - got);
        if (n == 0) break;
        got += n;
    }
    if (bron.Failed() || got != content.size()) return std::nullopt;
    return content;
}

// Gives the first file of the field. The pointer reaches into files, so it is good only while the
// form lives and that list stays unchanged.
const FormFile* Form::File(std::string_view field) const {
    for (const auto& f : files)
        if (f.field == field) return &f;
    return nullptr;
}

// ---- Request ----

Request::Request() = default;
Request::~Request() = default;
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

// Builds a request without a connection, with its body in memory and localhost as client and host.
// Segments come from the raw path, since in the decoded one an escaped "%2F" looks like a
// separator.
Uitkomst<Request> Request::Make(std::string_view method, std::string_view target, std::string body) {
    auto split = SplitRequestTarget(target);
    if (!split) return fout(split.error());
    Request r;
    r.method = method;
    r.target = target;
    r.rawPath = std::move(split->rawPath);
    r.rawQuery = std::move(split->rawQuery);
    r.query = ParseQuery(r.rawQuery);
    auto path = PercentDecode(r.rawPath, false);
    auto segments = SplitPathSegments(r.rawPath);
    if (!path || !segments) return fout("malformed request path", FoutSoort::ongeldig);
    r.path = std::move(*path);
    r.segments = std::move(*segments);
    r.clientAddress = "127.0.0.1";
    r.host = "localhost";
    r.headers.Set("Host", "localhost");
    r.SetBody(BodyData::Memory(std::move(body)), false);
    return r;
}

std::string_view Request::PathValue(std::string_view name) const {
    for (const auto& [k, v] : pathValues_)
        if (k == name) return v;
    return {};
}

// Replaces the value of a name that is already there, so names stay unique and the first match in
// PathValue is the only one.
void Request::SetPathValue(std::string name, std::string value) {
    for (auto& [k, v] : pathValues_)
        if (k == name) {
            v = std::move(value);
            return;
        }
    pathValues_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
    // A request may carry several Cookie fields; the first cookie with the name, in field order,
    // wins.
    for (auto header : headers.GetAll("Cookie"))
        for (auto& [k, v] : ParseCookies(header))
            if (k == name) return v;
    return std::nullopt;
}

uint64_t Request::BodySize() const {
    return body_ ? body_->Size() : 0;
}

BodyReader Request::Body() const {
    // An oversized body reads as empty here, without an error; ReadBody is the call that reports
    // it.
    if (!body_ || bodyTooLarge_) return {};
    return BodyReader(body_, 0, body_->Size());
}

// The cached form and error describe the old body, so both go. A Form pointer from an earlier
// ParseForm is no longer valid after this.
void Request::SetBody(std::shared_ptr<const BodyData> data, bool tooLarge) {
    body_ = std::move(data);
    bodyTooLarge_ = tooLarge;
    form_.reset();
    formError_.reset();
}

Uitkomst<std::string> Request::ReadBody(uint64_t max) const {
    if (bodyTooLarge_) return fout(std::string(kBodyTooLargeText), kBodyErrorKind);
    uint64_t n = BodySize();
    if (n > max) return fout(std::string(kBodyTooLargeText), kBodyErrorKind);
    std::string out(n, '\0');
    // body_ may be null when n is 0, so it is touched only when there are bytes to read.
    if (n > 0) {
        auto k = body_->ReadAt(0, out.data(), out.size());
        if (!k || *k != n) return fout("reading the request body failed");
    }
    return out;
}

// Parses at most once per body: success is kept in form_, failure in formError_, and later calls
// get the kept outcome whatever maxMemory they pass. The request owns the form.
Uitkomst<const Form*> Request::ParseForm(uint64_t maxMemory) {
    if (form_) return form_.get();
    if (formError_) return fout(*formError_);
    auto parse = [&]() -> Uitkomst<std::unique_ptr<Form>> {
        auto form = std::make_unique<Form>();
        std::string_view ct = headers.Get("Content-Type");
        // No Content-Type gives an empty form and not an error, as does a type that isn't a form
        // type.
        if (ct.empty()) return form;
        auto mt = ParseMediaType(ct);
        if (!mt) return fout("malformed Content-Type", kBodyErrorKind);
        if (mt->type == "application/x-www-form-urlencoded") {
            std::string body = PROBEER(ReadBody(maxMemory));
            form->values = ParseQuery(body);
            return form;
        }
        if (mt->type != "multipart/form-data") return form;
        // The urlencoded branch gets this check from ReadBody; multipart reads body_ directly and
        // needs its own.
        if (bodyTooLarge_) return fout(std::string(kBodyTooLargeText), kBodyErrorKind);
        auto boundary = mt->params.find("boundary");
        if (boundary == mt->params.end()) return fout("multipart: no boundary", kBodyErrorKind);
        auto parts = ParseMultipart(*body_, boundary->second);
        if (!parts) return fout(parts.error().tekst(), kBodyErrorKind);
        // Only plain fields count against maxMemory, since files stay in the body. With a limit of
        // 10, fields of 6 and 5 bytes fail at the second one, where the sum reaches 11.
        uint64_t memory = 0;
        for (auto& part : *parts) {
            if (part.name.empty() && !part.fileName) continue;
            if (part.fileName) {
                FormFile f;
                f.field = part.name;
                f.fileName = text::AsUtf8(*part.fileName);
                f.contentType = part.contentType;
                f.headers = part.headers;
                f.size = part.length;
                // Records just the range of the part; no file bytes are read here.
                f.reader = BodyReader(body_, part.offset, part.length);
                form->files.push_back(std::move(f));
                continue;
            }
            memory += part.length;
            if (memory > maxMemory) return fout("multipart: form fields too large", kBodyErrorKind);
            std::string value(part.length, '\0');
            auto k = body_->ReadAt(part.offset, value.data(), value.size());
            if (!k || *k != part.length) return fout("reading the request body failed");
            form->values.Add(text::AsUtf8(part.name), text::AsUtf8(value));
        }
        return form;
    };
    auto result = parse();
    if (!result) {
        formError_ = result.error();
        return fout(result.error());
    }
    form_ = std::move(*result);
    return form_.get();
}

// A form field wins over a query parameter of the same name, even when its value is empty. If the
// form can't be parsed, the query alone answers.
std::string Request::FormValue(std::string_view name) {
    auto form = ParseForm();
    if (form && (*form)->values.Has(name)) return std::string((*form)->values.Get(name));
    return std::string(query.Get(name));
}

// ---- Writers and helpers ----

bool ResponseWriter::WriteFrom(std::shared_ptr<const ByteSource> source, uint64_t offset, uint64_t length) {
    // One buffer of at most 64 KiB serves the whole copy: with full reads, 150000 bytes go out as
    // 65536, 65536 and 18928. A length of 0 succeeds without a write.
    std::string buf(static_cast<size_t>(std::min<uint64_t>(length, 64 * 1024)), '\0');
    while (length > 0) {
        auto n = source->ReadAt(offset, buf.data(), static_cast<size_t>(std::min<uint64_t>(length, buf.size())));
        // The source failed or ended before length bytes. Earlier blocks may already have been
        // written by then.
        if (!n || *n == 0) return false;
        if (!Write(std::string_view(buf.data(), *n))) return false;
        offset += *n;
        length -= *n;
    }
    return true;
}

void RecordingWriter::WriteHeader(int s) {
    // 0 means that no status was set yet; the first one sticks and later calls change nothing.
    if (status == 0) status = s;
}

bool RecordingWriter::Write(std::string_view data) {
    // Data without a status implies 200, and a WriteHeader after this has no effect.
    if (status == 0) status = 200;
    body.append(data);
    return true;
}

bool RecordingWriter::Flush() {
    if (status == 0) status = 200;
    flushed = true;
    return true;
}

void Error(ResponseWriter& w, std::string_view text, int status) {
    // A handler may have set a length for the body it meant to send, which would not fit the error
    // text.
    w.Header().Del("Content-Length");
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(status);
    std::string body(text);
    body += '\n';
    w.Write(body);
}

void NotFound(ResponseWriter& w) {
    Error(w, "404 page not found", 404);
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
    std::string loc(location);
    bool absolute = loc.find("://") != std::string::npos || loc.starts_with("/") || loc.starts_with("//");
    if (!absolute) {
        // Relative to the request's folder.
        std::string base = r.rawPath.substr(0, r.rawPath.rfind('/') + 1);
        // For a request path of "/a/b" the base is "/a/", so "c" becomes "/a/c". Without a slash
        // rfind gives npos, npos + 1 wraps to 0 and the base is empty.
        loc = base + loc;
    }
    // Escaped, so that no control character or space can change where a browser goes.
    std::string escaped;
    for (unsigned char c : loc) {
        if (c <= 0x20 || c == 0x7f) {
            // Room for '%', two digits and the terminator: a line feed becomes "%0A". A '%' in the
            // location passes unchanged, so escapes already there aren't doubled.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        } else {
            escaped += char(c);
        }
    }
    w.Header().Set("Location", escaped);
    if (r.method == "GET" || r.method == "HEAD") w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(status);
}

// A code that isn't listed gives the word "Status", so the caller still gets a phrase that isn't
// empty.
std::string_view StatusText(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Status";
    }
}

namespace {
// Indexed by tm_wday, where Sunday is 0, and by tm_mon, where January is 0. Fixed tables keep the
// names English whatever the locale.
const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

// Works in UTC and drops fractions of a second; the Unix epoch gives "Thu, 01 Jan 1970 00:00:00
// GMT".
std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
    std::string s(text);
    std::tm tm{};
    // The current HTTP form comes first, then the two obsolete ones that recipients must still
    // accept, RFC 850 and asctime.
    const char* formats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"};
    for (const char* f : formats) {
        // A failed attempt may have filled some fields, so each format starts from a blank tm.
        tm = {};
        const char* end = strptime(s.c_str(), f, &tm);
        if (end && *end == '\0') {
            std::time_t tt = timegm(&tm);
            // timegm reports failure as -1, so the second just before the epoch, which has that
            // value too, is refused with it.
            if (tt == -1) return std::nullopt;
            return std::chrono::system_clock::from_time_t(tt);
        }
    }
    return std::nullopt;
}

// Turns Text/HTML; Charset="a;b" into the type "text/html" and the parameter charset with the
// value "a;b". Values keep their case, since a multipart boundary depends on it. An empty type, a
// parameter without '=' or an unclosed quote fails the whole value; a trailing ';' is accepted.
std::optional<MediaType> ParseMediaType(std::string_view value) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    MediaType mt;
    size_t semi = value.find(';');
    mt.type = lower(trim(value.substr(0, semi)));
    if (mt.type.empty()) return std::nullopt;
    value = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
    while (true) {
        value = trim(value);
        if (value.empty()) break;
        size_t eq = value.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string name = lower(trim(value.substr(0, eq)));
        value = trim(value.substr(eq + 1));
        std::string v;
        if (!value.empty() && value.front() == '"') {
            size_t i = 1;
            for (; i < value.size() && value[i] != '"'; ++i) {
                // A backslash takes the next character as it is, so an escaped quote doesn't end
                // the string.
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                v += value[i];
            }
            if (i >= value.size()) return std::nullopt;
            value.remove_prefix(i + 1);
            value = trim(value);
            if (!value.empty() && value.front() != ';') return std::nullopt;
        } else {
            size_t end = value.find(';');
            v = trim(value.substr(0, end));
            // The ';' stays in front, as it does after a quoted value, so the step below can
            // remove it for both branches.
            value = end == std::string_view::npos ? std::string_view() : value.substr(end);
        }
        if (!value.empty() && value.front() == ';') value.remove_prefix(1);
        if (name.empty()) return std::nullopt;
        mt.params.emplace(std::move(name), std::move(v));
    }
    return mt;
}

}  // namespace orvanta::http
