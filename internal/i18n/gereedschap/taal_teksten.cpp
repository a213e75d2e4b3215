// Rewrites the "tekst." entries of a Dutch language file from the constants of
// schermteksten.h: entries for texts that no longer exist go, new ones come in,
// every other key stays as it is.
//
//     taal_teksten talen/nl.json
#include <fstream>
#include <iostream>
#include <sstream>

#include "i18n/catalogus.h"
#include "i18n/schermteksten.h"

int main(int argc, char** argv) {
    using namespace orvanta::i18n;
    if (argc != 2) {
        std::cerr << "gebruik: taal_teksten <pad naar nl.json>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream inhoud;
    inhoud << in.rdbuf();
    Controle c = Controleer("nl", inhoud.str(), Bundel{});
    if (!c.bundel) {
        for (const auto& f : c.uitslag.Fouten) std::cerr << f << '\n';
        return 1;
    }
    Bundel& bundel = *c.bundel;
    std::erase_if(bundel, [](const auto& paar) { return paar.first.starts_with("tekst."); });
    for (const auto& rij : SchermTeksten()) bundel[rij.sleutel] = Tekst{std::string(rij.nl), {}, {}};
    auto bytes = Opmaken(bundel);
    if (!bytes) {
        std::cerr << bytes.error().tekst() << '\n';
        return 1;
    }
    std::ofstream uit(argv[1], std::ios::binary | std::ios::trunc);
    uit << *bytes;
    return uit ? 0 : 1;
}
