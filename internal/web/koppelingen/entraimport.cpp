/*
 * Serves the administrator pages for importing directory users: the rules, the schedule, the
 * permission check, the preview and the import itself. Each handler checks for an administrator,
 * does its work through the store or the directory modules, and sends the browser back to a page.
 * The outcome of an import or a permission check travels through status records in the store,
 * which the import page reads on its next load. Both import buttons share one atomic flag, so a
 * second start does nothing while the first still runs. The preview collects the same directory
 * users but only counts and compares them.
 */
#include "web/koppelingen/entraimport.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "log/log.h"
#include "store/entra.h"
#include "store/gebruikers.h"
#include "store/instellingcatalogus.h"
#include "store/kalender.h"
#include "store/koppelingen.h"
#include "store/tekstbewerking.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/agentuitnodiging.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {
namespace {

namespace inst = store::inst;

// Both the cap on collected guest names and the "more guests" flag of the page use this number, so
// the two cannot drift apart.
constexpr size_t kGastNamen = 5;

// On while a background import runs: one at a time from the integrations and import pages.
std::atomic<bool> achtergrondImport{false};

// Starts the directory import on a task of its own unless one runs already.
void startGebruikersImport(const Server& s) {
    // compare_exchange_strong takes the expected value by reference, hence a variable. The
    // exchange tests and sets in one step: of two simultaneous clicks, one gets through and the
    // other returns here.
    bool uit = false;
    if (!achtergrondImport.compare_exchange_strong(uit, true)) return;
    store::Store& db = s.db();
    // Written before the task starts. The other way round, a quick import could record its outcome
    // first and then have it overwritten by "bezig".
    store::LogBijFout(store::ZetToestand(db, store::toestand::Gebruikers, store::ToestandSoort::bezig, ""),
                      "toestand van de gebruikersimport");
    // The task outlives the request, so it holds the store by reference and its own copy of the
    // import environment. That environment refers back to the server, which must therefore outlive
    // the task.
    const bool gestart = s.achtergrond([&db, omgeving = entraOmgeving(s)] {
        store::SyncResultaat r2;
        auto gedaan = entra::VoerUit(db, omgeving, r2);
        // Success stores a line of counts, such as "3 nieuw, 12 bijgewerkt, 1 uitgezet", which
        // belongs to the users' status record. Failure stores the error with its code instead.
        store::LogBijFout(
            gedaan ? store::ZetToestand(db, store::toestand::Gebruikers, store::ToestandSoort::ok, "",
                                        std::to_string(r2.Nieuw) + " nieuw, " + std::to_string(r2.Bijgewerkt) +
                                            " bijgewerkt, " + std::to_string(r2.Uitgezet) + " uitgezet")
                   : store::ZetToestandFout(db, store::toestand::Gebruikers, gedaan.error(),
                                            entra::FoutCode(gedaan.error())),
            "toestand van de gebruikersimport");
        // Cleared only after the outcome is recorded. Earlier, a new import could start and write
        // "bezig", which this task would then overwrite with its own result.
        achtergrondImport = false;
    });
    // Without a task nobody else clears the flag, and later starts would keep returning at the
    // exchange.
    if (!gestart) achtergrondImport = false;
}

// Active directory users not kept out of the sync, whose address was not collected.
std::vector<ImportRij> nietGevonden(store::Store& db, const std::set<std::string>& gezien) {
    // A failed read is logged and then counts as an empty list, so the preview still appears,
    // without users to switch off.
    auto rijen = store::ActieveEntraGebruikers(db);
    store::LogBijFout(rijen, "gebruikers die de import zou uitzetten");
    std::vector<ImportRij> weg;
    // value_or gives a copy of the list that lives as long as the loop, which is why names and
    // addresses can be moved out of it. The address is compared in the adresVorm form, the same
    // form the caller puts in the set.
    for (auto& r : rijen.value_or(std::vector<store::EntraLid>{}))
        if (!gezien.contains(store::adresVorm(r.Email)))
            weg.push_back({.ID = r.ID, .Naam = std::move(r.Naam), .Email = std::move(r.Email), .Bestaat = true});
    return weg;
}

tmpl::List rijenLijst(const std::vector<ImportRij>& rijen) {
    tmpl::List l;
    for (const auto& r : rijen)
        l.emplace_back(tmpl::Map{{"ID", r.ID},
                                 {"Naam", r.Naam},
                                 {"Email", r.Email},
                                 {"Afdeling", r.Afdeling},
                                 {"Kantoor", r.Kantoor},
                                 {"Bestaat", r.Bestaat}});
    return l;
}

// Turns the preview into template data. With 7 guests the page gets 5 names, the total 7 and
// MeerGasten true; with exactly 5 guests MeerGasten is false.
tmpl::Map voorbeeldData(const ImportVoorbeeld& v) {
    tmpl::List tellingen, gasten;
    for (const auto& t : v.Tellingen)
        tellingen.emplace_back(tmpl::Map{{"Naam", t.Naam}, {"Rol", t.Rol}, {"Aantal", t.Aantal}});
    for (const auto& n : v.GastenNamen) gasten.emplace_back(n);
    return {{"Rijen", rijenLijst(v.Rijen)},
            {"Tellingen", std::move(tellingen)},
            {"Gasten", v.Gasten},
            {"GastenNamen", std::move(gasten)},
            {"MeerGasten", v.Gasten > static_cast<int64_t>(kGastNamen)},
            {"AlsAgent", v.AlsAgent},
            {"Nieuw", v.Nieuw},
            {"Bestaat", v.Bestaat},
            {"Gevonden", v.Gevonden},
            {"NietGevonden", rijenLijst(v.NietGevonden)}};
}

// The query goes into the address as given, without escaping, so callers pass fixed, ready-made
// text.
void naarImport(http::ResponseWriter& w, const http::Request& r, std::string_view query) {
    naar(w, r, "/koppelingen/import?" + std::string(query));
}

// Why the groups could not be read, in the reader's language: the one cause an administrator
// mends here has its own words; Graph's and the network's own words go to the log.
std::string groepFout(const Server& s, const http::Request& r, const Fout& f) {
    const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    // The cause is recognised by its exact text. If that wording changes where the error is made,
    // this case falls through to the general message that points to the log.
    if (f.kern() == "Microsoft 365 is nog niet gekoppeld") return s.talen().T(taal, "import.groepen_niet_gekoppeld");
    log::Line("[entra] groepen ophalen: " + msgegevens::kortFout(f));
    return s.talen().T(taal, "import.groepen_reden_logboek");
}

// The last permission check, one line a check in the reader's language.
std::string rechtenRegels(const Server& s, const http::Request& r) {
    std::string uit;
    // Newlines go between checks, not after the last: three checks give two newlines, no stored
    // checks an empty string. For a failed check the reason is itself a code with values, so it is
    // put into words first and then filled into the line.
    for (const auto& u : msbeheer::LeesUitslagen(s.db(), store::toestand::EntraRechten)) {
        const std::string naam = codeMetWaarden(s, r, "import.recht_" + u.Deel, {});
        uit += (uit.empty() ? "" : "\n") +
               (u.Gelukt
                    ? codeMetWaarden(s, r, "import.recht_regel_ok", {{"naam", naam}, {"recht", u.Rechten}})
                    : codeMetWaarden(
                          s, r, "import.recht_regel_mislukt",
                          {{"naam", naam}, {"recht", u.Rechten}, {"reden", codeMetWaarden(s, r, u.Code, u.Waarden)}}));
    }
    return uit;
}

// Builds the page from stored data first, then adds the group list and, on request, the preview. A
// failing part becomes a message or an empty value, so the rest of the page still renders.
void importScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    store::Store& db = s.db();
    auto bronnen = store::LijstEntraBronnen(db);
    store::LogBijFout(bronnen, "importregels");
    tmpl::List regels;
    for (const auto& b : bronnen.value_or(std::vector<store::EntraBron>{}))
        regels.emplace_back(
            tmpl::Map{{"ID", b.ID}, {"Soort", b.Soort}, {"Waarde", b.Waarde}, {"Naam", b.Naam}, {"Rol", b.Rol}});
    const std::string interval = db.Instelling(inst::EntraIntervalUren);
    // A status record that cannot be read becomes an empty one, and its fields on the page stay
    // blank.
    const auto laatste = store::HaalToestand(db, store::toestand::EntraSync).value_or(store::Toestand{});
    const auto rechten = store::HaalToestand(db, store::toestand::EntraRechten).value_or(store::Toestand{});
    tmpl::Map d{{"Bronnen", std::move(regels)},
                {"Interval", interval.empty() ? std::string("0") : interval},
                {"Start", db.Instelling(inst::EntraStart)},
                {"Laatst", laatste.GeluktOp},
                {"Resultaat", laatste.Waarde},
                {"Fout", toestandFoutTekst(s, r, store::toestand::EntraSync)},
                {"Melding", std::string(r.query.Get("melding"))},
                {"Bezig", gebruikersImportBezig()},
                {"Rechten", rechtenRegels(s, r)},
                {"RechtenOp", rechten.Op}};
    // The template gets either Groepen or GroepFout, never both, so it can tell an empty group
    // list from a failed read.
    if (auto groepen = msgegevens::Groepen(db)) {
        tmpl::List lijst;
        for (const auto& g : *groepen) lijst.emplace_back(tmpl::Map{{"ID", g.ID}, {"Naam", g.Naam}});
        d["Groepen"] = std::move(lijst);
    } else {
        d["GroepFout"] = groepFout(s, r, groepen.error());
    }
    // Collecting the directory users happens only when the address asks for it with voorbeeld=1,
    // not on an ordinary page load.
    if (r.query.Get("voorbeeld") == "1") {
        if (auto v = importVoorbeeld(db)) {
            d["Voorbeeld"] = voorbeeldData(*v);
        } else {
            log::Line("voorbeeld van de import: " + v.error().tekst());
            // Replaces the error of the last sync set above: the failure of the preview just asked
            // for takes precedence.
            d["Fout"] = codeTekst(s, r, "", entra::FoutCode(v.error()));
        }
    }
    basis(s, w, r, "import", std::move(d));
}

void importBronToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    const auto& v = f->values;
    // The form fields are filled by position and are all strings, so a swapped pair would still
    // compile; keep the order of RegelFormulier. The groups come as a function, so they are
    // fetched only if the rule needs a name looked up.
    importRegelToevoegen(s.db(),
                         {std::string(v.Get("soort")), std::string(v.Get("waarde")), std::string(v.Get("waarde_eigen")),
                          std::string(v.Get("naam")), std::string(v.Get("rol"))},
                         [&s] { return msgegevens::Groepen(s.db()); });
    naarImport(w, r, "melding=regel");
}

void importBronVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto id = atoi(r.PathValue("id"));
    // A path part that is no number gives "not found" before the store is touched.
    if (!id) return http::NotFound(w);
    store::LogBijFout(store::VerwijderEntraBron(s.db(), *id), "importregel verwijderen");
    naarImport(w, r, "melding=regel");
}

void importInterval(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    const auto& v = f->values;
    if (auto b =
            importSchemaBewaren(s.db(), v.Get("interval"), v.Get("eenheid"), v.Get("start"), store::Tijdzone(s.db()));
        !b) {
        // An interval that is too large is the user's to correct, so it returns to the page with a
        // message. Other failures come from the store and get the store's error answer.
        if (b.error().is(FoutSoort::ongeldig)) return naarImport(w, r, "melding=intervalfout");
        return storeFout(w, b.error(), "importschema bewaren");
    }
    naarImport(w, r, "melding=interval");
}

