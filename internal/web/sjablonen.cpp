// The page templates built into the program, parsed once at start.
#include "embed/embed.h"
#include "web/functies.h"
#include "web/web.h"

namespace orvanta::web {

Uitkomst<tmpl::Set> sjablonen(const i18n::Catalogus& talen, store::Store* db, std::string dataMap) {
    // The functions are bound to the catalogue and the store (settings, photos).
    tmpl::Functions f = sjabloonFuncties({.talen = &talen, .db = db, .dataMap = std::move(dataMap), .nu = {}});
    std::vector<tmpl::Source> bronnen;
    for (auto naam : embed::List("templates/*.html")) bronnen.push_back({std::string(naam), *embed::Read(naam)});
    // Labels from the catalogue and names from the settings: the same for one page,
    // so a row list asks for each distinct one once.
    const tmpl::Steady vast = {
        "t", "tl", "zin", "statusTekst", "soortTekst", "prioriteit", "prioriteitTekst", "instelling", "instellingInt"};
    return tmpl::Set::Parse(bronnen, std::move(f), vast);
}

}  // namespace orvanta::web
