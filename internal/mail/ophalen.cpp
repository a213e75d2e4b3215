/*
 * Screens a downloaded message for overlong lines and ends a fetch pass through one of two
 * callbacks, settling or plain closing, at most one of which runs.
 */
#include "mail/ophalen.h"

namespace orvanta::mail {

void KeurRegels(RuwBericht& b) {
    std::string_view rest = b.Data;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        const std::size_t lengte = lf == std::string_view::npos ? rest.size() : lf;
        if (lengte > kMaxRegel + 1) {  // the CR of a line end does not count
            b.RegelTeLang = true;
            b.Data.clear();
            b.Data.shrink_to_fit();
            return;
        }
        if (lf == std::string_view::npos) return;
        rest.remove_prefix(lf + 1);
    }
}

Leeg Ophaling::Afronden(std::span<const std::uint32_t> afgehandeld, std::span<const std::uint32_t> bewaren) {
    if (!afronden_) return fout("deze ophaalronde is al afgesloten");
    // Both members are cleared before the call, so a second Afronden gets the error and the
    // destructor's Sluiten finds nothing left to close.
    auto afronden = std::move(afronden_);
    afronden_ = nullptr;
    sluiten_ = nullptr;
    return afronden(afgehandeld, bewaren);
}

void Ophaling::Sluiten() {
    afronden_ = nullptr;
    if (sluiten_) {
        auto sluiten = std::move(sluiten_);
        sluiten_ = nullptr;
        sluiten();
    }
}

}  // namespace orvanta::mail
