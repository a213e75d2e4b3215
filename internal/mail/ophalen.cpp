#include "mail/ophalen.h"

namespace orvanta::mail {

Leeg Ophaling::Afronden(std::span<const std::uint32_t> verwerkt) {
    if (!afronden_) return fout("deze ophaalronde is al afgesloten");
    auto afronden = std::move(afronden_);
    afronden_ = nullptr;
    sluiten_ = nullptr;
    return afronden(verwerkt);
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
