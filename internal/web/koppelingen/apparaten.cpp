/*
 * Serves the devices card and the Intune certificate step. A handler checks the caller's right,
 * runs one operation and redirects to a page that shows the result, except for the group search
 * and the download, which answer directly. Certificate outcomes travel through status records in
 * the store: the operations write or wipe them, and apparatenData reads them back when the page is
 * next built. A refused certificate therefore counts as a handled request, and only a failure to
 * store or record something reaches storeFout.
 */
#include "web/koppelingen/apparaten.h"

#include <set>

#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "inventaris/inventaris.h"
#include "log/log.h"
#include "msbeheer/mscontrole.h"
#include "msbeheer/msfout.h"
#include "msbeheer/msmelding.h"
#include "msbeheer/mswizard.h"
#include "msgegevens/intune.h"
#include "store/apparaten.h"
#include "store/instellingcatalogus.h"
#include "store/koppelingen.h"
#include "store/teams.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/inventarisuitslag.h"
#include "web/kader.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/koppelingen/mswizard.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace inst = store::inst;

namespace {

// The query part picks the message and the fragment scrolls to the card; adding and removing a
// group share this address.
constexpr std::string_view kGroepOpgeslagen = "/koppelingen?melding=apparaatgroep#apparaten";
// The upload form is tiny; whatever comes beyond this stays in the spooled body.
constexpr uint64_t kFormulierInGeheugen = 4ull << 20;
// 1 << 20 is 1,048,576 bytes; the upload handler turns a certificate file that cannot be read
// within this limit into the empty text.
constexpr uint64_t kMaxCertificaat = 1ull << 20;

// The reader's language for the texts that a handler builds.
struct Vertaling {
    // Borrowed from the server, so a Vertaling may live no longer than the request that built it.
    const i18n::Catalogus& talen;
    std::string taal;
};

Vertaling vertalingVoor(const Server& s, const http::Request& r) {
    return {s.talen(), s.taalVan(r, s.gebruikerUit(r).ID)};
}

std::string zegf(const Vertaling& v, std::string_view formaat, std::string_view waarde) {
    return i18n::ZegfIn(v.talen, v.taal, formaat, {std::string(waarde)});
}

// A new certificate ends the step's last refusal and the test of the one before.
Leeg certificaatUitkomstenWissen(store::Store& db) {
    // PROBEER leaves at the first failure, so the test outcome is wiped only after the step's
    // refusal is gone.
    PROBEER(store::WisToestand(db, store::toestand::IntuneCert));
    return store::WisToestand(db, store::toestand::IntuneTest);
}

Leeg certificaatGelukt(store::Store& db, std::string_view code, const store::ToestandWaarden& waarden = {}) {
    // The notice is written first: if that fails, the older refusal and test outcome stay as they
    // were and the caller gets the error.
    PROBEER(msbeheer::msGelukt(db, code, waarden));
    return certificaatUitkomstenWissen(db);
}

// The certificate step's refusal; the reason itself goes to the log.
Leeg certificaatGeweigerd(store::Store& db, const Fout& f, std::string_view code) {
    return store::ZetToestandFout(db, store::toestand::IntuneCert, f, code);
}

// ---- handlers

void apparaatGroepenZoek(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // A refused caller has already been answered by the guard, so the handler must return without
    // writing anything more. The same holds for the other guards here.
    if (!magKoppelingen(s, w, r)) return;
    const std::string term(text::Trim(r.query.Get("q")));
    const Vertaling v = vertalingVoor(s, r);
    tmpl::Map data{{"Term", term}, {"Taal", v.taal}};
    // A failed search still renders the fragment, with "Fout" filled in place of "Gevonden". A
    // blank term succeeds with an empty list.
    if (auto gevonden = nieuweApparaatGroepen(s.db(), term); !gevonden) {
        // The reader learns what kind of failure it was; Microsoft's own words go to the log.
        log::Line("apparaatgroepen zoeken: " + gevonden.error().tekst());
        const store::FoutReden reden = msbeheer::microsoftReden(gevonden.error());
        data["Fout"] =
            zegf(v, i18n::tekst::ZoekenInMicrosoft365LukteNiet, codeMetWaarden(s, r, reden.code, reden.waarden));
    } else {
        tmpl::List lijst;
        for (const msgegevens::Groep& g : *gevonden) lijst.emplace_back(tmpl::Map{{"ID", g.ID}, {"Naam", g.Naam}});
        data["Gevonden"] = std::move(lijst);
    }
    renderDeel(s, w, "apparaatgroepen_deel", std::move(data));
}

void apparaatGroepToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magKoppelingen(s, w, r)) return;
    // A null form means the reader has already written the answer, so nothing may follow it.
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    const std::string_view groep = text::Trim(f->values.Get("groep_id"));
    // A blank id writes nothing; the redirect below is the same either way.
    if (!groep.empty()) {
        if (auto b = store::ZetInventarisBron(s.db(), groep, text::Trim(f->values.Get("naam"))); !b)
            return storeFout(w, b.error(), "apparaatgroep bewaren");
    }
    naar(w, r, kGroepOpgeslagen);
}

void apparaatGroepVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magKoppelingen(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    // Only a number above zero reaches the store: "0", a negative number or plain text falls
    // through to the redirect without removing anything.
    if (auto id = atoi(text::Trim(f->values.Get("id"))); id && *id > 0) {
        if (auto v = store::VerwijderInventarisBron(s.db(), *id); !v)
            return storeFout(w, v.error(), "apparaatgroep verwijderen");
    }
    naar(w, r, kGroepOpgeslagen);
}

void apparatenBijwerken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magKoppelingen(s, w, r)) return;
    // A false result means no run was started by this request; the page then says one is running,
    // and no audit line is written for it.
    if (!inventaris::Start(s.db())) return naar(w, r, "/koppelingen?melding=apparatenloopt#apparaten");
    s.audit(r, "apparaten.bijgewerkt", "inventaris", 0, "");
    naar(w, r, "/koppelingen#apparaten");
}

void intuneCertificaatOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto form = r.ParseForm(kFormulierInGeheugen);
    if (!form) return http::Error(w, i18n::foutmelding::OngeldigFormulier, 400);
    // Keeps two cases apart: no value when the form had no file, and an empty text when a file
    // came but could not be read within the limit. The first is reported as a missing file, the
    // second as a refused one.
    std::optional<std::string> pem;
    if (const http::FormFile* bestand = (*form)->File("certificaat")) {
        // A larger file is no certificate with its key: it is read as the empty text and refused.
        pem = bestand->ReadAll(kMaxCertificaat).value_or("");
    }
    // The pointer looks into the local optional, which outlives the call.
    if (auto u = intuneCertificaatUpload(s.db(), pem ? &*pem : nullptr); !u)
        return storeFout(w, u.error(), "certificaat bewaren");
    naar(w, r, msTerugApparaten(s.db(), "certificaat"));
}

void intuneCertificaatMaken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto u = intuneCertificaatNieuw(s.db()); !u) return storeFout(w, u.error(), "certificaat maken");
    naar(w, r, msTerugApparaten(s.db(), "certificaat"));
}

void intuneCerDownload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto cer = msgegevens::IntuneCer(s.db());
    if (!cer) return http::Error(w, i18n::foutmelding::GeenCertificaat, 404);
    // These headers go before the body, and the answer is kept out of caches because a new
    // certificate is served at the same address.
    w.Header().Set("Content-Type", "application/x-pem-file");
    w.Header().Set("Content-Disposition", "attachment; filename=\"orvanta-intune.cer\"");
    w.Header().Set("Cache-Control", "no-store");
    w.Write(*cer);
}

void intuneCertificaatWissen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto u = intuneCertificaatVergeten(s.db()); !u) return storeFout(w, u.error(), "certificaat wissen");
    naar(w, r, msTerugApparaten(s.db(), "certificaat"));
}

void intuneTest(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // Testing asks for the right to manage integrations, where the certificate handlers above ask
    // for the administrator role.
    if (!magKoppelingen(s, w, r)) return;
    if (auto u = msbeheer::msIntuneTest(s.db()); !u) return storeFout(w, u.error(), "Intune-test bewaren");
    naar(w, r, msTerugApparaten(s.db(), "test"));
}

}  // namespace

std::string msTerugApparaten(store::Store& db, std::string_view stap) {
    // Decided at the moment of the redirect, so an action begun in the wizard returns to its step
    // only while the wizard is still active.
    return msbeheer::msWizardActief(db) ? msAdres(stap) : "/koppelingen#apparaten";
}

Uitkomst<std::vector<msgegevens::Groep>> nieuweApparaatGroepen(store::Store& db, std::string_view term) {
    term = text::Trim(term);
    if (term.empty()) return std::vector<msgegevens::Groep>{};
    // The local list is read before the directory is asked, so a failing database costs no outside
    // request.
    auto bronnen = store::InventarisBronnen(db);
    if (!bronnen) return std::unexpected(std::move(bronnen).error());
    auto treffers = msgegevens::ZoekGroepenOpNaam(db, term);
    if (!treffers) return std::unexpected(std::move(treffers).error());
    // std::less<> lets the set be searched with other string types without building a std::string
    // for the lookup.
    std::set<std::string, std::less<>> gekozen;
    for (const store::InventarisBron& b : *bronnen) gekozen.insert(b.GroepID);
    // Erasing in place keeps the directory's order: hits A, B, C with B already chosen leave A, C.
    std::erase_if(*treffers, [&](const msgegevens::Groep& g) { return gekozen.contains(g.ID); });
    return treffers;
}

Leeg intuneCertificaatUpload(store::Store& db, const std::string* pem) {
    if (!pem)
        return store::ZetToestand(db, store::toestand::IntuneCert, store::ToestandSoort::fout,
                                  "koppelingen.intune_cert_geen_bestand");
    auto cert = msgegevens::BewaarIntuneCertificaat(db, *pem);
    // Only an invalid file gets the text about a wrong certificate. Any other failure passes an
    // empty code, so it is not blamed on the file.
    if (!cert)
        return certificaatGeweigerd(db, cert.error(),
                                    cert.error().is(FoutSoort::ongeldig) ? "koppelingen.intune_cert_ongeldig" : "");
    // The subject is handed over as a named value, so the notice can tell the administrator which
    // certificate was stored.
    return certificaatGelukt(db, msbeheer::melding::CertificaatBewaard, {{"onderwerp", cert->Onderwerp}});
}

