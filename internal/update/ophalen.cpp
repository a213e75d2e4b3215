/*
 * Performs one blocking HTTP GET through libcurl and takes addresses apart with curl's own URL
 * parser. Haal configures a fresh handle per call and runs it; the body is not collected here but
 * goes piece by piece through ontvang to the caller's callback. An Ontvanger on Haal's stack links
 * the two and remembers whether the callback asked to stop, which lets Haal tell a wanted stop
 * from a failed transfer.
 */
#include "update/ophalen.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "text/text.h"

namespace orvanta::update::intern {
namespace {

struct Ontvanger {
    CURL* h;
    const Ophaal* o;
    bool gestopt = false;
};

// libcurl takes a return value other than the size offered as a write error and aborts. A refused
// piece therefore returns 0 and sets gestopt, which Haal checks afterwards.
size_t ontvang(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Ontvanger*>(user);
    long status = 0;
    curl_easy_getinfo(r->h, CURLINFO_RESPONSE_CODE, &status);
    if (!r->o->ontvang(status, std::string_view(data, size * n))) {
        r->gestopt = true;
        return 0;
    }
    return size * n;
}

}  // namespace

Uitkomst<long> Haal(const Bron& bron, const Ophaal& o) {
    // The global initialisation has to be complete before a handle is made; call_once makes
    // simultaneous first callers wait for it.
    static std::once_flag eens;
    std::call_once(eens, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fout("curl_easy_init mislukte", FoutSoort::extern_);
    CURL* h = curl.get();
    Ontvanger r{h, &o};
    char foutbuf[CURL_ERROR_SIZE] = {};
    const std::string agent = "Orvanta/" + o.versie;
    const char* protocollen = o.alleenHttps ? "https" : "http,https";

    curl_easy_setopt(h, CURLOPT_URL, o.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocollen);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocollen);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.volgDoor ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Without this, curl may use signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, foutbuf);
    // Zero means "no limit" to curl, so a used-up budget of 0 or -250 ms becomes 1 ms instead of
    // waiting forever.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(o.tijd.count(), 1)));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ontvang);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    if (!bron.caBestand.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, bron.caBestand.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> naar(nullptr, curl_slist_free_all);
    if (!bron.verbindMet.empty()) {
        const std::string regel = bron.host + ":443:" + bron.verbindMet;
        naar.reset(curl_slist_append(nullptr, regel.c_str()));
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, naar.get());
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP error status is a result too: a 404 comes back as 404, and the caller has to judge
    // it.
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && r.gestopt)) return status;
    if (rc == CURLE_OPERATION_TIMEDOUT) return fout("geen antwoord binnen de tijd", FoutSoort::tijdslimiet);
    return fout(foutbuf[0] ? std::string(foutbuf) : std::string(curl_easy_strerror(rc)), FoutSoort::extern_);
}

Adres LeesAdres(std::string_view url) {
    Adres a;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    // Flags 0 guess no scheme, so "example.org/x" does not parse and gives two empty parts.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return a;
    char* deel = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &deel, 0) == CURLUE_OK) a.schema = text::ToLower(deel);
    curl_free(deel);
    // Cleared so that a failing second call cannot lead to freeing the first part twice.
    deel = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &deel, 0) == CURLUE_OK) a.host = text::ToLower(deel);
    curl_free(deel);
    return a;
}

}  // namespace orvanta::update::intern
