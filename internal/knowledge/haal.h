// One HTTP request of the source readers, over libcurl, and the addresses they use.
//
// Redirects are followed (at most 10) only into the kind of network the request
// started in: a public address that redirects to loopback, a private range or
// link-local is refused, so an outside page cannot steer the desk to read its
// own or its neighbours' internal pages. A request may also be bound to a kind
// of network beforehand (the crawl binds every page to its start page's), so a
// name that resolves elsewhere later is refused on the address connected to.
// Answers are cut silently at the cap.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::knowledge {

// Where requests go. Tests point host names at their loopback sites through
// `verbindMet` (curl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" lines) and
// may say which addresses count as internal.
struct Netwerk {
    std::vector<std::string> verbindMet;
    std::function<bool(std::string_view ip)> intern;
};
const Netwerk& standaardNetwerk();

// Whether a numeric address (IPv4, IPv6, IPv4-mapped IPv6) lies in loopback, a
// private range (10/8, 172.16/12, 192.168/16, fc00::/7), link-local
// (169.254/16, fe80::/10), shared or reserved space (100.64/10, 198.18/15,
// 192.0.0/24, 240/4, which includes broadcast), or is unspecified.
bool isInternAdres(std::string_view ip);

struct Verzoek {
    std::string methode = "GET";
    std::string url;
    http::Headers koppen;
    std::chrono::milliseconds tijd = std::chrono::seconds(30);
    size_t max = 2u << 20;
    bool volg = true;  // follow redirects
    // Set: every connection must be of this kind (internal or not); unset: the
    // first connection decides for the redirects after it.
    std::optional<bool> intern;
    // Called once with the kind of the first connection (true: internal), as soon
    // as it stands, whatever answer or failure follows.
    std::function<void(bool intern)> bijEersteVerbinding;
};

struct Antwoord {
    long status = 0;
    std::string eindAdres;  // after redirects
    http::Headers koppen;
    std::string body;  // at most Verzoek::max bytes
    bool afgekapt = false;
    bool intern = false;  // the first connection went to an internal address
};

// Transport failures (and a refused redirect) are errors; any status is an answer.
[[nodiscard]] Uitkomst<Antwoord> haal(const Netwerk& net, const Verzoek& v);

// A parsed absolute http or https address.
struct Url {
    std::string schema, host, poort, pad, query;
    bool heeftQuery = false;
    std::string tekst;  // the whole address without fragment
};
// Parses `ref` on its own, or resolved against `basis` when that is given.
std::optional<Url> leesUrl(std::string_view ref, std::string_view basis = {});

}  // namespace orvanta::knowledge