// The import with its photo fetch may take many minutes: it runs on a task of its own, and the
// page shows it busy until the outcome is there.
void importUitvoeren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    // Returns at once, so the redirect does not wait for the import. The page then reads the flag
    // and shows it as busy.
    startGebruikersImport(s);
    naarImport(w, r, "melding=geimporteerd");
}

void importRechten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    // The check runs within the request itself. Its verdicts are stored rather than passed along,
    // and the page reached by the redirect reads them back through rechtenRegels.
    store::LogBijFout(msbeheer::BewaarUitslagen(s.db(), store::toestand::EntraRechten,
                                                rechtenUitslagen(msgegevens::ControleerRechten(s.db()))),
                      "toestand van de rechtencontrole");
    naarImport(w, r, "melding=rechten");
}

// Marks the chosen users as kept out of the sync, then returns with voorbeeld=1 so that the
// preview is computed afresh with the new exemptions.
void importHandmatig(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    std::vector<std::string> waarden;
    for (auto w2 : f->values.GetAll("ids")) waarden.emplace_back(w2);
    store::ZetUitgesloten(s.db(), gekozenIds(waarden), true);
    naarImport(w, r, "voorbeeld=1&melding=handmatig");
}

// The same import as importUitvoeren, behind the same flag; only the page it returns to differs.
void gebruikersSync(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    startGebruikersImport(s);
    naar(w, r, "/koppelingen#gebruikers");
}

