/*
 * Matches requests to handlers by method and path pattern; the most specific matching route wins.
 * Handle turns a pattern into segments and refuses one that would tie with or cross a route
 * already there, which lets Find pick a winner whatever the order of registration. Find only
 * decides and describes the result in an Outcome; Serve acts on it by running the handler or by
 * sending a redirect or an error.
 */
#include "http/router.h"

#include "http/parse.h"

#include <algorithm>

namespace orvanta::http {

// One segment of a route's pattern. Outside the anonymous namespace because Router::Route, which
// has linkage, holds them.
struct RouteSegment {
    // literal takes one equal segment, wild one segment that isn't empty, and multi all that
    // remain, at least one.
    enum class Kind { literal, wild, multi } kind;
    std::string text;  // the decoded literal, or the wildcard name ("" for a subtree)
};

namespace {

// How the requests that one route accepts relate to those of another. overlaps means they share
// some while each also has its own.
enum class Rel { equivalent, moreSpecific, moreGeneral, overlaps, disjoint };

// Joins the relations of two parts, such as method and path. One disjoint part separates the
// whole, and opposite directions overlap: "GET /{x}" against "/a" is moreSpecific by method but
// moreGeneral by path.
Rel combine(Rel a, Rel b) {
    if (a == Rel::disjoint || b == Rel::disjoint) return Rel::disjoint;
    if (a == Rel::equivalent) return b;
    if (b == Rel::equivalent) return a;
    if (a == b) return a;
    return Rel::overlaps;
}

bool validName(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; });
}

}  // namespace

struct Router::Route {
    std::string pattern;
    std::string method;  // empty: every method
    std::vector<RouteSegment> segments;
    Handler handler;
    size_t lane = 0;

    bool methodMatches(std::string_view m) const {
        // compareMethods must keep the same rule that GET covers HEAD, or Handle would misjudge
        // conflicts.
        return method.empty() || method == m || (method == "GET" && m == "HEAD");
    }

    // values may be null when only the answer matters. Pairs may be added before a mismatch turns
    // up, so Find passes it only for the route it has already chosen.
    bool pathMatches(const std::vector<std::string>& segs,
                     std::vector<std::pair<std::string, std::string>>* values) const {
        for (size_t i = 0; i < segments.size(); ++i) {
            const RouteSegment& p = segments[i];
            if (p.kind == RouteSegment::Kind::multi) {
                // The segments "a" and "" match the pattern "/a/", but "a" alone doesn't; Find
                // answers that case with a redirect.
                if (i >= segs.size()) return false;
                if (values && !p.text.empty()) {
                    std::string rest;
                    for (size_t k = i; k < segs.size(); ++k) {
                        if (k > i) rest += '/';
                        rest += segs[k];
                    }
                    values->emplace_back(p.text, std::move(rest));
                }
                return true;
            }
            if (i >= segs.size()) return false;
            if (p.kind == RouteSegment::Kind::literal) {
                if (segs[i] != p.text) return false;
            } else {
                // An empty segment stands for a trailing slash, which a single wildcard must not
                // take.
                if (segs[i].empty()) return false;
                if (values) values->emplace_back(p.text, segs[i]);
            }
        }
        return segs.size() == segments.size();
    }
};

namespace {

bool endsInMulti(const std::vector<RouteSegment>& s) {
    return !s.empty() && s.back().kind == RouteSegment::Kind::multi;
}

Rel compareSegments(const RouteSegment& a, const RouteSegment& b) {
    using K = RouteSegment::Kind;
    if (a.kind == K::literal && b.kind == K::literal) return a.text == b.text ? Rel::equivalent : Rel::disjoint;
    // An empty literal comes from {$} and matches only an empty segment, which a wildcard refuses,
    // so the two never meet.
    if (a.kind == K::literal) return a.text.empty() ? Rel::disjoint : Rel::moreSpecific;
    if (b.kind == K::literal) return b.text.empty() ? Rel::disjoint : Rel::moreGeneral;
    // Only two single wildcards get here, because comparePaths deals with multi before it calls
    // this.
    return Rel::equivalent;
}

// "/a/{x}" against "/{y}/b" is moreSpecific at the first segment and moreGeneral at the second, so
// the result is overlaps: "/a/b" fits both.
Rel comparePaths(const std::vector<RouteSegment>& a, const std::vector<RouteSegment>& b) {
    if (a.size() != b.size() && !endsInMulti(a) && !endsInMulti(b)) return Rel::disjoint;
    Rel rel = Rel::equivalent;
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        bool am = a[i].kind == RouteSegment::Kind::multi, bm = b[i].kind == RouteSegment::Kind::multi;
        if (am && bm) return rel;
        // The rest wildcard covers whatever b has from here on, so later segments need no
        // comparison.
        if (am) return combine(rel, Rel::moreGeneral);
        if (bm) return combine(rel, Rel::moreSpecific);
        rel = combine(rel, compareSegments(a[i], b[i]));
        if (rel == Rel::disjoint) return rel;
    }
    // One ran out without reaching a rest wildcard: it needs exactly this many
    // segments while the other needs more.
    return a.size() == b.size() ? rel : Rel::disjoint;
}

