/*
 * Reads a WebDAV folder into the knowledge store: it checks the address, lists the tree with
 * PROPFIND, fetches each listed document and stores the resulting text pieces under one source
 * row. IndexeerWebdav drives the run and hands the same headers to the listing and the fetches.
 * loopWebdav calls itself per sub-folder and relies on leesMultistatus, which feeds Expat events
 * into a Lezer. Before an entry is followed, its server and decoded path are compared with those
 * of the source folder. The optional intern travels by reference through the listing, so the kind
 * of network met first also binds the later requests.
 */
#include "knowledge/webdav.h"

#include <expat.h>

#include <algorithm>
#include <memory>

#include "crypto/crypto.h"
#include "knowledge/tekst.h"
#include "store/kennisbronnen.h"
#include "text/text.h"

namespace orvanta::knowledge {
namespace {

// Folders at depth 0 up to 5 are asked for; a call at depth 6 returns an empty list without a
// request. This also ends the walk on a server whose folders keep leading to further folders.
constexpr int maxDiepte = 6;
constexpr size_t maxLijstDocumenten = 500;
// 2u << 20 is 2097152 bytes, held against the length the server reports and not against bytes
// received.
constexpr int64_t maxWebdavDocument = 2u << 20;
// 8388608 bytes for one PROPFIND answer; an answer cut off at this limit is treated as unreadable,
// not as a shorter listing.
constexpr size_t maxAntwoord = 8u << 20;
constexpr auto webdavTijd = std::chrono::seconds(45);

// Expat reports names as "<namespace URI> <local name>"; elements without a namespace have no separator.
std::string_view lokaal(const XML_Char* naam) {
    // The last space is the separator, so "DAV: href" becomes "href" and a name without a
    // namespace comes back whole. The result is a view into Expat's own string and holds only
    // during the callback.
    std::string_view s(naam);
    size_t i = s.rfind(' ');
    return i == std::string_view::npos ? s : s.substr(i + 1);
}

// Collects the entries while Expat walks the document. begin and einde must be called in matching
// pairs, since einde pops what begin pushed; Expat keeps that order for well-formed input and
// stops at the first mismatch.
struct Lezer {
    std::vector<webdavProps> antwoorden;
    std::vector<std::string> pad;  // local names of the open elements
    std::string tekst;
    bool inResponse = false;
    // Belongs to the response being read and is reset for each new one, so a length in one entry
    // does not block the length of the next.
    bool lengteGezet = false;

    // Looks at the whole stack, so the element may be open at any height above the current one,
    // not just as its parent.
    bool onder(std::string_view naam) const { return std::find(pad.begin(), pad.end(), naam) != pad.end(); }

    void begin(std::string_view naam) {
        if (naam == "response") {
            antwoorden.emplace_back();
            inResponse = true;
            lengteGezet = false;
        }
        // Tested before the element itself is pushed, so onder sees only its ancestors. A
        // "collection" outside a resourcetype within a propstat does not turn the entry into a
        // folder.
        if (inResponse && naam == "collection" && onder("propstat") && onder("resourcetype"))
            antwoorden.back().isMap = true;
        pad.emplace_back(naam);
        // Text gathered before a child element is dropped, so a value holds only what stands
        // between the element's own last tag and its end tag.
        tekst.clear();
    }

