/*
 * Fetches one http or https address with libcurl, within limits on time, size, redirects and the
 * kind of network it may reach; it also parses addresses and judges whether an IP is internal.
 * haal keeps an Ontvangst on its stack and gives it to the curl callbacks, which fill the Antwoord
 * and check each connection before a request goes out. Afterwards haal reads the flags they set
 * before it judges curl's own result code, because a refusal and a cut body both look like errors
 * there.
 */
#include "knowledge/haal.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "text/text.h"

namespace orvanta::knowledge {
namespace {

// State of one haal call, shared by its callbacks. The pointers refer to objects that haal keeps
// alive until the transfer ends. internToegestaan means nothing until the first connection has set
// it.
struct Ontvangst {
    const Verzoek* verzoek;
    Antwoord* antwoord;
    const Netwerk* net;
    bool eersteVerbinding = true;
    bool internToegestaan = false;
    bool geweigerd = false;
};

size_t ontvangBody(char* data, size_t size, size_t n, void* user) {
    auto* o = static_cast<Ontvangst*>(user);
    std::string& body = o->antwoord->body;
    // The body never grows past max, so this subtraction cannot wrap. With max 10, 8 bytes held
    // and 5 arriving, 2 are added and the answer is marked as cut; an answer of exactly 10 is not.
    size_t bytes = size * n, ruimte = o->verzoek->max - body.size();
    body.append(data, std::min(bytes, ruimte));
    if (bytes <= ruimte) return bytes;
    o->antwoord->afgekapt = true;
    return 0;  // stops the transfer; the cut answer is the result
}

// curl hands over one header line per call. The blank line that ends the headers has no colon and
// adds nothing; returning less than the full size would abort the transfer.
size_t ontvangKop(char* data, size_t size, size_t n, void* user) {
    auto* o = static_cast<Ontvangst*>(user);
    std::string_view regel(data, size * n);
    if (regel.starts_with("HTTP/")) {
        o->antwoord->koppen = http::Headers();  // every redirect's answer starts anew
        return size * n;
    }
    size_t dubbelepunt = regel.find(':');
    if (dubbelepunt != std::string_view::npos)
        o->antwoord->koppen.Add(text::Trim(regel.substr(0, dubbelepunt)), text::Trim(regel.substr(dubbelepunt + 1)));
    return size * n;
}

// Called before every request of a redirect chain, once its connection stands.
int voorVerzoek(void* user, char* ip, char*, int, int) {
    auto* o = static_cast<Ontvangst*>(user);
    // Judged on the address really connected to, not on the host name, so it does not matter what
    // the name resolved to earlier. A net with its own test replaces the built-in one.
    bool intern = o->net->intern ? o->net->intern(ip) : isInternAdres(ip);
    if (o->eersteVerbinding) {
        o->eersteVerbinding = false;
        o->antwoord->intern = intern;
        // A kind given in the request binds the first connection too. Without one, the first
        // connection decides: a fetch that starts internal may stay internal, one that starts
        // public may not be redirected inside.
        o->internToegestaan = o->verzoek->intern.value_or(intern);
        if (o->verzoek->bijEersteVerbinding) o->verzoek->bijEersteVerbinding(intern);
    }
    if (intern && !o->internToegestaan) {
        o->geweigerd = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// Gives an empty string for a part the address lacks. curl allocates the text, so it is copied and
// then released with curl_free.
std::string deel(CURLU* u, CURLUPart welk) {
    char* s = nullptr;
    if (curl_url_get(u, welk, &s, 0) != CURLUE_OK) return {};
    std::string uit = s ? s : "";
    curl_free(s);
    return uit;
}

}  // namespace

const Netwerk& standaardNetwerk() {
    // Built once, also when threads arrive together, and alive until the program ends, so the
    // reference can serve as a default argument.
    static const Netwerk net;
    return net;
}

bool isInternAdres(std::string_view ip) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string tekst(ip);
    std::array<unsigned char, 16> a{};
    // Each mask keeps the prefix bits of an octet: & 0xF0 == 16 takes 172.16 to 172.31, & 0xC0 ==
    // 64 takes 100.64 to 100.127, and & 0xFE == 18 takes 198.18 and 198.19.
    if (inet_pton(AF_INET, tekst.c_str(), a.data()) == 1) {
        // Besides loopback, private and link-local: the shared range that carrier
        // networks and the remote-access mesh give their peers (100.64/10), the
        // benchmark range (198.18/15), the protocol-assignment block (192.0.0/24)
        // and the reserved 240/4, none of which is the public internet.
        return a[0] == 127 || a[0] == 10 || a[0] == 0 || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
               (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254) ||
               (a[0] == 100 && (a[1] & 0xC0) == 64) || (a[0] == 198 && (a[1] & 0xFE) == 18) ||
               (a[0] == 192 && a[1] == 0 && a[2] == 0) || a[0] >= 240;
    }
    if (inet_pton(AF_INET6, tekst.c_str(), a.data()) != 1) return true;  // not an address: do not trust it
    static constexpr unsigned char gemapt[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a.data(), gemapt, 12) == 0) {
        char v4[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, a.data() + 12, v4, sizeof v4);
        return isInternAdres(v4);
    }
    bool nul = std::all_of(a.begin(), a.begin() + 15, [](unsigned char c) { return c == 0; });
    if (nul && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
    // fc00::/7 (first byte FC or FD) holds the unique local addresses, and fe80::/10 (fe80 to
    // febf) the link-local ones.
    return (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);
}

Uitkomst<Antwoord> haal(const Netwerk& net, const Verzoek& v) {
    // Global setup must not run twice at once, and haal may be called from several threads.
    static std::once_flag eens;
    std::call_once(eens, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fout("curl_easy_init mislukte", FoutSoort::extern_);
    CURL* h = curl.get();
    Antwoord a;
    Ontvangst o{&v, &a, &net};
    char foutbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, v.url.c_str());
    // Both lists are needed: the first covers the address asked for, the second covers redirects,
    // which could otherwise lead to another protocol.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, v.volg ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for its timeouts, which does not go together with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, foutbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(v.tijd.count()));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ontvangBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &o);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ontvangKop);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &o);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, voorVerzoek);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &o);
    // NOBODY tells curl that no body will follow. HEAD sent as a custom request would leave it
    // waiting for one.
    if (v.methode == "HEAD")
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (v.methode != "GET")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, v.methode.c_str());

