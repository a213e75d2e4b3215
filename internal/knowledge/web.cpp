/*
 * Turns a web address into stored text chunks. IndexeerURL fetches the address, binding a repeat
 * read to the kind of network recorded at the first, rejects sign-in pages, error statuses and
 * empty text, and then cuts the text into chunks. For an ordinary HTML page it hands the body
 * already fetched to leesWebsite, which walks the site's links breadth first and returns the
 * usable pages. Their chunks join those of the start page and go to the store in a single bewaar
 * call under one source.
 */
#include "knowledge/web.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include "crypto/crypto.h"
#include "knowledge/tekst.h"
#include "store/kennisbronnen.h"
#include "text/text.h"

namespace orvanta::knowledge {
namespace {

// Counts pages kept by the crawl, not requests made; the start page comes on top, so a source
// holds at most 25 documents.
constexpr int maxPaginas = 24;
constexpr auto crawlTijd = std::chrono::seconds(45);
constexpr size_t minPaginaTekst = 40;
// In bytes. Only a text shorter than this is searched for sign-in words, so a long article that
// mentions "aanmelden" is still indexed.
constexpr size_t kortePagina = 900;

// The public hosts of Microsoft's sign-in pages and of SharePoint and OneDrive share links.
constexpr std::string_view microsoftAanmelden[] = {"login.microsoftonline.com", "login.live.com"};
constexpr std::string_view sharePointDomein = ".sharepoint.com";
constexpr std::string_view oneDriveKort = "1drv.ms";
constexpr std::string_view oneDriveWeb = "onedrive.live.com";

std::string zonderWww(std::string_view host) {
    return std::string(host.starts_with("www.") ? host.substr(4) : host);
}

// The last element of a path, trailing separators removed; empty when nothing is left.
std::string laatsteDeel(std::string_view pad, std::string_view scheiders) {
    while (!pad.empty() && scheiders.find(pad.back()) != std::string_view::npos) pad.remove_suffix(1);
    size_t i = pad.find_last_of(scheiders);
    return std::string(i == std::string_view::npos ? pad : pad.substr(i + 1));
}

// Splits the header's filename on both kinds of slash, so "map/Handleiding.pdf" gives
// "Handleiding.pdf". Empty when the header does not parse or has no filename; the caller then
// keeps the name from the path.
std::string bestandsnaamUit(const http::Headers& koppen) {
    auto mt = http::ParseMediaType(koppen.Get("Content-Disposition"));
    if (!mt) return {};
    auto it = mt->params.find("filename");
    return it == mt->params.end() ? std::string() : laatsteDeel(it->second, "/\\");
}

bool isHtml(const Antwoord& a) {
    return a.koppen.Get("Content-Type").find("text/html") != std::string_view::npos;
}

const RE2& linkPatroon() {
    // Compiled once, on first use. Latin-1 makes RE2 match byte by byte, so a page that is not
    // valid UTF-8 can still be searched. The capture stops at '#', so "/a#b" yields "/a" and
    // "#boven" yields no link.
    static const RE2 p = [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        o.set_case_sensitive(false);
        return RE2("<a\\s[^>]*?href\\s*=\\s*[\"']([^\"'#\\s]+)", o);
    }();
    return p;
}

}  // namespace

bool isSharePoint(std::string_view adres) {
    auto url = leesUrl(adres);
    if (!url) return false;
    return url->host.ends_with(sharePointDomein) || url->host == oneDriveKort || url->host.ends_with(oneDriveWeb);
}

std::string OphaalAdres(std::string_view adres) {
    auto url = leesUrl(adres);
    if (!url || !isSharePoint(adres)) return std::string(adres);
    http::Values query = http::ParseQuery(url->query);
    // Replaces a value already there, so "download=0" becomes "download=1" instead of standing
    // beside it.
    query.Set("download", "1");
    auto paren = query.Pairs();
    std::stable_sort(paren.begin(), paren.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    http::Values gesorteerd;
    for (auto& [k, w] : paren) gesorteerd.Add(k, w);
    size_t q = url->tekst.find('?');
    return url->tekst.substr(0, q) + "?" + gesorteerd.Encode();
}

Uitkomst<Antwoord> haalOp(const Netwerk& net, const std::string& adres, std::optional<bool> intern,
                          std::function<void(bool)> bijEersteVerbinding) {
    Verzoek v{.url = adres, .intern = intern, .bijEersteVerbinding = std::move(bijEersteVerbinding)};
    v.koppen.Set("User-Agent", "Mozilla/5.0 (compatible; Orvanta)");
    v.koppen.Set("Accept", "text/html,application/xhtml+xml,application/pdf;q=0.9,*/*;q=0.8");
    return haal(net, v);
}

bool zelfdeSite(const Url& a, const Url& b) {
    std::string x = zonderWww(a.host), y = zonderWww(b.host);
    return !x.empty() && x == y;
}

std::string sleutelVan(const Url& adres) {
    std::string_view pad = adres.pad;
    if (pad.ends_with('/')) pad.remove_suffix(1);
    return zonderWww(adres.host) + std::string(pad);
}

bool leesbaarAdres(const Url& adres) {
    if (adres.heeftQuery) return false;
    std::string pad = text::ToLower(adres.pad);
    // Matched anywhere in the lowercased path, so "/feed" also rules out "/feedback".
    for (std::string_view weg : {"/wp-admin", "/wp-login", "/wp-json", "/xmlrpc", "/feed", "/cdn-cgi/"})
        if (pad.find(weg) != std::string::npos) return false;
    // Only a dot in the last path element starts an extension; in "/v1.2/gids" a slash follows the
    // dot and the address passes as a plain page.
    size_t punt = pad.rfind('.');
    if (punt == std::string::npos || pad.find('/', punt) != std::string::npos) return true;
    std::string_view ext = std::string_view(pad).substr(punt);
    if (ext == ".asp" || ext == ".aspx" || ext == ".htm" || ext == ".html" || ext == ".php") return true;
    return Kan(pad);
}

std::vector<Url> linksIn(std::string_view pagina, std::string_view html) {
    std::vector<Url> uit;
    auto basis = leesUrl(pagina);
    if (!basis) return uit;
    re2::StringPiece rest(html.data(), html.size());
    std::string waarde;
    while (RE2::FindAndConsume(&rest, linkPatroon(), &waarde)) {
        std::string ref = waarde;
        // Stepping past the inserted '&' decodes each entity once: "&amp;amp;" becomes "&amp;" and
        // not "&".
        size_t i = 0;
        while ((i = ref.find("&amp;", i)) != std::string::npos) ref.replace(i++, 5, "&");
        auto url = leesUrl(ref, basis->tekst);
        if (url && zelfdeSite(*url, *basis) && leesbaarAdres(*url)) uit.push_back(std::move(*url));
    }
    return uit;
}

std::vector<std::string> paginaBrokken(std::string_view adres, std::string_view tekst) {
    std::vector<std::string> uit;
    for (const auto& b : Brokken(tekst)) uit.push_back("Pagina: " + std::string(adres) + "\n" + b);
    return uit;
}

std::vector<webPagina> leesWebsite(const Netwerk& net, const std::string& start, std::string_view body,
                                   bool intern) {
    struct Werk {
        Url adres;
        // 1 for a link on the start page, 2 for a link on a page of level 1; links on pages of
        // level 2 are not followed.
        int diepte;
    };
    std::vector<webPagina> paginas;
    auto startUrl = leesUrl(start);
    if (!startUrl) return paginas;
    std::set<std::string> gezien{sleutelVan(*startUrl)};
    // Hashes of the texts kept so far. They also catch a page reached both directly and through a
    // redirect, since gezien holds the key of the link and not of the final address.
    std::set<std::string> inhoud;
    std::deque<Werk> rij;
    auto zetInRij = [&](std::string_view pagina, std::string_view html, int diepte) {
        for (auto& link : linksIn(pagina, html))
            if (gezien.insert(sleutelVan(link)).second) rij.push_back({std::move(link), diepte});
    };
    zetInRij(start, body, 1);
    // Tested before each fetch, so a request already running is not cut off when the time is up.
    const auto deadline = std::chrono::steady_clock::now() + crawlTijd;
    while (!rij.empty() && static_cast<int>(paginas.size()) < maxPaginas &&
           std::chrono::steady_clock::now() < deadline) {
        Werk werk = std::move(rij.front());
        rij.pop_front();
        auto antwoord = haalOp(net, werk.adres.tekst, intern);
        if (!antwoord || antwoord->status >= 400) continue;
        auto eind = leesUrl(antwoord->eindAdres);
        if (!eind || !zelfdeSite(*eind, *startUrl)) continue;
        std::string naam = laatsteDeel(eind->pad, "/");
        bool html = isHtml(*antwoord);
        // An HTML answer is read as HTML whatever its path ends in, and so is a name Kan does not
        // accept.
        if (html || !Kan(naam)) naam = "pagina.html";
        auto tekst = Tekst(naam, antwoord->body);
        if (!tekst || text::Trim(*tekst).size() < minPaginaTekst) continue;
        if (!inhoud.insert(crypto::Sha256(*tekst)).second) continue;
        paginas.push_back({eind->tekst, *tekst});
        if (html && werk.diepte == 1) zetInRij(eind->tekst, antwoord->body, 2);
    }
    return paginas;
}

Uitkomst<Resultaat> IndexeerURL(store::Store& opslag, const std::string& adres, const Netwerk& net) {
    if (!adres.starts_with("http://") && !adres.starts_with("https://"))
        return fout("geef een volledige URL die met http:// of https:// begint", FoutSoort::ongeldig);
    // A source read before is held to the kind of network of its first read: a public
    // name that now leads inside is not read there.
    // The first read records its network whatever it brings, so an error page now
    // and an internal address later are not a first read twice.
    const std::optional<bool> netwerk = PROBEER(store::BronNetwerk(opslag, adres));
    // Stays empty when no connection was made; nothing is recorded then, and the next read still
    // counts as the first.
    std::optional<bool> eerste;
    auto antwoord = haalOp(net, OphaalAdres(adres), netwerk, [&eerste](bool intern) { eerste = intern; });
    if (!netwerk && eerste) PROBEER(store::HoudBronNetwerk(opslag, adres, *eerste));
    if (!antwoord) return fout(wikkel(antwoord.error(), "de URL is niet bereikbaar"));
    auto eind = leesUrl(antwoord->eindAdres);
    std::string eindHost = eind ? eind->host : std::string();
    // Checked before the status, so a sign-in page that answers with an error still gets the
    // advice about sharing.
    for (auto host : microsoftAanmelden)
        if (eindHost.find(host) != std::string::npos)
            return fout(
                "deze link vraagt om inloggen bij Microsoft. Deel het document in SharePoint als 'Iedereen met "
                "de link kan weergeven', of zet het in een map die Orvanta kan lezen",
                FoutSoort::ongeldig);
    if (antwoord->status >= 400)
        return fout("de URL gaf " + std::to_string(antwoord->status) + ". Staat de link op openbaar?",
                    FoutSoort::extern_);
    std::string naam = laatsteDeel(eind ? eind->pad : std::string(), "/\\");
    if (std::string uitKop = bestandsnaamUit(antwoord->koppen); !uitKop.empty()) naam = uitKop;
    bool deellink = isSharePoint(adres);
    if (deellink && isHtml(*antwoord))
        return fout(
            "SharePoint gaf een webpagina in plaats van het document. Deel het als 'Iedereen met de link kan "
            "weergeven' en plak die deellink hier",
            FoutSoort::ongeldig);
    if (naam.empty() || naam == ".") naam = "pagina.html";
    // "lang.php" becomes "lang.php.html". The ending also decides below whether the site is
    // crawled.
    if (!Kan(naam)) naam += ".html";
    auto tekst = Tekst(naam, antwoord->body);
    if (!tekst || tekst->empty())
        return fout("uit deze URL kwam geen leesbare tekst (gescande pdf of inlogpagina?)", FoutSoort::ongeldig);
    if (tekst->size() < kortePagina) {
        std::string klein = text::ToLower(*tekst);
        if (klein.find("inloggen") != std::string::npos || klein.find("aanmelden") != std::string::npos)
            return fout("deze link vraagt om inloggen; zet hem op 'iedereen met de link' of gebruik een map",
                        FoutSoort::ongeldig);
    }
    // Asked for only after the checks above, so a refused address leaves no new source row.
    int64_t id = PROBEER(sourceID(opslag, "url", adres, "", ""));
    Resultaat resultaat{.documenten = 1};
    std::vector<std::string> brokken = Brokken(naam + "\n\n" + *tekst);
    if (naam.ends_with(".html") && !deellink) {
        // Starts from the final address, since relative links on the page resolve against that,
        // and reuses the body without a second request.
        for (const auto& pagina : leesWebsite(net, antwoord->eindAdres, antwoord->body, antwoord->intern)) {
            for (auto& b : paginaBrokken(pagina.Adres, pagina.Tekst)) brokken.push_back(std::move(b));
            ++resultaat.documenten;
        }
    }
    PROBEER(bewaar(opslag, id, brokken, "url", antwoord->intern));
    resultaat.brokken = static_cast<int>(brokken.size());
    return resultaat;
}

}  // namespace orvanta::knowledge