Rel compareMethods(std::string_view a, std::string_view b) {
    if (a == b) return Rel::equivalent;
    if (a.empty()) return Rel::moreGeneral;
    if (b.empty()) return Rel::moreSpecific;
    if (a == "GET" && b == "HEAD") return Rel::moreGeneral;
    if (a == "HEAD" && b == "GET") return Rel::moreSpecific;
    return Rel::disjoint;
}

}  // namespace

Router::Router() = default;
Router::~Router() = default;

// A pattern is an optional method, blanks and a path, such as "GET /a/{id}", "/files/{p...}" or
// "/a/{$}". The route is stored only after every check has passed, so an error leaves the router
// as it was.
Leeg Router::Handle(std::string_view pattern, Handler handler, size_t lane) {
    auto bad = [&](std::string_view why) {
        return fout("route \"" + std::string(pattern) + "\": " + std::string(why), FoutSoort::ongeldig);
    };
    if (!handler) return bad("no handler");
    auto route = std::make_unique<Route>();
    route->pattern = pattern;
    route->handler = std::move(handler);
    route->lane = lane;
    std::string_view rest = pattern;
    size_t space = rest.find_first_of(" \t");
    if (space != std::string_view::npos) {
        route->method = rest.substr(0, space);
        rest.remove_prefix(space);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        for (unsigned char c : route->method)
            if (!std::isalnum(c) && c != '-' && c != '_') return bad("malformed method");
    }
    if (rest.empty() || rest.front() != '/') return bad("the path must begin with \"/\"");
    rest.remove_prefix(1);
    std::vector<std::string> names;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (seg.empty()) {
            if (!last) return bad("empty segment");
            // A trailing slash stands for the whole subtree. The wildcard has no name, so
            // pathMatches records no value for it.
            route->segments.push_back({RouteSegment::Kind::multi, ""});
            break;
        }
        if (seg.front() == '{') {
            if (seg.back() != '}') return bad("unclosed wildcard");
            // seg starts with '{' and ends with '}', so it has at least two characters and the
            // size can't wrap.
            std::string_view name = seg.substr(1, seg.size() - 2);
            if (name == "$") {
                if (!last) return bad("{$} must come last");
                route->segments.push_back({RouteSegment::Kind::literal, ""});
                break;
            }
            bool multi = name.ends_with("...");
            if (multi) name.remove_suffix(3);
            if (!validName(name)) return bad("malformed wildcard name");
            if (std::find(names.begin(), names.end(), name) != names.end()) return bad("duplicate wildcard name");
            names.emplace_back(name);
            if (multi && !last) return bad("a rest wildcard must come last");
            route->segments.push_back(
                {multi ? RouteSegment::Kind::multi : RouteSegment::Kind::wild, std::string(name)});
        } else {
            // Checked before decoding, so a literal brace can still be written as "%7B".
            if (seg.find_first_of("{}") != std::string_view::npos) return bad("a wildcard must be a whole segment");
            auto decoded = PercentDecode(seg, false);
            if (!decoded) return bad("bad escape");
            route->segments.push_back({RouteSegment::Kind::literal, std::move(*decoded)});
        }
        if (last) break;
        rest.remove_prefix(slash + 1);
    }

    // What remains is disjoint or strictly nested. "GET /a" may join "/a", but "GET /{x}" may not,
    // since neither would win for a GET of "/a".
    for (const auto& other : routes_) {
        Rel m = compareMethods(route->method, other->method);
        Rel rel = m == Rel::disjoint ? m : combine(m, comparePaths(route->segments, other->segments));
        if (rel == Rel::equivalent || rel == Rel::overlaps) return bad("conflicts with \"" + other->pattern + "\"");
    }
    routes_.push_back(std::move(route));
    return {};
}