Leeg intuneCertificaatNieuw(store::Store& db) {
    // The certificate text the maker gives back is not needed here: the page downloads it.
    if (auto cert = msgegevens::MaakIntuneCertificaat(db); !cert)
        return certificaatGeweigerd(db, cert.error(), "koppelingen.intune_cert_maken_mislukt");
    return certificaatGelukt(db, msbeheer::msZin(i18n::tekst::CertificaatGemaaktDownloadHetEnZet));
}

Leeg intuneCertificaatVergeten(store::Store& db) {
    store::KoppelingWijziging w(db);
    // Emptying the setting is only prepared on this object; Bewaar writes it. The app token is
    // dropped after that write has succeeded, so a failed save leaves both the token and the
    // recorded outcomes untouched.
    PROBEER(w.Leegmaken({&inst::IntuneCertPem}));
    PROBEER(w.Bewaar());
    msgegevens::VergeetAppToken();
    return certificaatUitkomstenWissen(db);
}

void apparatenData(const Server& s, const http::Request& r, tmpl::Map& data) {
    store::Store& db = s.db();
    auto bronnen = store::InventarisBronnen(db);
    store::LogBijFout(bronnen, "apparaatgroepen voor de koppelingen");
    tmpl::List lijst;
    // A failed read has been logged above and gives an empty list here, so the rest of the page
    // still renders.
    for (const store::InventarisBron& b : bronnen.value_or(std::vector<store::InventarisBron>{}))
        lijst.emplace_back(tmpl::Map{{"ID", b.ID}, {"GroepID", b.GroepID}, {"Naam", b.Naam}});
    data["ApparaatBronnen"] = std::move(lijst);
    const InventarisUitslag uitslag = inventarisUitslag(s, r);
    data["ApparatenLaatst"] = uitslag.laatst;
    data["ApparatenResultaat"] = uitslag.resultaat;
    data["ApparatenFout"] = uitslag.fout;
    data["ApparatenStap"] = uitslag.stap;
    data["ApparatenInterval"] = inventaris::IntervalUren(db);
    data["ApparatenBezig"] = inventaris::Bezig();
    // Without a stored test the key stays absent, so the template can tell "not tested" from an
    // outcome. "IntuneCertFout" is set in either case.
    if (auto t = store::HaalToestand(db, store::toestand::IntuneTest)) data["IntuneTest"] = toestandTekst(s, r, *t);
    data["IntuneCertFout"] = toestandFoutTekst(s, r, store::toestand::IntuneCert);
    // The first part of the pair says whether a certificate is present; "IntuneCert" is left out
    // when it is not.
    if (auto [er, cert] = msgegevens::IntuneCertificaatStand(db); er)
        data["IntuneCert"] = tmpl::Map{
            {"Onderwerp", cert.Onderwerp}, {"VerlooptTekst", cert.VerlooptTekst}, {"Vingerafdruk", cert.Vingerafdruk}};
}

void routesApparaten(Server& s) {
    // The group search and the Intune test run in the koppeling lane and have their right checked
    // at the door as well as in the handler. The other routes use the ordinary request lane and
    // rely on the staff guard plus the handler's own check.
    moet(s.route("GET /koppelingen/apparaten/zoek", Bewaking::agent, Baan::koppeling, DeurRecht{"koppelingen.beheren"},
                 op(s, apparaatGroepenZoek)));
    moet(s.route("POST /koppelingen/apparaten/groep", Bewaking::agent, Baan::verzoek, op(s, apparaatGroepToevoegen)));
    moet(s.route("POST /koppelingen/apparaten/groep/verwijderen", Bewaking::agent, Baan::verzoek,
                 op(s, apparaatGroepVerwijderen)));
    moet(s.route("POST /koppelingen/apparaten/bijwerken", Bewaking::agent, Baan::verzoek, op(s, apparatenBijwerken)));
    moet(s.route("POST /koppelingen/intune/certificaat", Bewaking::agent, Baan::verzoek,
                 op(s, intuneCertificaatOpslaan)));
    moet(s.route("POST /koppelingen/intune/certificaat/maken", Bewaking::agent, Baan::verzoek,
                 op(s, intuneCertificaatMaken)));
    moet(s.route("GET /koppelingen/intune/certificaat/cer", Bewaking::agent, Baan::verzoek, op(s, intuneCerDownload)));
    moet(s.route("POST /koppelingen/intune/certificaat/wissen", Bewaking::agent, Baan::verzoek,
                 op(s, intuneCertificaatWissen)));
    moet(s.route("POST /koppelingen/intune/test", Bewaking::agent, Baan::koppeling, DeurRecht{"koppelingen.beheren"},
                 op(s, intuneTest)));
}

}  // namespace orvanta::web
