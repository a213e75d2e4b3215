// The plain types that handlers and middleware see: request, response writer,
// headers, query values, bodies and forms. Nothing here exposes the socket
// library; the connection code (server.cpp) fills these types and drains them.
//
// Threads: a handler runs on one thread of the server's handler pool and owns
// its Request and ResponseWriter for the duration of the call. The only objects
// that may be used from other threads are EventStream and the stop token.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"

namespace orvanta::http {

// Header fields in arrival order; names compare without regard to case.
class Headers {
  public:
    // The first value of `name`, or empty.
    std::string_view Get(std::string_view name) const;
    std::vector<std::string_view> GetAll(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Replaces every value of `name` with one value.
    void Set(std::string_view name, std::string_view value);
    void Add(std::string_view name, std::string_view value);
    void Del(std::string_view name);
    bool Empty() const { return fields_.empty(); }
    const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// Multi-valued name/value pairs in arrival order (query strings, form fields).
class Values {
  public:
    std::string_view Get(std::string_view name) const;  // the first value, or empty
    std::vector<std::string_view> GetAll(std::string_view name) const;
    bool Has(std::string_view name) const;
    void Add(std::string name, std::string value) { pairs_.emplace_back(std::move(name), std::move(value)); }
    void Set(std::string_view name, std::string value);
    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }
    // "a=1&b=x+y" with query escaping.
    std::string Encode() const;

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// Parses "a=1&b=%20x+y" as text (bytes not UTF-8 read as Windows-1252); pairs with a bad escape skipped.
Values ParseQuery(std::string_view raw);
// Percent-decoding. In query form '+' means a space. Fails on a bad escape.
std::optional<std::string> PercentDecode(std::string_view text, bool queryForm);
std::string QueryEscape(std::string_view text);
std::string PathEscape(std::string_view segment);

// A random-access view of a body or a part of one (memory or an unlinked temp file).
class BodyData;
// A random-access source of bytes (parse.h).
class ByteSource;

// Reads a body or a file part from the start; cheap to copy, keeps the data alive.
class BodyReader {
  public:
    BodyReader() = default;
    BodyReader(std::shared_ptr<const BodyData> data, uint64_t offset, uint64_t length)
        : data_(std::move(data)), offset_(offset), length_(length) {}
    // Up to `n` bytes; 0 at the end (or on a read error, see Failed()).
    size_t Read(char* buf, size_t n);
    uint64_t Size() const { return length_; }
    uint64_t Remaining() const { return length_ - pos_; }
    bool Failed() const { return failed_; }

  private:
    std::shared_ptr<const BodyData> data_;
    uint64_t offset_ = 0, length_ = 0, pos_ = 0;
    bool failed_ = false;
};

// One uploaded file of a multipart form. Its bytes stay where the body was
// spooled; Open() streams them.
struct FormFile {
    std::string field;        // the form field name
    std::string fileName;     // as the browser sent it (not a safe path)
    std::string contentType;  // as the browser sent it, possibly empty
    Headers headers;          // the part's own header fields
    uint64_t size = 0;
    BodyReader Open() const { return reader; }
    // The whole file; nothing when it is larger than `max` bytes or cannot be read whole.
    std::optional<std::string> ReadAll(uint64_t max) const;
    BodyReader reader;
};

struct Form {
    Values values;                // url-encoded fields or multipart fields without a file name
    std::vector<FormFile> files;  // multipart file parts in arrival order
    const FormFile* File(std::string_view field) const;
};

// Per-request values left by guards for the handler (the signed-in user, a token's record).
class Context {
  public:
    void Set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }
    template <class T>
    const T* Get(std::string_view key) const {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    bool Has(std::string_view key) const { return values_.find(key) != values_.end(); }

  private:
    std::map<std::string, std::any, std::less<>> values_;
};

class Request {
  public:
    Request();
    ~Request();
    Request(Request&&) noexcept;
    Request& operator=(Request&&) noexcept;

    // A request as the server would build it from a request line, for tests and
    // for handler code that builds sub-requests. Fails on a target that is not
    // an origin-form path ("/a?b").
    static Uitkomst<Request> Make(std::string_view method, std::string_view target, std::string body = {});

    std::string method;   // as sent ("GET")
    std::string target;   // the raw request target, escaped ("/a%20b?x=1")
    std::string rawPath;  // the target's path, still escaped
    std::string rawQuery;
    std::string path;                   // decoded path (an encoded "/" is decoded too: use Segments() to tell)
    std::vector<std::string> segments;  // the raw path split on "/", each segment decoded
    Values query;
    Headers headers;
    std::string host;           // the Host header
    std::string clientAddress;  // the peer's IP address without port; settable in tests
    bool tls = false;
    int versionMinor = 1;  // HTTP/1.0 or 1.1
    Context context;

    // A wildcard value of the matched route ("{id}" -> "12"), or empty.
    std::string_view PathValue(std::string_view name) const;
    void SetPathValue(std::string name, std::string value);
    // The matched route pattern ("GET /tickets/{nummer}"), empty before routing.
    const std::string& Pattern() const { return pattern_; }
    void SetPattern(std::string pattern) { pattern_ = std::move(pattern); }

    // The value of the first cookie of `name`, if present.
    std::optional<std::string> Cookie(std::string_view name) const;

    // Fires when the client goes away (its connection closed or failed) and when
    // the server cuts the request at shutdown.
    std::stop_token StopToken() const { return stop_.get_token(); }
    std::stop_source& StopSource() { return stop_; }

    // Body. A body over the cap of its request is never read: TooLarge() is true
    // and every read below fails.
    uint64_t BodySize() const;
    bool BodyTooLarge() const { return bodyTooLarge_; }
    BodyReader Body() const;
    // The whole body in memory; fails when it is longer than `max` or over its cap.
    Uitkomst<std::string> ReadBody(uint64_t max) const;
    void SetBody(std::shared_ptr<const BodyData> data, bool tooLarge);

    // The url-encoded or multipart form of the body, parsed once; names, values and file names as text (bytes
    // not UTF-8 read as Windows-1252). Values are held in memory (at most `maxMemory` in all), file parts are not.
    Uitkomst<const Form*> ParseForm(uint64_t maxMemory = 10u << 20);
    // The first value of a form field, else of the query (parses the form if needed).
    std::string FormValue(std::string_view name);

  private:
    std::vector<std::pair<std::string, std::string>> pathValues_;
    std::string pattern_;
    std::stop_source stop_;
    std::shared_ptr<const BodyData> body_;
    bool bodyTooLarge_ = false;
    std::unique_ptr<Form> form_;
    std::optional<Fout> formError_;
};

// Errors of body reads and form parsing carry this kind.
inline constexpr FoutSoort kBodyErrorKind = FoutSoort::ongeldig;
// The text of the error a body over its cap gives.
inline constexpr std::string_view kBodyTooLargeText = "http: request body too large";

class EventStream;

// Where a handler writes its answer. Header() may be changed until the status is
// decided; the first WriteHeader() decides it and later calls are ignored; a
// Write() before any WriteHeader() decides 200. Write() and Flush() return
// false once the client has gone; a handler may ignore that and end normally.
class ResponseWriter {
  public:
    virtual ~ResponseWriter() = default;
    virtual Headers& Header() = 0;
    virtual void WriteHeader(int status) = 0;
    virtual bool Write(std::string_view data) = 0;
    // Sends what was written so far (headers included); after it the answer streams.
    virtual bool Flush() = 0;
    // Writes `length` bytes of `source` from `offset`. The server's own writer
    // hands the source to the I/O side, which reads and sends it after the
    // handler has returned (a stored file costs no copy and no handler time);
    // every other writer, wrappers included, copies it through Write(). False
    // once the client has gone or the source could not be read.
    virtual bool WriteFrom(std::shared_ptr<const ByteSource> source, uint64_t offset, uint64_t length);
    // Writes `data`, which the caller gives up. The server's own writer hands a
    // large string to the I/O side as it is, without copying it; every other
    // writer, wrappers included, writes it through Write() unless it overrides
    // this to pass the string on.
    virtual bool WriteOwned(std::string data) { return Write(data); }
    // Hands the connection to the I/O side for a long-lived stream (server-sent
    // events): sends the status and headers, and returns a stream that any
    // thread may write to after the handler has returned. Null when this writer
    // cannot stream (for example a recording writer).
    virtual std::shared_ptr<EventStream> StartStream() = 0;
    // The decided status, 0 while undecided.
    virtual int Status() const = 0;
    // The writer this one wraps, or null for the innermost one.
    virtual ResponseWriter* Unwrap() { return nullptr; }
};

// A base for middleware writers: forwards everything to the wrapped writer,
// except WriteFrom, which goes through this writer's Write() so that a writer
// that holds or changes the body sees it. A writer that passes the body on as
// it stands may forward WriteFrom too.
class ForwardingWriter : public ResponseWriter {
  public:
    explicit ForwardingWriter(ResponseWriter& inner) : inner_(inner) {}
    Headers& Header() override { return inner_.Header(); }
    void WriteHeader(int status) override { inner_.WriteHeader(status); }
    bool Write(std::string_view data) override { return inner_.Write(data); }
    bool Flush() override { return inner_.Flush(); }
    std::shared_ptr<EventStream> StartStream() override { return inner_.StartStream(); }
    int Status() const override { return inner_.Status(); }
    ResponseWriter* Unwrap() override { return &inner_; }

  protected:
    ResponseWriter& inner_;
};

// A long-lived streamed answer that holds no handler thread. Write() never
// blocks: the bytes are queued and sent by the I/O side. The stop token fires
// when the client goes away, when Close() is called or when the server stops;
// a stop_callback on it is the place to deregister the stream (it may run on
// an I/O thread, so keep it short).
class EventStream {
  public:
    virtual ~EventStream() = default;
    // False once the stream has ended, or when the unsent backlog is over its cap
    // (a client that stopped reading); the bytes are then dropped.
    virtual bool Write(std::string_view data) = 0;
    // Sends `text` every `interval` while the stream is open (": ping\n\n").
    virtual void KeepAlive(std::chrono::milliseconds interval, std::string text) = 0;
    virtual void Close() = 0;
    virtual std::stop_token StopToken() const = 0;
};

using Handler = std::function<void(Request&, ResponseWriter&)>;
using Middleware = std::function<Handler(Handler)>;

// A writer that keeps everything in memory, for tests and for sub-requests.
class RecordingWriter : public ResponseWriter {
  public:
    Headers& Header() override { return headers; }
    void WriteHeader(int status) override;
    bool Write(std::string_view data) override;
    bool Flush() override;
    std::shared_ptr<EventStream> StartStream() override { return nullptr; }
    int Status() const override { return status; }

    Headers headers;
    int status = 0;
    std::string body;
    bool flushed = false;
};

// Plain-text error: "Content-Type: text/plain; charset=utf-8", nosniff, the
// status, and `text` followed by a line feed.
void Error(ResponseWriter& w, std::string_view text, int status);
void NotFound(ResponseWriter& w);
// A redirect to `location` (made absolute-path when it is relative to the request path).
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status);
std::string_view StatusText(int status);

// "Mon, 02 Jan 2006 15:04:05 GMT" and back (also the two obsolete forms).
std::string FormatHttpDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

// A media type and its parameters: "multipart/form-data; boundary=x".
struct MediaType {
    std::string type;                           // lower case
    std::map<std::string, std::string> params;  // names lower case
};
std::optional<MediaType> ParseMediaType(std::string_view value);

}  // namespace orvanta::http
