/*
 * Performs one blocking HTTP exchange per Send on a fresh libcurl handle and turns the outcome
 * into a ClientResponse or a Fout. Send first asks whether the call is allowed and whether a stop
 * was requested, then sets the options. During curl_easy_perform, curl calls writeHeader,
 * writeBody and stopWhenAsked, which work through pointers to locals of Send. Afterwards the
 * result code decides the kind of error. A status outside 2xx becomes an error only in
 * SendChecked.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "net/outside.h"

namespace orvanta::http {
namespace {

// Send may run on several threads at once; call_once makes latecomers wait until the first
// initialisation is done.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `body` is borrowed from the response. `over` tells a stop at the cap apart from other write
// errors.
struct Sink {
    std::string* body;
    size_t cap;
    bool over = false;
};

size_t writeBody(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t bytes = size * n;
    // A piece that would pass the cap is refused whole. With a cap of 5000, 5000 bytes pass and
    // 5001 fail.
    if (sink->body->size() + bytes > sink->cap) {
        sink->over = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body->append(data, bytes);
    return bytes;
}

// Receives one header line per call. Returning anything but the full length would end the
// transfer, so lines without a colon, such as the closing blank one, are skipped but still counted
// as taken.
size_t writeHeader(char* data, size_t size, size_t n, void* user) {
    auto* resp = static_cast<ClientResponse*>(user);
    auto* headers = &resp->headers;
    std::string_view line(data, size * n);
    // A new status line (after a redirect or a 100 Continue) starts a new set.
    if (line.starts_with("HTTP/")) {
        *headers = Headers();
        size_t space = line.find(' ');
        std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
        resp->statusText = rest;
        return size * n;
    }
    // Splits at the first colon, so a value may hold colons itself.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
            s.remove_suffix(1);
        return s;
    };
    headers->Add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return size * n;
}

// Folds each run of white space into one space and drops it at both ends: "  de dienst\n is"
// becomes "de dienst is". A space is only written once a next character follows.
std::string fold(std::string_view text, size_t max) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        if (out.size() >= max) break;
        out += c;
    }
    // A pending space can bring the text to max + 1 before the loop breaks.
    if (out.size() > max) out.resize(max);
    return out;
}

}  // namespace

// Leaves the method alone: a request still set to GET goes out as a GET with a body.
ClientRequest& ClientRequest::Form(const Values& fields) {
    body = fields.Encode();
    headers.Set("Content-Type", "application/x-www-form-urlencoded");
    return *this;
}

ClientRequest& ClientRequest::Json(std::string json) {
    body = std::move(json);
    headers.Set("Content-Type", "application/json");
    return *this;
}

namespace {

// libcurl calls this about once a second, also while nothing arrives; non-zero ends the transfer.
int stopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// The scheme and host of a URL, without the path and query that may carry a secret.
std::string_view hostOf(std::string_view url) {
    // The search for the end starts past "://", or the scheme's own slashes would end the result.
    // Without a path or query the whole URL is returned.
    const size_t scheme = url.find("://");
    const size_t path = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
    return url.substr(0, path);
}

// A transfer that failed before any answer, by what a reader can act on.
FoutSoort kindOfFailure(CURLcode rc) {
    // Time-outs, stops and answers over the cap do not get here; Send handles them first.
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return FoutSoort::verbinding;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return FoutSoort::certificaat;
        default:
            return FoutSoort::extern_;
    }
}

}  // namespace

Uitkomst<ClientResponse> Send(const ClientRequest& req) {
    PROBEER(net::OutsideCallAllowed(hostOf(req.url)));
    // The call's own stop token, else the one its thread's outside calls end with. A call
    // asked to stop before it began sends nothing at all.
    const std::stop_token stop = req.stop.stop_possible() ? req.stop : net::OutsideCallStop();
    if (stop.stop_requested()) return fout("afgebroken: het programma stopt", FoutSoort::tijdslimiet);
    globalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fout("http client: curl_easy_init failed");
    CURL* h = curl.get();
    ClientResponse resp;
    Sink sink{&resp.body, req.maxAnswerBytes};
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Calls run on any thread, so curl must not use signals for its time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Covers the whole exchange, redirects included; curl takes 0 as no limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, req.skipTlsVerify ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, req.skipTlsVerify ? 0L : 2L);
    if (!req.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &resp);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Lets curl refuse an answer by its announced length; writeBody counts when none is given. To
    // curl 0 means no limit, while writeBody then refuses the first byte.
    if (req.maxAnswerBytes > 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxAnswerBytes));

    // Without NOBODY curl would wait for a body that a HEAD answer never has.
    if (req.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET" || !req.body.empty()) {
        // curl does not copy these bytes, so req.body must stay unchanged until the transfer ends.
        // The explicit size lets the body contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        // POSTFIELDS turns the request into a POST; this replaces only the method's name.
        if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    // The pinned addresses go in as curl's own resolve entry for host and port.
    struct curl_slist* pins = nullptr;
    if (!req.pinnedAddresses.empty()) {
        CURLU* u = curl_url();
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            std::string naam(host);
            // curl returns an IPv6 host in brackets, which are taken off for the entry.
            if (naam.starts_with('[') && naam.ends_with(']')) naam = naam.substr(1, naam.size() - 2);
            // For an https URL without a port and addresses a and b this builds "host:443:a,b". An
            // address with colons gets brackets, to keep them apart from the separators.
            std::string entry = naam + ":" + port + ":";
            for (size_t i = 0; i < req.pinnedAddresses.size(); ++i) {
                const std::string& a = req.pinnedAddresses[i];
                entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
            }
            pins = curl_slist_append(pins, entry.c_str());
        }
        curl_free(host);
        curl_free(port);
        curl_url_cleanup(u);
        // Going on without the entry would mean an ordinary lookup, which the caller ruled out.
        if (!pins) return fout("http client: host and port of " + req.url + " unreadable", FoutSoort::ongeldig);
        curl_easy_setopt(h, CURLOPT_RESOLVE, pins);
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pinsGuard(pins, curl_slist_free_all);

    struct curl_slist* list = nullptr;
    for (const auto& [k, v] : req.headers.Fields()) {
        // curl reads "Name;" as a header with an empty value, whereas "Name:" would remove the
        // header.
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        list = curl_slist_append(list, line.c_str());
    }
    // curl's own "Expect: 100-continue" costs a round trip on every larger body.
    if (!req.headers.Has("Expect")) list = curl_slist_append(list, "Expect:");
    // curl keeps only the pointer, so the list must live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> listGuard(list, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    if (stop.stop_possible()) {
        // curl calls the progress function only when NOPROGRESS is off.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop));
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stopWhenAsked);
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fout("afgebroken: het programma stopt", FoutSoort::tijdslimiet);
    // A stop by writeBody reaches rc as a general write error, so sink.over is tested before the
    // code is interpreted.
    if (sink.over || rc == CURLE_FILESIZE_EXCEEDED)
        return fout("antwoord groter dan " + std::to_string(req.maxAnswerBytes) + " bytes", FoutSoort::extern_);
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return fout("geen antwoord binnen " + std::to_string(req.timeout.count()) + " ms", FoutSoort::tijdslimiet);
    if (rc != CURLE_OK) {
        std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return fout(why, kindOfFailure(rc));
    }
    // curl writes a long here, so an int would be too small.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    resp.status = static_cast<int>(status);
    return resp;
}

Fout StatusError(std::string_view step, const ClientResponse& resp) {
    std::string text = std::string(step) + ": status " + std::to_string(resp.status);
    std::string start = fold(resp.body, 200);
    // An empty answer leaves the text at "<step>: status 502".
    if (!start.empty()) text += ": " + start;
    // 401: the service did not take the sign-in (a token or key it refused).
    return Fout(std::move(text), resp.status == 401 ? FoutSoort::aanmelding : FoutSoort::extern_, resp.status);
}

Uitkomst<ClientResponse> SendChecked(std::string_view step, const ClientRequest& request) {
    auto resp = Send(request);
    if (!resp) return fout(wikkel(resp.error(), step));
    // Not wrapped, since StatusError already puts the step in front.
    if (!resp->Ok()) return fout(StatusError(step, *resp));
    return resp;
}

}  // namespace orvanta::http