    curl_slist* lijst = nullptr;
    // curl copies each string, so the temporaries may go, but it does not copy the list. The list
    // must live until the transfer is done, which the unique_ptr below sees to.
    for (const auto& [k, w] : v.koppen.Fields()) lijst = curl_slist_append(lijst, (k + ": " + w).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> koppen(lijst, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lijst);
    curl_slist* naar = nullptr;
    for (const auto& r : net.verbindMet) naar = curl_slist_append(naar, r.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> verbind(naar, curl_slist_free_all);
    if (naar) curl_easy_setopt(h, CURLOPT_CONNECT_TO, naar);

    CURLcode rc = curl_easy_perform(h);
    // Comes first because curl reports the refusal only as an aborted callback. The test on
    // v.intern asks whether a kind was given, not which one: if so, the address has changed since;
    // if not, a redirect led inside.
    if (o.geweigerd)
        return fout(v.intern ? "het adres wijst nu naar een intern netwerkadres"
                             : "doorverwezen naar een intern netwerkadres",
                    FoutSoort::geweigerd);
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return fout("geen antwoord binnen " + std::to_string(v.tijd.count() / 1000) + " s", FoutSoort::tijdslimiet);
    // A write error counts as success only when the size cap caused it; the part received is then
    // the answer.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && a.afgekapt))
        return fout(foutbuf[0] ? std::string(foutbuf) : std::string(curl_easy_strerror(rc)), FoutSoort::extern_);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
    char* eind = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eind);
    // The text belongs to the curl handle, so it is copied before the handle is cleaned up.
    a.eindAdres = eind ? eind : v.url;
    return a;
}

std::optional<Url> leesUrl(std::string_view ref, std::string_view basis) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return std::nullopt;
    if (!basis.empty() && curl_url_set(u.get(), CURLUPART_URL, std::string(basis).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(ref).c_str(), 0) != CURLUE_OK) return std::nullopt;
    Url url;
    url.schema = text::ToLower(deel(u.get(), CURLUPART_SCHEME));
    if (url.schema != "http" && url.schema != "https") return std::nullopt;
    url.host = text::ToLower(deel(u.get(), CURLUPART_HOST));
    // Stays empty when the address names no port; the scheme's default is not filled in.
    url.poort = deel(u.get(), CURLUPART_PORT);
    url.pad = deel(u.get(), CURLUPART_PATH);
    char* q = nullptr;
    url.heeftQuery = curl_url_get(u.get(), CURLUPART_QUERY, &q, 0) == CURLUE_OK;
    if (q) url.query = q;
    curl_free(q);
    // Dropped before the full text is taken, so links to different places in one page give the
    // same address.
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    url.tekst = deel(u.get(), CURLUPART_URL);
    return url;
}

}  // namespace orvanta::knowledge
