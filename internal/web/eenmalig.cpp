/*
 * Keeps short-lived texts in memory, each under a random reference and tied to one user. Bewaar
 * puts a text in, Neem hands it out and removes it, Lees hands it out and leaves it. Each purges
 * expired entries under the mutex before it touches the map.
 */
#include "web/eenmalig.h"

#include <algorithm>

#include "crypto/crypto.h"

namespace orvanta::web {

Uitkomst<std::string> Eenmalig::Bewaar(int64_t userID, std::string tekst, Moment nu) {
    auto willekeurig = crypto::RandomBytes(16);
    if (!willekeurig) return fout(wikkel(willekeurig.error(), "referentie maken"));
    std::string referentie = crypto::HexEncode(*willekeurig);
    std::lock_guard slot(mu_);
    opruimen(nu);
    // Only when 200 unexpired texts remain does the one that ends first make room.
    if (teksten_.size() >= kMaxTeksten) {
        auto oudste = std::min_element(teksten_.begin(), teksten_.end(),
                                       [](const auto& a, const auto& b) { return a.second.tot < b.second.tot; });
        teksten_.erase(oudste);
    }
    teksten_[referentie] = {userID, std::move(tekst), nu + kGeldig};
    return referentie;
}

std::optional<std::string> Eenmalig::Neem(std::string_view referentie, int64_t userID, Moment nu) {
    std::lock_guard slot(mu_);
    opruimen(nu);
    auto it = teksten_.find(referentie);
    // Another user's reference answers like an unknown one, and the text stays for its owner.
    if (it == teksten_.end() || it->second.userID != userID) return std::nullopt;
    std::string tekst = std::move(it->second.tekst);
    teksten_.erase(it);
    return tekst;
}

std::optional<std::string> Eenmalig::Lees(std::string_view referentie, int64_t userID, Moment nu) {
    std::lock_guard slot(mu_);
    opruimen(nu);
    auto it = teksten_.find(referentie);
    if (it == teksten_.end() || it->second.userID != userID) return std::nullopt;
    return it->second.tekst;
}

void Eenmalig::opruimen(Moment nu) {
    std::erase_if(teksten_, [nu](const auto& t) { return t.second.tot <= nu; });
}

}  // namespace orvanta::web