// Segments are decoded only to recognise dots, also when written "%2e", and are kept in their raw
// spelling: "/a//b/%2e%2e/c%20d/" becomes "/a/c%20d/". A ".." at the root is ignored.
std::string CleanPath(std::string_view rawPath) {
    if (rawPath.empty() || rawPath.front() != '/') return "/";
    std::vector<std::string_view> kept;
    std::string_view rest = rawPath.substr(1);
    while (true) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        auto decoded = PercentDecode(seg, false);
        std::string_view d = decoded ? std::string_view(*decoded) : seg;
        if (d == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!seg.empty() && d != ".") {
            kept.push_back(seg);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out = "/";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    // Routes with and without a trailing slash differ, so it must survive; with nothing kept, out
    // is already "/".
    if (rawPath.size() > 1 && rawPath.back() == '/' && !kept.empty()) out += '/';
    return out;
}

Router::Outcome Router::Find(std::string_view method, std::string_view rawPath, std::string_view rawQuery) const {
    Outcome out;
    auto withQuery = [&](std::string loc) {
        if (!rawQuery.empty()) {
            loc += '?';
            loc += rawQuery;
        }
        return loc;
    };
    std::string clean = CleanPath(rawPath);
    if (clean != rawPath) {
        out.kind = Outcome::Kind::redirect;
        out.location = withQuery(std::move(clean));
        return out;
    }
    auto segs = SplitPathSegments(rawPath);
    if (!segs) {
        out.kind = Outcome::Kind::badRequest;
        return out;
    }

    // Two routes that match the same request can't be disjoint, and Handle refuses ties and
    // overlaps, so one is always the more specific and a single pass finds the best.
    auto best = [&](const std::vector<std::string>& s, bool anyMethod) -> const Route* {
        const Route* found = nullptr;
        for (const auto& r : routes_) {
            if (!anyMethod && !r->methodMatches(method)) continue;
            if (!r->pathMatches(s, nullptr)) continue;
            if (!found) {
                found = r.get();
                continue;
            }
            Rel m = compareMethods(r->method, found->method);
            if (combine(m, comparePaths(r->segments, found->segments)) == Rel::moreSpecific) found = r.get();
        }
        return found;
    };

    if (const Route* r = best(*segs, false)) {
        out.kind = Outcome::Kind::handler;
        out.pattern = r->pattern;
        // Points into the stored route, so the Outcome must not outlive the router.
        out.handler = &r->handler;
        out.lane = r->lane;
        r->pathMatches(*segs, &out.values);
        return out;
    }
    // "/tree" when only "/tree/" exists: send the client to the subtree.
    if (segs->back() != "") {
        auto withSlash = *segs;
        // The empty segment is what a trailing slash stands for, so this asks whether the path
        // with one would match.
        withSlash.emplace_back();
        if (best(withSlash, false)) {
            out.kind = Outcome::Kind::redirect;
            out.location = withQuery(std::string(rawPath) + "/");
            return out;
        }
    }
    // No route takes this method, but some may match the path. A route without a method can't turn
    // up here, because best would have found it.
    std::vector<std::string> allowed;
    for (const auto& r : routes_) {
        if (!r->pathMatches(*segs, nullptr)) continue;
        allowed.push_back(r->method);
        if (r->method == "GET") allowed.emplace_back("HEAD");
    }
    if (allowed.empty()) {
        out.kind = Outcome::Kind::notFound;
        return out;
    }
    // Nested patterns, or a HEAD route beside a GET one, can list a method twice.
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    out.kind = Outcome::Kind::methodNotAllowed;
    for (const auto& m : allowed) {
        if (!out.allow.empty()) out.allow += ", ";
        out.allow += m;
    }
    return out;
}

void Router::Serve(Request& r, ResponseWriter& w) const {
    Outcome o = Find(r.method, r.rawPath, r.rawQuery);
    switch (o.kind) {
        case Outcome::Kind::handler:
            // The pattern and path values must be in the request before the handler runs, as it
            // reads them from there.
            r.SetPattern(o.pattern);
            for (auto& [k, v] : o.values) r.SetPathValue(k, std::move(v));
            (*o.handler)(r, w);
            return;
        case Outcome::Kind::redirect:
            w.Header().Set("Location", o.location);
            w.WriteHeader(301);
            return;
        case Outcome::Kind::methodNotAllowed:
            w.Header().Set("Allow", o.allow);
            Error(w, "Method Not Allowed", 405);
            return;
        case Outcome::Kind::badRequest:
            Error(w, "Bad Request", 400);
            return;
        case Outcome::Kind::notFound:
            NotFound(w);
            return;
    }
}

Handler Wrap(Handler handler, const std::vector<Middleware>& wrappers) {
    // Goes from last to first so that the first wrapper ends up outermost: {a, b} gives
    // a(b(handler)).
    for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) handler = (*it)(std::move(handler));
    return handler;
}

}  // namespace orvanta::http
