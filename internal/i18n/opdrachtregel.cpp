/*
 * Exports and checks language files for the command line. Both actions build a fresh Catalogus
 * from the given source and call Herlaad before asking it for anything: the export for a complete
 * file, the check for the Dutch bundle to compare with. Output goes to the streams passed in, and
 * the outcome returns as an exit code.
 */
#include "i18n/opdrachtregel.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "text/format.h"

namespace orvanta::i18n {

Uitkomst<std::string> VolledigTaalbestand(std::string_view code, GeleverdeBron geleverd) {
    Catalogus cat({}, std::move(geleverd));
    cat.Herlaad();
    return cat.Bestand(code, "volledig");
}

int TaalExport(std::string_view code, std::ostream& uit, std::ostream& fouten, GeleverdeBron geleverd) {
    auto bestand = VolledigTaalbestand(code, std::move(geleverd));
    if (!bestand) {
        // Nothing has gone to `uit` at this point, so a failed export leaves that stream empty.
        fouten << text::Format("taal %s: %v", {code, bestand.error().tekst()}) << '\n';
        return 1;
    }
    uit << *bestand;
    uit.flush();
    return 0;
}

int ControleerTaalbestand(std::string_view pad, std::ostream& uit, GeleverdeBron geleverd) {
    std::ifstream in{std::filesystem::path(pad), std::ios::binary};
    std::ostringstream inhoud;
    if (in) inhoud << in.rdbuf();
    if (!in) {
        uit << text::Format("open %s: %s", {pad, std::strerror(errno)}) << '\n';
        return 1;
    }
    std::string code = std::filesystem::path(pad).filename().string();
    // Five is the length of ".json": "pt-BR.json" becomes "pt-BR", while "en.txt" stays whole and
    // is then refused as a language code.
    if (code.size() > 4 && code.ends_with(".json")) code.resize(code.size() - 5);

    Catalogus cat({}, std::move(geleverd));
    cat.Herlaad();
    Controle c = Controleer(code, inhoud.str(), *cat.BronBundel());
    const Uitslag& u = c.uitslag;
    for (const auto& f : u.Fouten) uit << "FOUT       " << f << '\n';
    for (const auto& k : u.Onbekend)
        uit << "onbekend   " << k << " (het Nederlands kent deze sleutel niet; wordt genegeerd)\n";
    for (const auto& k : u.Ontbreekt) uit << "ontbreekt  " << k << '\n';
    uit << text::Format("\n%s: %d teksten, %d fouten, %d ontbrekend, %d onbekend\n",
                        {code, u.Aantal, u.Fouten.size(), u.Ontbreekt.size(), u.Onbekend.size()});
    uit.flush();
    return u.Fouten.empty() ? 0 : 1;
}

}  // namespace orvanta::i18n
