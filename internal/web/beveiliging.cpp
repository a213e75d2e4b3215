// The security layer: security headers, the request limiter, the client
// address behind a proxy, the form token (check and injection) and the audit
// writer.
#include <arpa/inet.h>
#include <re2/re2.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crypto/crypto.h"
#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "store/audit.h"
#include "web/teveel.h"
#include "web/web.h"

namespace orvanta::web {

using namespace std::chrono_literals;

// ---- limiter -------------------------------------------------------------------------------

bool Begrenzer::toestaan(std::string_view sleutel, int limiet, std::chrono::seconds venster) {
    return toestaan(sleutel, limiet, venster, std::chrono::steady_clock::now());
}

bool Begrenzer::toestaan(std::string_view sleutel, int limiet, std::chrono::seconds venster, Tijd nu) {
    std::lock_guard slot(mu_);
    auto it = tellers_.find(sleutel);
    if (it == tellers_.end() || nu > it->second.om) {
        tellers_.insert_or_assign(std::string(sleutel), Teller{1, nu + venster});
        return true;
    }
    if (it->second.aantal >= limiet) return false;
    ++it->second.aantal;
    return true;
}

void Begrenzer::opruimen(Tijd nu) {
    std::lock_guard slot(mu_);
    std::erase_if(tellers_, [nu](const auto& kv) { return kv.second.om < nu; });
}

size_t Begrenzer::aantalTellers() const {
    std::lock_guard slot(mu_);
    return tellers_.size();
}

// A desk's limiter with its clean-up task.
struct BewaakteBegrenzer {
    Begrenzer b;
    std::mutex mu;
    std::condition_variable_any cv;
    std::jthread opruimer{[this](std::stop_token stop) {
        std::unique_lock slot(mu);
        while (!cv.wait_for(slot, stop, 300s, [] { return false; })) {
            if (stop.stop_requested()) return;
            b.opruimen(std::chrono::steady_clock::now());
        }
    }};
};

std::shared_ptr<BewaakteBegrenzer> maakBegrenzer() {
    return std::make_shared<BewaakteBegrenzer>();
}

Begrenzer& Server::begrenzer() const {
    return begrenzer_->b;
}

LimietRij limietRij(std::string_view method, std::string_view path) {
    if (path.starts_with("/static/")) return {};
    if (method == "POST") {
        if (path == "/login") return {"login", 5, 60s};
        if (path.substr(0, 11) == "/login/code" || path.substr(0, 11) == "/wachtwoord" || path == "/aanmelden")
            return {"code", 5, 60s};
        if (path == "/login/microsoft") return {"mslogin", 5, 60s};
        if (path == "/meld") return {"meld", 5, 600s};
    }
    if (method == "GET" || method == "HEAD") return {"algemeen", 300, 60s};
    return {"post", 60, 60s};
}

void zetVeiligheidsKoppen(http::Headers& h) {
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("X-Frame-Options", "SAMEORIGIN");
    h.Set("Referrer-Policy", "same-origin");
    h.Set("Content-Security-Policy",
          "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src "
          "'self' data: blob: https:; font-src 'self' data:; connect-src 'self' http://localhost:* "
          "https://localhost:* http://127.0.0.1:* https://127.0.0.1:*; "
          "object-src 'none'; base-uri 'self'; frame-ancestors 'self'");
}

// ---- client address and proxy ------------------------------------------------------------------

namespace {

int64_t unixNu() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string_view bijsnijden(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isIPAdres(std::string_view s) {
    std::string t(s);
    unsigned char buf[16];
    return ::inet_pton(AF_INET, t.c_str(), buf) == 1 || ::inet_pton(AF_INET6, t.c_str(), buf) == 1;
}

}  // namespace

std::string Server::clientIP(const http::Request& r) const {
    std::string_view xff = r.headers.Get("X-Forwarded-For");
    if (!xff.empty() && db_.Aan(store::inst::AchterProxy)) {
        size_t komma = xff.rfind(',');
        std::string_view laatste = bijsnijden(komma == std::string_view::npos ? xff : xff.substr(komma + 1));
        if (isIPAdres(laatste)) return std::string(laatste);
    }
    return r.clientAddress;
}

bool Server::isHTTPS(const http::Request& r) const {
    if (r.tls) return true;
    if (db_.Instelling(store::inst::AchterProxy) != "1") return false;
    std::string proto(r.headers.Get("X-Forwarded-Proto"));
    for (char& c : proto) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return proto == "https";
}

void Server::letOpProxy(const http::Request& r) const {
    if (!r.headers.Get("X-Forwarded-For").empty() && db_.Instelling(store::inst::AchterProxy) != "1")
        proxyGezien_.store(unixNu());
}

bool Server::proxyRecentGezien() const {
    int64_t t = proxyGezien_.load();
    return t > 0 && unixNu() - t < 86400;
}

void Server::audit(const http::Request& r, std::string_view op, std::string_view soort, int64_t id,
                   std::string_view detail) const {
    store::Gebruiker g = gebruikerUit(r);
    store::SchrijfAudit(db_, op, g.ID, g.Naam, clientIP(r), soort, id, detail);
}

// ---- form token --------------------------------------------------------------------------------

std::string Server::csrfToken(http::ResponseWriter& w, const http::Request& r, bool secure) {
    if (auto c = r.Cookie("or_csrf"); c && c->size() >= 32) return *c;
    auto bytes = crypto::RandomBytes(24);
    // Without randomness no token can be made; an empty one makes every form post fail its check.
    if (!bytes) return {};
    std::string token = crypto::HexEncode(*bytes);
    std::string cookie = "or_csrf=" + token + "; Path=/; HttpOnly; SameSite=Lax";
    if (secure) cookie += "; Secure";
    w.Header().Add("Set-Cookie", cookie);
    return token;
}

Server::CsrfOordeel Server::csrfOordeel(http::Request& r) const {
    if (r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS") return CsrfOordeel::door;
    if (r.path.starts_with("/api/") || r.path == "/login/microsoft/poll" || r.path == "/lokaal/bijwerken")
        return CsrfOordeel::door;
    if (r.BodyTooLarge() && r.path == kCsvUploadPad) return CsrfOordeel::teGroot;
    auto cookie = r.Cookie("or_csrf");
    if (!cookie || cookie->empty()) return CsrfOordeel::geenCookie;
    // Only url-encoded and multipart bodies are read; a JSON body cannot carry the field.
    std::string_view soort = r.headers.Get("Content-Type");
    bool formulier =
        soort.starts_with("multipart/form-data") || ((r.method == "POST" || r.method == "PUT" || r.method == "PATCH") &&
                                                     soort.starts_with("application/x-www-form-urlencoded"));
    std::string_view veld;
    if (formulier) {
        auto f = r.ParseForm(32u << 20);
        if (!f) return CsrfOordeel::ongeldigFormulier;
        veld = (*f)->values.Get("_csrf");
    }
    if (!veld.empty() && veld.size() == cookie->size() && crypto::ConstantTimeEqual(veld, *cookie))
        return CsrfOordeel::door;
    return CsrfOordeel::verlopen;
}

bool Server::csrfControle(http::ResponseWriter& w, http::Request& r) const {
    switch (csrfOordeel(r)) {
        case CsrfOordeel::door:
            return true;
        case CsrfOordeel::teGroot:
            // A body over its cap was never read, so no token can be checked. The CSV upload answers it
            // with its page's size notice: a redirect to a page, which changes nothing.
            http::Redirect(w, r, "/koppelingen/csv?fout=te_groot", 303);
            return false;
        case CsrfOordeel::geenCookie:
            http::Error(w, i18n::foutmelding::Sessie, 403);
            return false;
        case CsrfOordeel::ongeldigFormulier:
            http::Error(w, i18n::foutmelding::OngeldigFormulier, 400);
            return false;
        case CsrfOordeel::verlopen:
            audit(r, "csrf.geweigerd", "verzoek", 0, r.path);
            http::Error(w, i18n::foutmelding::FormulierVerlopen, 403);
            return false;
    }
    return false;
}

namespace {

const RE2& formPatroon() {
    static const RE2 p(R"re((?i)<form([^>]*method\s*=\s*"post"[^>]*)>)re");
    return p;
}

// Whether a "<form" tag (any case) begins at `p`.
bool formBij(std::string_view html, size_t p) {
    // ASCII letters differ from their capitals in bit 0x20 alone.
    return html[p] == '<' && html.size() - p >= 5 && (html[p + 1] | 0x20) == 'f' && (html[p + 2] | 0x20) == 'o' &&
           (html[p + 3] | 0x20) == 'r' && (html[p + 4] | 0x20) == 'm';
}

// The next "<form" tag (any case) from `vanaf`. A page holds thousands of tags and
// few forms: sixteen bytes are tested at a time for a '<' followed by an 'f' or 'F',
// so only those few places get the full check.
size_t volgendeForm(std::string_view html, size_t vanaf) {
    size_t p = vanaf;
#if defined(__SSE2__)
    const __m128i kleinerDan = _mm_set1_epi8('<');
    const __m128i f = _mm_set1_epi8('f');
    const __m128i klein = _mm_set1_epi8(0x20);  // ASCII capitals differ from their letters in this bit alone
    // The second load reads one byte further: the last block ends one byte before the page does.
    for (; p + 17 <= html.size(); p += 16) {
        const __m128i hier = _mm_loadu_si128(reinterpret_cast<const __m128i*>(html.data() + p));
        const __m128i volgend = _mm_loadu_si128(reinterpret_cast<const __m128i*>(html.data() + p + 1));
        const __m128i treffers =
            _mm_and_si128(_mm_cmpeq_epi8(hier, kleinerDan), _mm_cmpeq_epi8(_mm_or_si128(volgend, klein), f));
        for (unsigned merk = static_cast<unsigned>(_mm_movemask_epi8(treffers)); merk != 0; merk &= merk - 1) {
            const size_t q = p + static_cast<size_t>(std::countr_zero(merk));
            if (formBij(html, q)) return q;
        }
    }
#endif
    for (; p < html.size(); ++p) {
        if (formBij(html, p)) return p;
    }
    return std::string_view::npos;
}

// Holds an HTML answer whole so the token can go into its POST forms; every
// other answer passes through from its first write or flush.
class CsrfSchrijver : public http::ForwardingWriter {
  public:
    CsrfSchrijver(http::ResponseWriter& inner, std::string token) : ForwardingWriter(inner), token_(std::move(token)) {}

    void WriteHeader(int s) override {
        if (doorgeven_) return inner_.WriteHeader(s);
        if (geschreven_) return;
        geschreven_ = true;
        status_ = s;
    }
    bool Write(std::string_view data) override {
        if (doorlaten()) return inner_.Write(data);
        buffer_.append(data);
        return true;
    }
    bool WriteOwned(std::string data) override {
        if (doorlaten()) return inner_.WriteOwned(std::move(data));
        if (buffer_.empty())
            buffer_ = std::move(data);
        else
            buffer_.append(data);
        return true;
    }
    bool Flush() override {
        if (!doorgeven_) {
            doorgaan();
            if (!buffer_.empty()) inner_.Write(std::exchange(buffer_, {}));
        }
        return inner_.Flush();
    }
    // A file or other non-HTML answer passes on untouched, so the server can
    // send it without the handler.
    bool WriteFrom(std::shared_ptr<const http::ByteSource> bron, uint64_t van, uint64_t lengte) override {
        if (!doorgeven_ && !bufferen_ && !Header().Get("Content-Type").starts_with("text/html")) doorgaan();
        if (doorgeven_) return inner_.WriteFrom(std::move(bron), van, lengte);
        return ResponseWriter::WriteFrom(std::move(bron), van, lengte);
    }
    std::shared_ptr<http::EventStream> StartStream() override {
        if (!doorgeven_) {
            doorgaan();
            if (!buffer_.empty()) inner_.Write(std::exchange(buffer_, {}));
        }
        return inner_.StartStream();
    }
    int Status() const override { return doorgeven_ ? inner_.Status() : (geschreven_ ? status_ : 0); }

    void klaar() {
        if (doorgeven_) return;
        if (!buffer_.empty() && !token_.empty()) zetTokenInFormulieren(buffer_, token_);
        int status = geschreven_ ? status_ : 200;
        if (status != 204 && status != 304) Header().Set("Content-Length", std::to_string(buffer_.size()));
        inner_.WriteHeader(status);
        if (!buffer_.empty()) inner_.WriteOwned(std::move(buffer_));
    }

  private:
    // Decided at the first write: an HTML answer is held, anything else passes through.
    bool doorlaten() {
        if (!doorgeven_ && !bufferen_) {
            if (Header().Get("Content-Type").starts_with("text/html"))
                bufferen_ = true;
            else
                doorgaan();
        }
        return doorgeven_;
    }

    void doorgaan() {
        doorgeven_ = true;
        if (geschreven_) inner_.WriteHeader(status_);
    }

    std::string token_;
    std::string buffer_;
    bool doorgeven_ = false;
    bool bufferen_ = false;
    bool geschreven_ = false;
    int status_ = 0;
};

}  // namespace

// The pattern is tried on each form tag alone (it cannot reach past the tag's
// '>'), not on the whole page. A POST form's tag is written as "<form" in lower
// case, as the pattern's replacement writes it, and the hidden field follows its
// '>'. The page grows in place: the parts after each form move up once, from the
// last form back to the first, so no second copy of the page is made.
void zetTokenInFormulieren(std::string& html, const std::string& token) {
    const std::string veld = R"(<input type="hidden" name="_csrf" value=")" + token + "\">";
    std::vector<size_t> naTag;  // the place just after the '>' of each POST form, in page order
    for (size_t p = volgendeForm(html, 0); p != std::string::npos;) {
        const size_t eind = html.find('>', p);
        if (eind == std::string::npos) break;
        if (RE2::FullMatch(std::string_view(html).substr(p, eind + 1 - p), formPatroon())) {
            std::memcpy(html.data() + p + 1, "form", 4);
            naTag.push_back(eind + 1);
        }
        p = volgendeForm(html, eind + 1);
    }
    if (naTag.empty()) return;
    size_t oud = html.size();
    html.resize(oud + naTag.size() * veld.size());
    char* d = html.data();
    // Part i (from naTag[i] up to the next form's place or the old end) moves up by (i + 1) fields.
    for (size_t i = naTag.size(); i-- > 0;) {
        const size_t van = naTag[i];
        const size_t verschuiving = i * veld.size();
        std::memmove(d + van + verschuiving + veld.size(), d + van, oud - van);
        std::memcpy(d + van + verschuiving, veld.data(), veld.size());
        oud = van;
    }
}

http::Handler Server::beveiliging(http::Handler next) const {
    return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
        zetVeiligheidsKoppen(w.Header());
        if (LimietRij rij = limietRij(r.method, r.path); !rij.naam.empty()) {
            if (!begrenzer().toestaan(std::string(rij.naam) + "|" + clientIP(r), rij.limiet, rij.venster)) {
                w.Header().Set("Retry-After", "60");
                if (!isNavigatie(r)) {
                    // In the caller's language: nobody is signed in on most of these routes.
                    http::Error(w, i18n::VertaalFout(*talen_, taalVan(r, 0), i18n::foutmelding::TeVeel), 429);
                    return;
                }
                // A browser gets a page of the desk: the form it posted, with what was typed, or else
                // the error page. Nothing of the post is checked or stored.
                const http::Handler* formulier = r.method == "POST" ? teVeelPaginaVoor(*this, r.path) : nullptr;
                if (!formulier) return foutPagina(r, w, 429, i18n::foutmelding::TeVeel);
                letOpProxy(r);
                CsrfSchrijver schrijver(w, csrfToken(w, r, isHTTPS(r)));
                (*formulier)(r, schrijver);
                schrijver.klaar();
                return;
            }
        }
        letOpProxy(r);
        std::string token = csrfToken(w, r, isHTTPS(r));
        if (!csrfControle(w, r)) return;
        CsrfSchrijver schrijver(w, std::move(token));
        next(r, schrijver);
        schrijver.klaar();
    };
}

}  // namespace orvanta::web
