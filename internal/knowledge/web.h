// Web addresses as knowledge sources: one document, a SharePoint or OneDrive
// share link, or an HTML page with a small crawl of its own site around it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "knowledge/bronnen.h"
#include "knowledge/haal.h"

namespace orvanta::knowledge {

// Reads the address as entered (it must begin with "http://" or "https://").
// Every failure before the chunks are ready leaves the source row untouched.
[[nodiscard]] Uitkomst<Resultaat> IndexeerURL(store::Store& opslag, const std::string& adres,
                                              const Netwerk& net = standaardNetwerk());

// Share links of SharePoint Online and OneDrive.
bool isSharePoint(std::string_view adres);
// A share link with "download=1" and its query sorted by name; other addresses unchanged.
std::string OphaalAdres(std::string_view adres);

// One crawled page: its final address after redirects and its text.
struct webPagina {
    std::string Adres;
    std::string Tekst;
};

// Up to 24 pages of the start page's site, two link levels deep, within 45 s.
// Never fails: a page that cannot be used is left out. Every page must be read
// over the kind of network the start page was (`intern`): a page of the site
// whose name now leads into an internal network is left out.
std::vector<webPagina> leesWebsite(const Netwerk& net, const std::string& start, std::string_view body,
                                   bool intern);
// The page's chunks, each headed "Pagina: <address>\n".
std::vector<std::string> paginaBrokken(std::string_view adres, std::string_view tekst);
// One GET with the desk's browser-like headers, 30 s, redirects followed; `intern`
// binds it to a kind of network as `Verzoek::intern` does, and `bijEersteVerbinding`
// hears of the first connection as `Verzoek::bijEersteVerbinding` does.
[[nodiscard]] Uitkomst<Antwoord> haalOp(const Netwerk& net, const std::string& adres, std::optional<bool> intern = {},
                                        std::function<void(bool)> bijEersteVerbinding = {});

std::vector<Url> linksIn(std::string_view pagina, std::string_view html);
bool leesbaarAdres(const Url& adres);
std::string sleutelVan(const Url& adres);
bool zelfdeSite(const Url& a, const Url& b);

}  // namespace orvanta::knowledge
