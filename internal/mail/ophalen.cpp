#include "mail/ophalen.h"

namespace orvanta::mail {

Leeg Ophaling::Afronden(std::span<const std::uint32_t> afgehandeld, std::span<const std::uint32_t> bewaren) {
    if (!afronden_) return fout("deze ophaalronde is al afgesloten");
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
