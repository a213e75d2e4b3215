/*
 * Checks the route table from the outside: which pattern a request lands on, which patterns are
 * refused at registration, and what goes out when a request is served. Lookups go through Find,
 * which only reports an outcome, so one table of cases can compare it field by field; responses go
 * through Serve into a RecordingWriter that keeps status, headers and body. The table runs against
 * two routers filled in opposite orders. The last test leaves the router aside and checks the
 * order in which Wrap nests its wrappers.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace orvanta::http {
namespace {

using Kind = Router::Outcome::Kind;

// Registers each pattern with a handler that writes the pattern itself.
std::unique_ptr<Router> routerWith(const std::vector<std::string>& patterns) {
    auto r = std::make_unique<Router>();
    for (const auto& p : patterns) {
        // The handler captures `p` by value because it outlives the list: the reversed one is a
        // temporary that is gone once this function has returned.
        auto ok = r->Handle(p, [p](Request&, ResponseWriter& w) { w.Write(p); });
        EXPECT_TRUE(ok.has_value()) << p << ": " << (ok ? "" : ok.error().tekst());
    }
    return r;
}

// `kind` decides how `expect` is read; for notFound and badRequest only the kind is compared.
// `values` is compared as a vector, so wildcards must be listed in the order Find reports them.
struct Case {
    std::string method, target;
    Kind kind;
    std::string expect;  // pattern, Allow value or Location
    std::vector<std::pair<std::string, std::string>> values = {};
};

// The patterns overlap without conflicting. HEAD /api/health matches three of them: "/api/", the
// GET pattern (which also takes HEAD) and the HEAD pattern, which is the narrowest and wins.
const std::vector<std::string> kRoutes = {
    "/static/",
    "GET /{$}",
    "GET /tickets/{nummer}",
    "POST /tickets/{nummer}",
    "GET /tickets/nieuw",
    "GET /tickets/{nummer}/bijlage/{id}",
    "PUT /files/{pad...}",
    "/api/",
    "GET /api/health",
    "HEAD /api/health",
    "GET /volg/{nummer}/{sleutel}",
    "DELETE /a/{x}/{$}",
};

TEST(Router, RulesTable) {
    // Registration order must not matter: register forwards and backwards.
    auto forward = routerWith(kRoutes);
    auto reversed = routerWith(std::vector<std::string>(kRoutes.rbegin(), kRoutes.rend()));
    // A wildcard needs a non-empty segment, so "/tickets/" is not found, while "{pad...}" accepts
    // an empty rest. Cleaning comes before matching: "/static/%2e%2e/geheim" redirects to
    // "/geheim" although no route takes that path.
    const std::vector<Case> cases = {
        {"GET", "/", Kind::handler, "GET /{$}"},
        {"HEAD", "/", Kind::handler, "GET /{$}"},
        {"POST", "/", Kind::methodNotAllowed, "GET, HEAD"},
        {"GET", "/onbekend", Kind::notFound, ""},
        {"GET", "/static/app.css", Kind::handler, "/static/"},
        {"POST", "/static/a/b/c", Kind::handler, "/static/"},
        {"GET", "/static/", Kind::handler, "/static/"},
        {"GET", "/static", Kind::redirect, "/static/"},
        {"GET", "/static?v=1", Kind::redirect, "/static/?v=1"},
        {"GET", "/tickets/42", Kind::handler, "GET /tickets/{nummer}", {{"nummer", "42"}}},
        {"POST", "/tickets/42", Kind::handler, "POST /tickets/{nummer}", {{"nummer", "42"}}},
        {"DELETE", "/tickets/42", Kind::methodNotAllowed, "GET, HEAD, POST"},
        // A literal beats a wildcard in the same place.
        {"GET", "/tickets/nieuw", Kind::handler, "GET /tickets/nieuw"},
        {"POST", "/tickets/nieuw", Kind::handler, "POST /tickets/{nummer}", {{"nummer", "nieuw"}}},
        {"GET", "/tickets/", Kind::notFound, ""},
        {"GET",
         "/tickets/7/bijlage/9",
         Kind::handler,
         "GET /tickets/{nummer}/bijlage/{id}",
         {{"nummer", "7"}, {"id", "9"}}},
        // Segments are split before decoding: an encoded "/" stays inside one wildcard.
        {"GET", "/tickets/a%2Fb", Kind::handler, "GET /tickets/{nummer}", {{"nummer", "a/b"}}},
        {"GET", "/tickets/%C3%A9t%C3%A9", Kind::handler, "GET /tickets/{nummer}", {{"nummer", "\xC3\xA9t\xC3\xA9"}}},
        {"PUT", "/files/x/y/z.txt", Kind::handler, "PUT /files/{pad...}", {{"pad", "x/y/z.txt"}}},
        {"PUT", "/files/", Kind::handler, "PUT /files/{pad...}", {{"pad", ""}}},
        // A method-specific pattern beats a subtree of any method.
        {"GET", "/api/health", Kind::handler, "GET /api/health"},
        {"HEAD", "/api/health", Kind::handler, "HEAD /api/health"},
        {"POST", "/api/health", Kind::handler, "/api/"},
        {"GET", "/api/v1/tickets", Kind::handler, "/api/"},
        {"GET", "/volg/5/abc", Kind::handler, "GET /volg/{nummer}/{sleutel}", {{"nummer", "5"}, {"sleutel", "abc"}}},
        {"GET", "/volg/5", Kind::notFound, ""},
        {"DELETE", "/a/b/", Kind::handler, "DELETE /a/{x}/{$}", {{"x", "b"}}},
        {"DELETE", "/a/b/c", Kind::notFound, ""},
        // Unclean paths go to their clean form, query kept, encodings kept.
        {"GET", "/tickets/../static/x", Kind::redirect, "/static/x"},
        {"GET", "/tickets/./42?q=1", Kind::redirect, "/tickets/42?q=1"},
        {"GET", "//tickets//42", Kind::redirect, "/tickets/42"},
        {"GET", "/static/%2e%2e/geheim", Kind::redirect, "/geheim"},
        {"GET", "/static/a%2Fb/./c/", Kind::redirect, "/static/a%2Fb/c/"},
        {"GET", "/..", Kind::redirect, "/"},
        {"GET", "/tickets/%zz", Kind::badRequest, ""},
    };
    for (auto* router : {forward.get(), reversed.get()}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.method + " " + c.target);
            // Without a "?" `q` is npos and substr(0, q) yields the whole target. "/static?v=1"
            // splits into "/static" and "v=1"; the "?" is not passed on, so Find has to put it
            // back into the location.
            auto q = c.target.find('?');
            std::string path = c.target.substr(0, q), query = q == std::string::npos ? "" : c.target.substr(q + 1);
            auto o = router->Find(c.method, path, query);
            // ASSERT ends the whole test at the first wrong kind, since the fields compared below
            // only mean something for the expected kind. The casts make a failure print plain
            // numbers.
            ASSERT_EQ(int(o.kind), int(c.kind));
            if (c.kind == Kind::handler) {
                EXPECT_EQ(o.pattern, c.expect);
                EXPECT_EQ(o.values, c.values);
            }
            if (c.kind == Kind::methodNotAllowed) {
                EXPECT_EQ(o.allow, c.expect);
            }
            if (c.kind == Kind::redirect) {
                EXPECT_EQ(o.location, c.expect);
            }
        }
    }
}

TEST(Router, ConflictsAndMalformedPatternsFail) {
    struct Bad {
        std::vector<std::string> earlier;
        std::string pattern;
    };
    // "GET /{x}/b" and "GET /a/{y}" both match GET /a/b, and each has a literal where the other
    // has a wildcard, so neither is narrower. "GET /" and "/index.html" meet at GET /index.html:
    // one is narrower in method, the other in path.
    const std::vector<Bad> cases = {
        {{"GET /a/{x}"}, "GET /a/{y}"},  // same requests, different names
        {{"GET /a/{x}"}, "GET /a/{x}"},  // duplicate
        {{"GET /{x}/b"}, "GET /a/{y}"},  // each more specific in one segment
        {{"GET /"}, "/index.html"},      // more specific path, less specific method
        {{}, "GET a/b"},                 // no leading slash
        {{}, "GET /a//b"},               // empty segment
        {{}, "GET /a/{x"},               // unclosed
        {{}, "GET /a/b{x}"},             // wildcard inside a segment
        {{}, "GET /{x...}/b"},           // rest wildcard not last
        {{}, "GET /{$}/b"},              // {$} not last
        {{}, "GET /{x}/{x}"},            // duplicate wildcard name
        {{}, "GET /{1x}"},               // malformed name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A fresh router for each case keeps patterns of one case from conflicting with those of
        // the next.
        Router r;
        for (const auto& e : c.earlier) ASSERT_TRUE(r.Handle(e, [](Request&, ResponseWriter&) {}));
        auto result = r.Handle(c.pattern, [](Request&, ResponseWriter&) {});
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is(FoutSoort::ongeldig));
    }
    // Patterns that only look alike do not conflict.
    Router ok;
    // All of these stay in one router, so each is checked against those before it. Every pair
    // either shares no request or has a narrower side: "GET /b/{$}" is just the empty rest of "GET
    // /b/{x...}".
    for (std::string p : {"/a/{x}", "GET /a/{x}", "GET /a/{x}/", "GET /a/b", "GET /b/{x...}", "GET /b/{$}",
                          "POST /a/{x}", "GET /a/{x}/{$}"})
        EXPECT_TRUE(ok.Handle(p, [](Request&, ResponseWriter&) {})) << p;
}

TEST(Router, ServeWritesPlainTextErrorsAndSetsWildcards) {
    auto router = routerWith({"GET /t/{id}"});
    router
        ->Handle("POST /echo/{id}",
                 [](Request& r, ResponseWriter& w) { w.Write(std::string(r.PathValue("id")) + "|" + r.Pattern()); })
        .value();

    // Each call gets its own request and writer, so nothing left from an earlier response can
    // satisfy a later check.
    auto run = [&](std::string method, std::string target) {
        auto req = Request::Make(method, target).value();
        RecordingWriter w;
        router->Serve(req, w);
        return w;
    };
    auto w = run("POST", "/echo/9");
    EXPECT_EQ(w.body, "9|POST /echo/{id}");
    w = run("GET", "/nope");
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.body, "404 page not found\n");
    EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    // Only patterns that match the path count towards Allow: "GET /t/{id}" gives GET and HEAD,
    // while the POST route under /echo/ adds nothing.
    w = run("PUT", "/t/1");
    EXPECT_EQ(w.status, 405);
    EXPECT_EQ(w.headers.Get("Allow"), "GET, HEAD");
    EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    w = run("GET", "/t/./1");
    EXPECT_EQ(w.status, 301);
    EXPECT_EQ(w.headers.Get("Location"), "/t/1");
}

TEST(Router, WrapRunsGuardsOutsideIn) {
    std::string trace;
    auto guard = [&](std::string name, bool pass) -> Middleware {
        // `name` and `pass` are copied because these lambdas outlive the call to `guard`; `trace`
        // is shared by reference and must outlive the handlers.
        return [&trace, name, pass](Handler next) -> Handler {
            return [&trace, name, pass, next](Request& r, ResponseWriter& w) {
                trace += name;
                // Returning without calling `next` is what stops the chain.
                if (!pass) return Error(w, "geweigerd", 403);
                r.context.Set(name, name + "-waarde");
                next(r, w);
            };
        };
    };
    Handler h = Wrap(
        [&](Request& r, ResponseWriter& w) {
            trace += "h";
            // The value was set by guard "a" on the same Request, so reading it here shows that
            // context travels inwards through the wrappers.
            const std::string* left = r.context.Get<std::string>("a");
            w.Write(left ? *left : "niets");
        },
        {guard("a", true), guard("b", true)});
    auto req = Request::Make("GET", "/").value();
    RecordingWriter w;
    h(req, w);
    EXPECT_EQ(trace, "abh");
    EXPECT_EQ(w.body, "a-waarde");

    trace.clear();
    // Guard "a" refuses, so neither "b" nor the handler adds to the trace. `req` is reused with
    // the context of the first run; the checks below look only at trace and status.
    Handler stopped = Wrap([&](Request&, ResponseWriter&) { trace += "h"; }, {guard("a", false), guard("b", true)});
    RecordingWriter w2;
    stopped(req, w2);
    EXPECT_EQ(trace, "a");
    EXPECT_EQ(w2.status, 403);
}

}  // namespace
}  // namespace orvanta::http
