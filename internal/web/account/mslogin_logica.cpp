/*
 * Keeps the pending Microsoft sign-ins in memory and decides which agent a Microsoft identity
 * belongs to. Each of the two tables has its own lock, clears expired entries when one is added
 * and checks the expiry again on reading; the caller passes the time. A device entry can be read
 * repeatedly until it is forgotten, while an issued state is gone after one use. Nothing is
 * written to the store, so a restart drops whatever was pending.
 */
#include "web/account/mslogin_logica.h"

#include <algorithm>

#include "crypto/crypto.h"
#include "store/gebruikers.h"
#include "store/tekstbewerking.h"
#include "text/text.h"
#include "web/account/aanmeld_logica.h"

namespace orvanta::web {

namespace {

bool isGuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool streep = i == 8 || i == 13 || i == 18 || i == 23;
        // Refuses both a dash elsewhere and another character where a dash belongs.
        if (streep != (s[i] == '-')) return false;
        if (!streep && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

}  // namespace

Uitkomst<std::string> MsLoginTabel::bewaar(MsLogin l, store::Moment nu) {
    // 24 bytes become a key of 48 hex characters. When the random source fails, the error returns
    // before the table is touched.
    std::string sleutel = crypto::HexEncode(PROBEER(crypto::RandomBytes(24)));
    l.Tot = nu + kDuur;
    std::lock_guard lock(mu_);
    // An entry whose end equals `nu` has expired, as in `haal`.
    std::erase_if(logins_, [nu](const auto& paar) { return paar.second.Tot <= nu; });
    logins_[sleutel] = std::move(l);
    return sleutel;
}

std::optional<MsLogin> MsLoginTabel::haal(std::string_view sleutel, store::Moment nu) {
    std::lock_guard lock(mu_);
    auto it = logins_.find(sleutel);
    if (it == logins_.end()) return std::nullopt;
    if (it->second.Tot <= nu) {
        logins_.erase(it);
        return std::nullopt;
    }
    // A copy, because the lock ends with this call and another thread may then erase the entry.
    return it->second;
}

void MsLoginTabel::vergeet(std::string_view sleutel) {
    std::lock_guard lock(mu_);
    if (auto it = logins_.find(sleutel); it != logins_.end()) logins_.erase(it);
}

std::size_t MsLoginTabel::aantal() const {
    std::lock_guard lock(mu_);
    return logins_.size();
}

MsLoginTabel& msLoginTabel() {
    static MsLoginTabel tabel;
    return tabel;
}

// Makes room in order: expired states, then the oldest of this address, then the oldest of all. An
// address at its limit thus pushes out its own state first.
void MsStaten::uitgeven(std::string state, std::string adres, store::Moment nu) {
    std::lock_guard lock(mu_);
    std::erase_if(staten_, [nu](const auto& paar) { return paar.second.tot <= nu; });
    const auto vanAdres = std::count_if(staten_.begin(), staten_.end(),
                                        [&adres](const auto& paar) { return paar.second.adres == adres; });
    if (static_cast<std::size_t>(vanAdres) >= kPerAdres) staten_.erase(oudste(adres));
    if (staten_.size() >= kMax) staten_.erase(oudste(""));
    staten_[std::move(state)] = {nu + kDuur, std::move(adres)};
}

bool MsStaten::inwisselen(std::string_view state, store::Moment nu) {
    std::lock_guard lock(mu_);
    auto it = staten_.find(state);
    if (it == staten_.end()) return false;
    const bool geldig = it->second.tot > nu;
    // Erased whether still valid or not, so a second try with the same state fails.
    staten_.erase(it);
    return geldig;
}

std::size_t MsStaten::aantal() const {
    std::lock_guard lock(mu_);
    return staten_.size();
}

// An empty `adres` means every address. The caller holds the lock, and must not erase the result
// when nothing matched, as it is then `end()`.
std::map<std::string, MsStaten::Uitgegeven, std::less<>>::iterator MsStaten::oudste(std::string_view adres) {
    auto beste = staten_.end();
    for (auto it = staten_.begin(); it != staten_.end(); ++it)
        if ((adres.empty() || it->second.adres == adres) &&
            (beste == staten_.end() || it->second.tot < beste->second.tot))
            beste = it;
    return beste;
}

MsStaten& msStaten() {
    static MsStaten staten;
    return staten;
}

// The setting must be a GUID, so a domain name or an empty setting matches no tenant. Case and
// outer spaces do not count.
bool tenantKlopt(std::string_view tenantInstelling, std::string_view tid) {
    const std::string eigen = store::trimSpatie(tenantInstelling);
    return isGuid(eigen) && text::ToLower(eigen) == text::ToLower(store::trimSpatie(tid));
}

std::optional<store::Gebruiker> msGebruiker(store::Store& db, const MsIdentiteit& id) {
    if (!tenantKlopt(db.Instelling(store::inst::GraphTenant), id.tid)) return std::nullopt;
    if (store::trimSpatie(id.adres).empty()) return std::nullopt;
    auto g = store::GebruikerVoorEmail(db, id.adres);
    if (!g || !magCodeKrijgen(*g, db.NuMoment())) return std::nullopt;
    // A directory id that cannot be read cannot be compared: no sign-in.
    auto gelezen = store::EntraIDVan(db, g->ID);
    store::LogBijFout(gelezen, "Microsoft-aanmelding: directory-id van " + g->Email);
    if (!gelezen) return std::nullopt;
    const std::string entra = store::trimSpatie(*gelezen);
    // A stored directory id must match as well; without one, the tenant and address decide.
    if (!entra.empty() && text::ToLower(entra) != text::ToLower(store::trimSpatie(id.oid))) return std::nullopt;
    return std::move(*g);
}

}  // namespace orvanta::web
