#include "web/account/tweestaps_logica.h"

#include <arpa/inet.h>

#include <array>

#include "store/gebruikers.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::web {
namespace {

std::string zonderPoort(std::string_view host) {
    // "[::1]:8484" -> "::1"; "host:8484" -> "host"; a bare IPv6 address stays whole.
    std::string_view h = host;
    if (!h.empty() && h.front() == '[') {
        const auto sluit = h.find(']');
        h = sluit == std::string_view::npos ? h.substr(1) : h.substr(1, sluit - 1);
    } else if (h.find(':') == h.rfind(':') && h.find(':') != std::string_view::npos) {
        h = h.substr(0, h.find(':'));
    }
    std::string uit(h);
    for (char& c : uit) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return uit;
}

}  // namespace

bool tfaAfgedwongen(std::string_view beleid, const store::Gebruiker& g) {
    if (beleid == "iedereen") return true;
    if (beleid == "beheerders") return g.IsBeheerder();
    return false;
}

bool doorgestuurd(const http::Headers& koppen) {
    // What proxies and tunnels add; a value in any of them means the socket's
    // peer is not where the request began.
    constexpr std::array<std::string_view, 11> proxyKoppen = {
        "Forwarded", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto", "X-Forwarded-Server",
        "X-Real-Ip", "X-Client-Ip",     "True-Client-Ip",   "Cf-Connecting-Ip",  "X-Original-Url",
        "Via"};
    for (auto naam : proxyKoppen) {
        for (auto waarde : koppen.GetAll(naam)) {
            if (!waarde.empty()) return true;
        }
    }
    return false;
}

bool lokaleHost(std::string_view host) {
    const std::string h = zonderPoort(host);
    if (h == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool lokaleBrowser(bool vanafDezeServer, const http::Headers& koppen, std::string_view host) {
    return vanafDezeServer && !doorgestuurd(koppen) && lokaleHost(host);
}

FactorBesluit naFactorBesluit(bool lokaal, bool achterProxy, bool perMail, const store::Gebruiker& g,
                              std::string_view beleid, std::string_view methode) {
    if (lokaal && !achterProxy) return {false, "login.lokaal", "zonder tweede stap"};
    if (perMail) return {false, "login.mail", "code per mail, zonder tweede stap"};
    const bool nodig = g.TfaVerplicht || tfaAfgedwongen(beleid, g) || g.TotpAan || methode == "email";
    return {nodig, {}, {}};
}

bool moetKiezen(bool totpAan, bool methodeGekozen, bool keuzeGemarkeerd, bool kanMailen) {
    if (totpAan || methodeGekozen || keuzeGemarkeerd) return false;
    return kanMailen;
}

Keuze tfaKeuze(bool magKiezen, std::string_view methode, bool kanMailen) {
    if (!magKiezen) return Keuze::geweigerd;
    if (methode == "email" && kanMailen) return Keuze::mailOpslaan;
    return Keuze::appMarkeren;
}

void Markeringen::markeer(std::string_view token, Tijd nu) {
    std::lock_guard lock(mu_);
    marks_.insert_or_assign(std::string(token), nu);
}

bool Markeringen::heeft(std::string_view token) const {
    std::lock_guard lock(mu_);
    return marks_.find(token) != marks_.end();
}

void Markeringen::verwijder(std::string_view token) {
    std::lock_guard lock(mu_);
    if (auto it = marks_.find(token); it != marks_.end()) marks_.erase(it);
}

bool Markeringen::neem(std::string_view token, Tijd nu, std::chrono::seconds maxLeeftijd) {
    std::lock_guard lock(mu_);
    auto it = marks_.find(token);
    if (it == marks_.end()) return false;
    const bool vers = nu - it->second < maxLeeftijd;
    marks_.erase(it);
    return vers;
}

void Markeringen::ruimOp(Tijd nu, std::chrono::seconds maxLeeftijd) {
    std::lock_guard lock(mu_);
    std::erase_if(marks_, [&](const auto& m) { return nu - m.second >= maxLeeftijd; });
}

std::size_t Markeringen::aantal() const {
    std::lock_guard lock(mu_);
    return marks_.size();
}

bool controleerTweedeStap(store::Store& db, const store::Gebruiker& g, std::string_view code,
                          std::string_view herstelcode, totp::GebruikteStappen& stappen, totp::Moment nu) {
    const std::string schoon(text::TrimUnicode(code));
    if (schoon.empty()) {
        const std::string herstel(text::TrimUnicode(herstelcode));
        if (herstel.empty()) return false;
        auto gebruikt = store::GebruikHerstelcode(db, g.ID, herstel);
        store::LogBijFout(gebruikt, "herstelcode van gebruiker " + std::to_string(g.ID));
        return gebruikt.value_or(false);
    }
    code = schoon;
    // What cannot be read proves nothing: the step fails, and the log says why.
    auto methode = store::TfaMethode(db, g.ID);
    store::LogBijFout(methode, "methode van de tweede stap van gebruiker " + std::to_string(g.ID));
    if (!methode) return false;
    if (*methode == "email") return store::ControleerCode(db, g.ID, "tfa", code).has_value();
    auto geheim = store::TotpGeheim(db, g.ID);
    store::LogBijFout(geheim, "authenticatorgeheim van gebruiker " + std::to_string(g.ID));
    if (!geheim || geheim->empty()) return false;
    return totp::ControleerEenmalig(stappen, g.ID, *geheim, code, nu);
}

}  // namespace orvanta::web
