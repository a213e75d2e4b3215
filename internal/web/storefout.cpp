#include "web/storefout.h"

#include <string>

#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "sqlite/origin.h"
#include "web/apiantwoord.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace fm = i18n::foutmelding;

// The one mapping: per kind the status, the API's code (empty: the step's own) and the
// fixed text.
struct Antwoord {
    int status;
    std::string_view apiCode;
    std::string_view tekst;
};

Antwoord antwoordVoor(const Fout& f) {
    switch (f.soort()) {
        case FoutSoort::geenRijen:
        case FoutSoort::nietGevonden:
            return {404, "niet_gevonden", fm::NietGevonden};
        case FoutSoort::ongeldig:
            return {400, "", fm::Ongeldig};
        case FoutSoort::geweigerd:
            return {403, "geweigerd", fm::GeenToegang};
        case FoutSoort::bestaatAl:
            return {409, "bestaat_al", fm::BestaatAl};
        case FoutSoort::tijdslimiet:
            return {504, "tijdslimiet", fm::Tijdslimiet};
        case FoutSoort::extern_:
            return {502, "extern", fm::Extern};
        case FoutSoort::verbinding:
            return {502, "verbinding", fm::Verbinding};
        case FoutSoort::aanmelding:
            return {502, "aanmelding", fm::Aanmelding};
        case FoutSoort::certificaat:
            return {502, "certificaat", fm::Certificaat};
        case FoutSoort::schijfVol:
            return {507, "schijf_vol", fm::SchijfVol};
        case FoutSoort::algemeen:
            break;
    }
    return {500, "", fm::Intern};
}

bool ontbreektRij(const Fout& f) {
    return f.is(FoutSoort::geenRijen) || f.is(FoutSoort::nietGevonden);
}

// Everything the reader does not see goes to the log: the whole error of a 500, a
// time-out and an outside service's answer.
void logWaarNodig(const Fout& f, std::string_view wat) {
    if (antwoordVoor(f).status >= 500) log::Line(std::string(wat) + ": " + f.tekst());
}

}  // namespace

int FoutStatus(const Fout& f) {
    return antwoordVoor(f).status;
}

std::string FoutTekst(const Fout& f, std::string_view ontbreekt) {
    const std::string& eigen = f.kern();
    if (ontbreektRij(f) && !ontbreekt.empty()) return std::string(ontbreekt);
    // Invalid input is told in its own words, unless the database refused it in its words.
    if (f.is(FoutSoort::ongeldig) && !eigen.empty() && !sqlite::IsFromDatabase(f)) return eigen;
    // A refusal or a duplicate in one of the desk's own error texts keeps it.
    if ((f.is(FoutSoort::geweigerd) || f.is(FoutSoort::bestaatAl)) && i18n::FoutTekstSleutel(eigen)) return eigen;
    return std::string(antwoordVoor(f).tekst);
}

void storeFout(http::ResponseWriter& w, const Fout& f, std::string_view wat, std::string_view ontbreekt) {
    logWaarNodig(f, wat);
    if (ontbreektRij(f) && ontbreekt.empty()) return http::NotFound(w);
    http::Error(w, FoutTekst(f, ontbreekt), FoutStatus(f));
}

void interneFout(http::ResponseWriter& w, const Fout& f, std::string_view wat) {
    storeFout(w, Fout(f.tekst()), wat);
}

void apiStoreFout(const Server& s, const http::Request& r, http::ResponseWriter& w, const Fout& f, std::string_view wat,
                  std::string_view code) {
    logWaarNodig(f, "api: " + std::string(wat));
    std::string taal = s.taalVan(r, 0);
    const Antwoord a = antwoordVoor(f);
    apiFout(w, a.status, a.apiCode.empty() ? code : a.apiCode, i18n::VertaalFout(s.talen(), taal, FoutTekst(f)));
}

bool magOfWeiger(http::ResponseWriter& w, const Uitkomst<bool>& mag, std::string_view weigering) {
    if (!mag) {
        storeFout(w, mag.error(), "rechten");
        return false;
    }
    if (!*mag) http::Error(w, weigering, 403);
    return *mag;
}

}  // namespace orvanta::web
