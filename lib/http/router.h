// The route table: method-and-path patterns to handlers.
//
// A pattern is "[METHOD ]/path": segments are literal text (matched against the
// decoded request segment), "{name}" (exactly one whole, non-empty segment),
// "{name...}" (the rest of the path, last only) or "{$}" (the end of a path
// that ends in "/", last only). A path ending in "/" without "{$}" takes every
// path below it. A pattern without a method takes every method; "GET" also
// takes HEAD. The most specific pattern wins whatever the order of
// registration; two patterns that can match the same request while neither is
// more specific conflict, and the second registration fails.
//
// Handle() is called at start-up, before serving; the router is read-only while
// it serves and may then be used from many threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::http {

class Router {
  public:
    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Fails on a malformed pattern or one that conflicts with an earlier one.
    // `lane` says where the route's handler runs (ServerOptions::lanes; 0: the
    // handler threads); Find returns it with the match.
    [[nodiscard]] Leeg Handle(std::string_view pattern, Handler handler, size_t lane = 0);

    // Routes the request: sets the pattern and wildcard values and calls the
    // handler; otherwise answers 301 (unclean path or missing trailing slash),
    // 404 or 405 with "Allow", the errors as plain text.
    void Serve(Request& r, ResponseWriter& w) const;

    // What Serve would do, without doing it.
    struct Outcome {
        enum class Kind { handler, notFound, methodNotAllowed, redirect, badRequest } kind = Kind::notFound;
        std::string pattern;                                      // the chosen pattern, for `handler`
        std::vector<std::pair<std::string, std::string>> values;  // its wildcards
        std::string allow;                                        // for `methodNotAllowed`: "GET, HEAD, POST"
        std::string location;                                     // for `redirect`
        const Handler* handler = nullptr;
        size_t lane = 0;  // the chosen route's lane, for `handler`
    };
    Outcome Find(std::string_view method, std::string_view rawPath, std::string_view rawQuery) const;

  private:
    struct Route;
    std::vector<std::unique_ptr<Route>> routes_;
};

// Wraps `handler` in `wrappers`; the first one runs first.
Handler Wrap(Handler handler, const std::vector<Middleware>& wrappers);

// The cleaned form of an escaped request path: "." and ".." segments (also when
// percent-encoded) and empty segments removed, a trailing "/" kept. Segments
// stay escaped, so an encoded "/" stays inside its segment.
std::string CleanPath(std::string_view rawPath);

}  // namespace orvanta::http
