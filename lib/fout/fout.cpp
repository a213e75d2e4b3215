/*
 * Builds and reads chains of errors: wikkel puts a new outer error over its cause, and tekst and
 * kern walk inward along oorzaak_.
 */
#include "fout/fout.h"

namespace orvanta {

std::string Fout::tekst() const {
    std::string uit = eigen_;
    for (const Fout* f = oorzaak_.get(); f != nullptr; f = f->oorzaak_.get()) {
        uit += ": ";
        uit += f->eigen_;
    }
    return uit;
}

const std::string& Fout::kern() const {
    const Fout* f = this;
    while (f->oorzaak_) f = f->oorzaak_.get();
    return f->eigen_;
}

Fout wikkel(Fout oorzaak, std::string_view context) {
    // Copies kind and status first, since the next line moves `oorzaak` away.
    Fout buiten(std::string(context), oorzaak.soort_, oorzaak.status_);
    buiten.oorzaak_ = std::make_shared<const Fout>(std::move(oorzaak));
    return buiten;
}

}  // namespace orvanta