void gebruikersFotos(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    // Only "1" switches photos on. A missing field or another value switches them off.
    const bool aan = f->values.Get("aan") == "1";
    store::Store& db = s.db();
    zetInstellingGelogd(db, inst::EntraFotos, aan ? "1" : "0");
    // Switching on also fetches the photos right away on a background task; switching off only
    // stores the setting. The folder is copied into the task because the request is over before
    // the task is.
    if (aan) {
        (void)s.achtergrond([&db, map = s.dataMap()] { entra::BewaarFotoUitkomst(db, entra::HaalFotos(db, map)); });
    }
    naar(w, r, "/koppelingen#gebruikers");
}

}  // namespace

entra::Omgeving entraOmgeving(const Server& s) {
    return {.OpNieuweAgents = [&s](const std::vector<int64_t>& ids) { nodigAgentenUit(s, ids); },
            .DataMap = s.dataMap()};
}

bool gebruikersImportBezig() {
    // The flag lives in this process's memory: after a restart it is false, whatever the status
    // record says.
    return achtergrondImport.load();
}

// Walks the collected users once and sorts each into guest, known or new. A failed collection
// returns its error before anything is counted.
Uitkomst<ImportVoorbeeld> importVoorbeeld(store::Store& db) {
    auto verzameld = PROBEER(entra::Verzamel(db));
    ImportVoorbeeld v;
    v.Tellingen = std::move(verzameld.Tellingen);
    // Counts guests too, so Gevonden equals Gasten + Bestaat + Nieuw. With 10 collected, 2 of them
    // guests and 5 known by address, Nieuw is 3.
    v.Gevonden = static_cast<int64_t>(verzameld.Gebruikers.size());
    std::set<std::string> gezien;
    for (const auto& g : verzameld.Gebruikers) {
        // A guest is counted and skipped before its address enters the set. An active user whose
        // address was collected only as a guest therefore ends up under NietGevonden.
        if (g.Gast) {
            ++v.Gasten;
            if (v.GastenNamen.size() < kGastNamen) v.GastenNamen.push_back(g.Naam);
            continue;
        }
        const std::string adres = store::adresVorm(g.Email);
        // Counted apart from new or known: one user can add to AlsAgent and to Bestaat at once.
        if (verzameld.Agents.contains(adres)) ++v.AlsAgent;
        auto bekend = store::GebruikerVoorEmail(db, adres);
        const bool bestaat = bekend.has_value();
        ++(bestaat ? v.Bestaat : v.Nieuw);
        // A new user has no id yet and gets 0, which gekozenIds would drop if it were posted.
        v.Rijen.push_back({.ID = bestaat ? bekend->ID : 0,
                           .Naam = g.Naam,
                           .Email = g.Email,
                           .Afdeling = g.Afdeling,
                           .Kantoor = g.Kantoor,
                           .Bestaat = bestaat});
        gezien.insert(adres);
    }
    // Needs the complete set, so it comes after the loop; with a partial set, users collected
    // later would be listed as not found.
    v.NietGevonden = nietGevonden(db, gezien);
    return v;
}

void importRegelToevoegen(store::Store& db, const RegelFormulier& f,
                          const std::function<Uitkomst<std::vector<msgegevens::Groep>>()>& groepen) {
    std::string waarde = store::trimSpatie(f.waarde);
    // "__eigen" is the form's marker for a value typed by hand. With waarde "__eigen" and
    // waardeEigen " abc " the rule gets "abc"; an empty choice takes the typed value as well.
    if (waarde.empty() || waarde == "__eigen") waarde = store::trimSpatie(f.waardeEigen);
    std::string naam = store::trimSpatie(f.naam);
    // The groups are asked for only when the rule is a group with a value and no name. If that
    // fails or no id matches, the name stays empty and the rule still goes to the store.
    if (f.soort == "groep" && !waarde.empty() && naam.empty())
        if (auto lijst = groepen())
            for (const auto& g : *lijst)
                if (g.ID == waarde) {
                    naam = g.Naam;
                    break;
                }
    store::LogBijFout(store::VoegEntraBronToe(db, f.soort, waarde, naam, f.rol), "importregel toevoegen");
}

namespace {
// Only digits (after an optional "+") that do not fit in 64 bits: a number too large, not
// an unreadable one.
bool buiten64Bits(std::string_view getal) {
    // "99999999999999999999" gives true, with or without a plus sign. "12a", "-5", "+" and empty
    // text give false, and the caller turns those into 0.
    if (getal.starts_with('+')) getal.remove_prefix(1);
    return !getal.empty() && getal.find_first_not_of("0123456789") == std::string_view::npos &&
           !store::LeesGeheelGetal(getal);
}
}  // namespace