    void einde(std::string_view naam) {
        // Popped first, even outside a response, so that below this line pad.back() is the parent
        // of the element that closes.
        pad.pop_back();
        if (!inResponse) return;
        webdavProps& p = antwoorden.back();
        // Only an href directly under the response names the entry; one nested deeper, inside a
        // property for instance, leaves it untouched.
        if (naam == "href" && pad.size() >= 1 && pad.back() == "response") p.Href = std::string(text::Trim(tekst));
        // An empty length does not count as found, because a server may report one propstat
        // without a value and another with it. For "", "42" and "7" in that order the entry gets
        // 42. A value that is no number also ends the search and gives 0.
        if (naam == "getcontentlength" && onder("propstat") && !lengteGezet && !text::Trim(tekst).empty()) {
            lengteGezet = true;
            p.lengte = text::ParseInt(text::Trim(tekst), text::Sign::none).value_or(0);
        }
        if (naam == "response") inResponse = false;
        tekst.clear();
    }
};

std::string naamVan(std::string_view adres) {
    while (adres.ends_with('/')) adres.remove_suffix(1);
    if (adres.empty()) return "/";
    size_t i = adres.rfind('/');
    return std::string(i == std::string_view::npos ? adres : adres.substr(i + 1));
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    // The prefix alone would also accept a name such as "127.example", so every character must be
    // a digit or a dot as well.
    return host.starts_with("127.") &&
           std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The port the address reaches: the written one, else the scheme's default.
std::string_view poortVan(const Url& u) {
    if (!u.poort.empty()) return u.poort;
    return u.schema == "https" ? "443" : "80";
}

// Whether both addresses reach the same server: scheme, host and port compared as the
// server sees them, so host case and a written default port do not matter.
bool zelfdeServer(const Url& a, const Url& b) {
    return a.schema == b.schema && text::ToLower(a.host) == text::ToLower(b.host) && poortVan(a) == poortVan(b);
}

// The path as the server reads it: escapes decoded, then "." and ".." steps resolved.
// Where an entry lies is judged on this form, so an encoded step ("%2e%2e") cannot lead
// the credentials out of the source folder. A bad escape gives nothing.
std::optional<std::string> padZoalsServer(std::string_view pad) {
    // Decoded exactly once; "%2e%2e" becomes ".." here and is then caught by the step check below.
    auto ontcijferd = http::PercentDecode(pad, false);
    if (!ontcijferd) return std::nullopt;
    // Servers differ in how they read a backslash, a second escape, a NUL, a step
    // like "..;" or bytes that are no UTF-8: a path holding any of them is not
    // judged, it is refused.
    if (!text::ValidUtf8(*ontcijferd) || ontcijferd->find_first_of(std::string_view("\\%\0", 3)) != std::string::npos)
        return std::nullopt;
    std::vector<std::string_view> stappen;
    bool map = true;  // the path ends in a folder: keep its final "/"
    for (std::string_view rest = *ontcijferd; !rest.empty();) {
        const size_t slash = rest.find('/');
        const std::string_view stap = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // A step that begins with ".." refuses the whole path instead of being resolved, which
        // covers "..;" and "...txt" too.
        if (stap.starts_with("..")) return std::nullopt;
        // Recomputed for each step, so the last one decides: "/dav/" and "/dav/." end as a folder,
        // "/dav/a.txt" does not.
        map = slash != std::string_view::npos || stap.empty() || stap == ".";
        if (!stap.empty() && stap != ".") stappen.push_back(stap);
    }
    // Rebuilding from the kept steps drops empty and "." ones: "/dav//sub/./a.txt" becomes
    // "/dav/sub/a.txt". Two spellings of one path thus compare equal.
    std::string uit;
    for (const auto stap : stappen) uit += "/" + std::string(stap);
    return map ? uit + "/" : uit;
}

}  // namespace

std::string WebdavLocatie(std::string_view adres) {
    std::string locatie(text::Trim(adres));
    if (!locatie.ends_with('/')) locatie += '/';
    return locatie;
}

std::string basicAuth(std::string_view gebruiker, std::string_view wachtwoord) {
    // Basic authentication splits at the first colon, so a colon in the password survives but one
    // in the user name would shift the boundary.
    return crypto::Base64Encode(std::string(gebruiker) + ":" + std::string(wachtwoord));
}

http::Headers moetVerzoek(std::string_view gebruiker, std::string_view wachtwoord) {
    http::Headers h;
    h.Set("User-Agent", "Orvanta");
    // Without a user name the password is ignored and no Authorization header is sent.
    if (!gebruiker.empty()) h.Set("Authorization", "Basic " + basicAuth(gebruiker, wachtwoord));
    return h;
}

std::optional<std::vector<webdavProps>> leesMultistatus(std::string_view xml) {
    // The space passed here is the separator that lokaal cuts at; the two must change together.
    // The unique_ptr frees the parser on each return path.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> p(XML_ParserCreateNS(nullptr, ' '),
                                                                                    XML_ParserFree);
    if (!p) return std::nullopt;
    Lezer lezer;
    XML_SetUserData(p.get(), &lezer);
    XML_SetElementHandler(
        p.get(), [](void* u, const XML_Char* naam, const XML_Char**) { static_cast<Lezer*>(u)->begin(lokaal(naam)); },
        [](void* u, const XML_Char* naam) { static_cast<Lezer*>(u)->einde(lokaal(naam)); });
    XML_SetCharacterDataHandler(p.get(), [](void* u, const XML_Char* s, int n) {
        auto* l = static_cast<Lezer*>(u);
        // Expat may deliver one text in several pieces, so they are appended. The size is checked
        // before the append, which lets the last piece go past 65536.
        if (l->tekst.size() < 65536) l->tekst.append(s, static_cast<size_t>(n));
    });
    // XML_Parse takes its length as an int, so a larger size would not survive the cast.
    if (xml.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    // XML_TRUE marks this as the final block, so a document that stops with elements still open
    // fails and its entries are not returned.
    if (XML_Parse(p.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) return std::nullopt;
    return std::move(lezer.antwoorden);
}

Uitkomst<Lijst> loopWebdav(const Netwerk& net, const http::Headers& koppen, const std::string& bron,
                           const std::string& map, int diepte, std::optional<bool>& intern) {
    Lijst lijst;
    if (diepte >= maxDiepte) return lijst;
    Verzoek v{.methode = "PROPFIND",
              .url = map,
              .koppen = koppen,
              .tijd = webdavTijd,
              .max = maxAntwoord,
              .volg = false,
              .intern = intern};
    // Set only while no network is known; it writes through the reference, so the next sub-folder
    // request already carries the value.
    if (!intern) v.bijEersteVerbinding = [&intern](bool kind) { intern = kind; };
    // Depth 1 asks for the folder and its direct children; deeper levels come from the recursion,
    // one request per folder.
    v.koppen.Set("Depth", "1");
    v.koppen.Set("Content-Type", "application/xml");
    auto antwoord = haal(net, v);
    if (!antwoord) return fout(wikkel(antwoord.error(), "WebDAV niet bereikbaar"));
    if (antwoord->status == 401)
        return fout("de WebDAV-server weigert deze gebruiker of dit wachtwoord", FoutSoort::geweigerd);
    if (antwoord->status >= 400)
        return fout("de WebDAV-server gaf " + std::to_string(antwoord->status), FoutSoort::extern_);
    // A cut answer is refused before parsing, so a partial listing cannot pass for the whole
    // folder.
    auto antwoorden = antwoord->afgekapt ? std::nullopt : leesMultistatus(antwoord->body);
    if (!antwoorden) return fout("onleesbaar antwoord van de WebDAV-server", FoutSoort::extern_);
    const auto bronUrl = leesUrl(bron), mapUrl = leesUrl(map);
    // bronPad ends in "/" because the source location does, so the prefix test below keeps
    // "/david/x" out of "/dav/".
    const auto bronPad = bronUrl ? padZoalsServer(bronUrl->pad) : std::nullopt;
    if (!bronUrl || !mapUrl || !bronPad)
        return fout("geef de volledige WebDAV-URL die met http:// of https:// begint", FoutSoort::ongeldig);
    for (const auto& a : *antwoorden) {
        auto url = leesUrl(a.Href, map);
        // A Depth 1 answer names the listed folder too; without this skip the walk would ask for
        // the same folder again.
        if (!url || (zelfdeServer(*url, *mapUrl) && url->pad == mapUrl->pad)) continue;
        // Only what lies under the source folder on the same server gets the credentials.
        const auto pad = padZoalsServer(url->pad);
        if (!zelfdeServer(*url, *bronUrl) || !pad || !pad->starts_with(*bronPad) || *pad == *bronPad) continue;
        if (a.isMap) {
            // The slash is added because a relative href in the sub-folder's listing would
            // otherwise resolve next to that folder instead of inside it.
            std::string sub = url->tekst.ends_with('/') ? url->tekst : url->tekst + "/";
            auto onder = loopWebdav(net, koppen, bron, sub, diepte + 1, intern);
            // A sub-folder that fails is left out without a message; only the failure of the top
            // folder reaches the caller.
            if (!onder) continue;
            for (auto& d : onder->documenten) lijst.documenten.push_back(std::move(d));
            for (auto& s : onder->overgeslagen) lijst.overgeslagen.push_back(std::move(s));
        } else if (Kan(url->tekst)) {
            // A missing or unparsable length is 0 and passes here.
            if (a.lengte > maxWebdavDocument) {
                lijst.overgeslagen.push_back(naamVan(url->tekst) + " (te groot)");
                continue;
            }
            // Checked before adding, so the 500th document is still taken and the next one ends
            // this listing with what it has, as a success.
            if (lijst.documenten.size() >= maxLijstDocumenten) return lijst;
            lijst.documenten.push_back(url->tekst);
        }
    }
    return lijst;
}

Uitkomst<Resultaat> IndexeerWebdav(store::Store& opslag, const std::string& adres, const std::string& gebruiker,
                                   const std::string& wachtwoord, const Netwerk& net) {
    if (!adres.starts_with("http://") && !adres.starts_with("https://"))
        return fout("geef de volledige WebDAV-URL die met http:// of https:// begint", FoutSoort::ongeldig);
    const std::string locatie = WebdavLocatie(adres);
    auto bron = leesUrl(locatie);
    if (!bron) return fout("geef de volledige WebDAV-URL die met http:// of https:// begint", FoutSoort::ongeldig);
    // Refused before anything is stored or sent, so the password does not leave this machine and
    // no source row is made.
    if (!gebruiker.empty() && bron->schema == "http" && !isLoopbackHost(bron->host))
        return fout(
            "gebruik https:// voor een WebDAV-map met gebruiker en wachtwoord: over http:// gaat het wachtwoord "
            "leesbaar over het netwerk",
            FoutSoort::ongeldig);
    std::string geheim = wachtwoord;
    // An empty password means "keep the stored one"; the row is looked up by the normalised
    // location, not by the address as typed.
    if (geheim.empty()) {
        auto bewaard = store::KennisbronGeheim(opslag, locatie);
        if (bewaard && !bewaard->empty()) geheim = opslag.Ontzegel(*bewaard);
    }
    const http::Headers koppen = moetVerzoek(gebruiker, geheim);
    // Held to the kind of network of the source's first read, as every later request is.
    const std::optional<bool> netwerk = PROBEER(store::BronNetwerk(opslag, locatie));
    // A copy, because the listing may fill it in; netwerk keeps the stored state, which shows
    // afterwards whether the value is new.
    std::optional<bool> intern = netwerk;
    auto lijst = loopWebdav(net, koppen, bron->tekst, bron->tekst, 0, intern);
    // The first connection's network is kept whatever the listing brought.
    if (!netwerk && intern) PROBEER(store::HoudBronNetwerk(opslag, locatie, *intern));
    if (!lijst) {
        // The row is looked up or made even after a failed listing, so that the error has a place
        // to be shown.
        if (auto id = sourceID(opslag, "webdav", locatie, gebruiker, geheim)) meldFout(opslag, *id, lijst.error());
        return fout(lijst.error());
    }
    int64_t id = PROBEER(sourceID(opslag, "webdav", locatie, gebruiker, geheim));
    Resultaat resultaat;
    resultaat.overgeslagen = std::move(lijst->overgeslagen);
    std::vector<std::string> brokken;
    for (const auto& document : lijst->documenten) {
        std::string naam = naamVan(document);
        // Sent with the network settled during the listing, so a host name that has since moved to
        // another kind of network is not followed.
        auto antwoord =
            haal(net, Verzoek{.url = document, .koppen = koppen, .tijd = webdavTijd, .volg = false, .intern = intern});
        if (!antwoord) {
            resultaat.overgeslagen.push_back(naam + " (onbereikbaar)");
            continue;
        }
        if (antwoord->status >= 400) {
            resultaat.overgeslagen.push_back(naam + " (onleesbaar)");
            continue;
        }
        auto tekst = Tekst(document, antwoord->body);
        if (!tekst || tekst->empty()) {
            resultaat.overgeslagen.push_back(naam + " (geen tekst)");
            continue;
        }
        ++resultaat.documenten;
        // The name is put before the text ahead of the cutting, so it becomes part of what is
        // stored.
        for (auto& b : Brokken(naam + "\n\n" + *tekst)) brokken.push_back(std::move(b));
    }
    // Stored in one call after the last document; a run without any text also comes here, with an
    // empty list.
    PROBEER(bewaar(opslag, id, brokken, "webdav", intern));
    resultaat.brokken = static_cast<int>(brokken.size());
    return resultaat;
}

}  // namespace orvanta::knowledge
