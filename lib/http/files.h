// Sending stored content: content type by extension, single byte ranges
// (206/416), Last-Modified and If-Modified-Since, HEAD without a body.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "http/parse.h"

namespace orvanta::http {

// Reads up to `n` bytes of the open file `fd` at `offset` (fewer only at its
// end), retrying an interrupted read; nullopt on a read error.
std::optional<size_t> ReadFileAt(int fd, uint64_t offset, char* buf, size_t n);

// The content type for a file name's extension ("a.PNG" -> "image/png");
// "application/octet-stream" for anything unknown.
std::string_view ContentTypeFor(std::string_view name);

// Answers with `content`. `contentType` is used as it stands when not empty
// (never guessed from the bytes); otherwise it follows `name`. A zero `modified`
// sends no Last-Modified and ignores conditional requests.
void ServeContent(ResponseWriter& w, const Request& r, const ByteSource& content, std::string_view name,
                  std::chrono::system_clock::time_point modified, std::string_view contentType = {});
// As above for content that outlives the handler: the body goes out through
// WriteFrom, so the server's I/O side sends it without holding the handler.
void ServeContent(ResponseWriter& w, const Request& r, std::shared_ptr<const ByteSource> content, std::string_view name,
                  std::chrono::system_clock::time_point modified, std::string_view contentType = {});

// As ServeContent for a file on disk; a missing file or a folder answers
// 404 "404 page not found". The caller checks that `path` is one it may serve.
void ServeFile(ResponseWriter& w, const Request& r, const std::string& path, std::string_view contentType = {});

}  // namespace orvanta::http