Leeg importSchemaBewaren(store::Store& db, std::string_view interval, std::string_view eenheid, std::string_view start,
                         const sla::Zone& zone) {
    const std::string getal = store::trimSpatie(interval);
    // Must come before the next step, where a number that does not fit would silently turn into 0
    // instead of being refused.
    if (buiten64Bits(getal)) return fout("het interval is te groot", FoutSoort::ongeldig);
    // "abc", "-3" and empty text all end up as 0.
    int64_t uren = std::max<int64_t>(store::LeesGeheelGetal(getal).value_or(0), 0);
    const int64_t maxUren = inst::EntraIntervalUren.max;
    if (eenheid == "dagen") {
        // Divides the limit instead of multiplying the input, so the product cannot overflow. With
        // a limit of 100 hours, 100 / 24 is 4: 4 days pass as 96 hours, 5 days are refused.
        if (uren > maxUren / 24) return fout("het interval is te groot", FoutSoort::ongeldig);
        uren *= 24;
    }
    // This is the check for input in hours; a unit other than "dagen" counts as hours too.
    if (uren > maxUren) return fout("het interval is te groot", FoutSoort::ongeldig);
    // The first write, after the last refusal of the interval, so a refused interval leaves both
    // settings as they were.
    PROBEER(db.ZetInstelling(inst::EntraIntervalUren, std::to_string(uren)));
    const std::string begin = store::trimSpatie(start);
    if (begin.empty()) return db.ZetInstelling(inst::EntraStart, db.Nu());
    if (auto m = store::LeesInvoerTijd(begin, zone)) return db.ZetInstelling(inst::EntraStart, store::TijdTekst(*m));
    // A start that cannot be read ends here as a success: the new interval is already stored and
    // the earlier start stays.
    return {};
}

std::vector<msbeheer::Uitslag> rechtenUitslagen(const std::vector<msgegevens::Recht>& rechten) {
    std::vector<msbeheer::Uitslag> uit;
    for (const auto& r : rechten) {
        // A probe with a value becomes a plain success; otherwise its error is translated into a
        // verdict. Part and permission name are filled in afterwards because both branches create
        // a fresh verdict. rechtenRegels later uses the part to find the check's name.
        msbeheer::Uitslag u = r.Proef ? msbeheer::Uitslag{.Gelukt = true} : msbeheer::oordeelVoor(r.Proef.error());
        u.Deel = r.Deel;
        u.Rechten = r.Naam;
        uit.push_back(std::move(u));
    }
    return uit;
}

// Keeps the posted order and repeats: "12", "0", "-3", "abc", "12" gives 12 and 12. The atoi used
// here returns an optional, so unreadable text is told apart from 0.
std::vector<int64_t> gekozenIds(const std::vector<std::string>& waarden) {
    std::vector<int64_t> ids;
    for (const auto& w : waarden)
        if (auto id = atoi(w); id && *id > 0) ids.push_back(*id);
    return ids;
}

// Routes in the koppeling lane also require the administrator right at the door. Those in the
// verzoek lane do not, so there the alleenBeheerder call at the start of the handler is the check
// that keeps other agents out; a new handler needs it too.
void routesImport(Server& s) {
    moet(s.route("GET /koppelingen/import", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, importScherm)));
    moet(s.route("POST /koppelingen/import/bron", Bewaking::agent, Baan::verzoek, op(s, importBronToevoegen)));
    moet(s.route("POST /koppelingen/import/bron/{id}/verwijderen", Bewaking::agent, Baan::verzoek,
                 op(s, importBronVerwijderen)));
    moet(s.route("POST /koppelingen/import/interval", Bewaking::agent, Baan::verzoek, op(s, importInterval)));
    moet(s.route("POST /koppelingen/import/uitvoeren", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, importUitvoeren)));
    moet(s.route("POST /koppelingen/import/rechten", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, importRechten)));
    moet(s.route("POST /koppelingen/import/handmatig", Bewaking::agent, Baan::verzoek, op(s, importHandmatig)));
    moet(s.route("POST /koppelingen/gebruikers/sync", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, gebruikersSync)));
    moet(s.route("POST /koppelingen/gebruikers/fotos", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, gebruikersFotos)));
}

}  // namespace orvanta::web
