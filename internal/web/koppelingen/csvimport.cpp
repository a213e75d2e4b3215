/*
 * Imports tickets, devices or users from an uploaded CSV file in steps that share no session: the
 * upload is stored under a random key, and that key travels in the address with the chosen kind,
 * profile and columns. The page and the count panel run csvVerwerk without writing, so they show
 * what an import would do; the import runs the same function with writing on. Afterwards the
 * outcome is stored as JSON in a status record, and the result page reads it back. Because each
 * step reads the file anew, the upload must stay in place until an import succeeds.
 */
#include "web/koppelingen/csvimport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <variant>

#include "crypto/crypto.h"
#include "csvimport/rijen.h"
#include "csvimport/uploads.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace csv = csvimport;
using json = nlohmann::json;

constexpr std::string_view kPagina = "/koppelingen/csv";
// Counted in characters, not bytes; it limits headers and sample cells on the page, not the values
// that are imported.
constexpr size_t kVoorbeeldTekens = 80;
// Column numbers from the form run from 0 to 499; higher ones are ignored.
constexpr int kMaxKolomKeuze = 500;
// The upload's form fields held in memory; the file itself stays spooled.
constexpr uint64_t kVeldenInGeheugen = 8ull << 20;

// "k<N>" with N a decimal number below kMaxKolomKeuze; -1 otherwise.
int kolomIndex(std::string_view naam) {
    if (!naam.starts_with("k")) return -1;
    auto n = atoi(naam.substr(1));
    // "k12" gives 12 and "k500" gives -1. The caller accepts only results of 0 and up, so other
    // fields of the form can be passed through here too.
    return n && *n < kMaxKolomKeuze ? static_cast<int>(*n) : -1;
}

std::string voorbeeldCel(const std::string& cel) {
    // A cell of 80 characters stays whole; one of 81 becomes its first 80 plus the ellipsis.
    if (text::Length(cel) <= kVoorbeeldTekens) return cel;
    return text::Truncate(cel, kVoorbeeldTekens) + "…";
}

std::vector<csvVeld> veldenVan(const csv::Soort& soort, const std::vector<csv::Kolom>& kolommen) {
    std::vector<std::string> verplicht;
    // A requirement is a group of fields, and only the first of each group is marked as required
    // on the page. Whether a requirement is met is decided by csv::Ontbreekt, not by this mark.
    for (const auto& groep : csv::Verplicht(soort)) verplicht.push_back(groep.front());
    std::vector<csvVeld> uit;
    for (const auto& veld : csv::Velden.at(soort)) {
        csvVeld v{.Sleutel = veld.Sleutel,
                  .Label = veld.Kop,
                  .Verplicht = std::ranges::find(verplicht, veld.Sleutel) != verplicht.end()};
        // Several columns may hold the same role, so a field lists every matching header; an empty
        // list means no column was found for it.
        for (const auto& k : kolommen)
            if (k.Rol == veld.Sleutel) v.Kolommen.push_back(voorbeeldCel(k.Kop));
        uit.push_back(std::move(v));
    }
    return uit;
}

// Tickets: every assignee chosen or recognised takes its agent; a chosen "nobody" is -1 for
// the store, so it neither assigns nor matches the name itself.
void wijsToe(std::vector<store::ExternTicket>& tickets, const std::vector<csvBehandelaar>& behandelaars, bool stil) {
    std::map<std::string, int64_t> agentVan;
    for (const auto& b : behandelaars)
        if (b.Gekozen || b.Herkend) agentVan[b.Sleutel] = b.AgentID;
    for (auto& t : tickets) {
        t.ZonderMeldingen = stil;
        // The key must be made by behandelaarSleutel, as it was when the list was built, or the
        // lookup misses. A stored 7 assigns agent 7; a stored 0, the form's "nobody", becomes -1.
        if (auto it = agentVan.find(behandelaarSleutel(t)); it != agentVan.end())
            t.AgentID = it->second == 0 ? -1 : it->second;
    }
}

// "dag" or "maand" when a column holds one of the date fields, else empty.
std::string datumvolgorde(const std::vector<csv::Kolom>& kolommen, std::initializer_list<std::string_view> velden,
                          bool dagEerst) {
    // One date column is enough, as the day-first choice holds for the whole file. Without any,
    // the page has no date order to mention.
    for (const auto& k : kolommen)
        if (std::ranges::find(velden, k.Rol) != velden.end()) return dagEerst ? "dag" : "maand";
    return {};
}

Leeg telTickets(store::Store& db, csv::Tabel tabel, const std::vector<csv::Kolom>& kolommen, const csvKeuze& keuze,
                bool schrijven, csvTool& tool) {
    // The time zone is needed here because the file's dates become moments while the records are
    // made.
    auto records = csv::TicketsUit(tabel, kolommen, *keuze.profiel, store::Tijdzone(db));
    tabel = {};  // as in csvVerwerk: the rows are records now
    auto agents = store::LijstAgents(db);
    if (!agents) return fout(wikkel(agents.error(), "agents lezen"));
    tool.Agenten = store::MetVoornamen(db, std::move(*agents));
    // The order matters: the assignee list needs the agents, wijsToe needs that list, and the
    // store must receive tickets that already carry their agent.
    tool.Behandelaars = behandelaarsUit(records.Lijst, tool.Agenten, keuze.behandelaars);
    wijsToe(records.Lijst, tool.Behandelaars, keuze.stil);
    const std::string& bron = keuze.profiel->ID;
    tool.Datumvolgorde = datumvolgorde(kolommen, {"aangemaakt", "bijgewerkt", "gesloten"}, records.DagEerst);
    // The general profile is passed on as "import" while its own ID stays the source; other
    // profiles give their ID for both. The assignment replaces the whole outcome, so the rows
    // skipped during reading are added only afterwards.
    tool.Telling =
        store::ImporteerTickets(db, bron, bron == csv::Algemeen().ID ? "import" : bron, records.Lijst, schrijven);
    tool.Telling.Overgeslagen += records.Overgeslagen;
    return {};
}

// ---- the result as stored --------------------------------------------------------------------

// The counts and lists of an outcome under their field names, for the stored JSON and the pages.
using U = store::ImportUitkomst;
// One table drives writing the JSON, reading it and filling the page, so a new counter needs a
// single entry here. The names are also the stored keys: after a rename, an outcome stored earlier
// reads as 0 for that counter.
constexpr std::pair<const char*, int64_t U::*> kTellingen[] = {{"Nieuw", &U::Nieuw},
                                                               {"Bijgewerkt", &U::Bijgewerkt},
                                                               {"Ongewijzigd", &U::Ongewijzigd},
                                                               {"Dubbel", &U::Dubbel},
                                                               {"Overgeslagen", &U::Overgeslagen},
                                                               {"Mislukt", &U::Mislukt},
                                                               {"Open", &U::Open},
                                                               {"Dicht", &U::Dicht},
                                                               {"NieuweMelders", &U::NieuweMelders},
                                                               {"ZonderMelder", &U::ZonderMelder},
                                                               {"Toegewezen", &U::Toegewezen}};
// The lists work as the counters do, with a missing or null entry read as empty.
constexpr std::pair<const char*, std::vector<std::string> U::*> kLijsten[] = {
    {"NieuweCategorieen", &U::NieuweCategorieen},
    {"NieuweLocaties", &U::NieuweLocaties},
    {"OnbekendeAgenten", &U::OnbekendeAgenten},
    {"OnbekendeEigenaren", &U::OnbekendeEigenaren}};

json lijstJSON(const std::vector<std::string>& lijst) {
    // An empty list is stored as null; lijstUit turns anything that is not an array back into an
    // empty list.
    return lijst.empty() ? json(nullptr) : json(lijst);
}

std::vector<std::string> lijstUit(const json& j, const char* sleutel) {
    if (!j.contains(sleutel) || !j.at(sleutel).is_array()) return {};
    // An array holding something other than text makes the library throw, which uitkomstUitJSON
    // catches for the whole record.
    return j.at(sleutel).get<std::vector<std::string>>();
}

// A failed row is kept as its key and the kind of failure; its error's text went to the log.
json foutenJSON(const std::vector<U::RijFout>& fouten) {
    if (fouten.empty()) return nullptr;
    json uit = json::array();
    for (const auto& f : fouten) uit.push_back({{"Sleutel", f.Sleutel}, {"Code", f.Code}});
    return uit;
}

std::vector<U::RijFout> foutenUit(const json& j) {
    std::vector<U::RijFout> uit;
    if (!j.contains("Fouten") || !j.at("Fouten").is_array()) return uit;
    // Entries that are not objects are skipped, and a missing key or code becomes the empty text.
    for (const json& f : j.at("Fouten"))
        if (f.is_object()) uit.push_back({.Sleutel = f.value("Sleutel", ""), .Code = f.value("Code", "")});
    return uit;
}

// ---- page data ----------------------------------------------------------------------------------

tmpl::List tekstLijst(const std::vector<std::string>& lijst) {
    return tmpl::List(lijst.begin(), lijst.end());
}

tmpl::Map uitkomstData(const store::ImportUitkomst& u) {
    tmpl::List wijzigingen;
    for (const auto& w : u.WijzigingLijst()) wijzigingen.push_back(tmpl::Map{{"Veld", w.Veld}, {"Aantal", w.Aantal}});
    tmpl::Map data{{"Soort", u.Soort}, {"Wijzigingen", std::move(wijzigingen)}};
    // The member pointers pick the field from the outcome, so page names and stored names are the
    // same.
    for (const auto& [naam, veld] : kTellingen) data[naam] = u.*veld;
    for (const auto& [naam, veld] : kLijsten) data[naam] = tekstLijst(u.*veld);
    tmpl::List fouten;
    for (const auto& f : u.Fouten) fouten.push_back(tmpl::Map{{"Sleutel", f.Sleutel}, {"Code", f.Code}});
    data["Fouten"] = std::move(fouten);
    return data;
}

tmpl::Map toolData(const csvTool& tool) {
    tmpl::List kolommen, rijen, velden, behandelaars, agenten;
    for (const auto& k : tool.Kolommen)
        kolommen.push_back(tmpl::Map{{"Index", k.Index}, {"Kop", k.Kop}, {"Rol", k.Rol}});
    for (const auto& rij : tool.Rijen) rijen.push_back(tekstLijst(rij));
    for (const auto& v : tool.Velden)
        velden.push_back(tmpl::Map{{"Sleutel", v.Sleutel},
                                   {"Label", v.Label},
                                   {"Verplicht", v.Verplicht},
                                   {"Kolommen", tekstLijst(v.Kolommen)}});
    for (const auto& b : tool.Behandelaars)
        behandelaars.push_back(tmpl::Map{{"Sleutel", b.Sleutel},
                                         {"Weergave", b.Weergave},
                                         {"Tickets", b.Tickets},
                                         {"AgentID", b.AgentID},
                                         {"Herkend", b.Herkend},
                                         {"Gekozen", b.Gekozen}});
    for (const auto& a : tool.Agenten)
        agenten.push_back(tmpl::Map{{"ID", a.ID}, {"Naam", a.Naam}, {"Voornaam", a.Voornaam}});
    return tmpl::Map{{"Kolommen", std::move(kolommen)},
                     {"Rijen", std::move(rijen)},
                     {"Regels", tool.Regels},
                     {"Velden", std::move(velden)},
                     {"Ontbreekt", tekstLijst(tool.Ontbreekt)},
                     {"Uitkomst", uitkomstData(tool.Telling)},
                     {"Behandelaars", std::move(behandelaars)},
                     {"Agenten", std::move(agenten)},
                     {"Windows1252", tool.Windows1252},
                     {"Vervangen", tool.Vervangen},
                     {"Datumvolgorde", tool.Datumvolgorde}};
}

tmpl::List profielLijst(const std::vector<csv::Profiel>& profielen) {
    tmpl::List uit;
    for (const auto& p : profielen) uit.push_back(tmpl::Map{{"ID", p.ID}, {"Naam", p.Naam}});
    return uit;
}

// The processing of the page and the count panel: the tool, or the text to show instead.
// A fault of the desk itself answers through the one error mapping and gives nothing.
std::optional<std::variant<csvTool, std::string>> verwerkVoorScherm(const Server& s, http::ResponseWriter& w,
                                                                    const csvKeuze& keuze) {
    // The false argument makes this a trial: the store counts without writing.
    auto tool = csvVerwerk(s.db(), s.dataMap(), false, keuze);
    if (tool) return std::move(*tool);
    // An invalid file is the user's to solve, so its text is returned for display. Other errors
    // are answered by storeFout, and the empty result then tells the caller to return without
    // writing a second response.
    if (tool.error().is(FoutSoort::ongeldig)) return tool.error().tekst();
    storeFout(w, tool.error(), "CSV-bestand verwerken");
    return std::nullopt;
}

// ---- handlers -----------------------------------------------------------------------------------

// The failure the address names, when it is one the page has a text for: a link made
// elsewhere cannot put words of its own on the page.
std::string csvFoutCode(const http::Request& r) {
    const std::string_view code = r.query.Get("fout");
    for (std::string_view bekend : {"te_groot", "geen_bestand", "opslaan", "opnieuw", "vol", "uitkomst"})
        if (code == bekend) return std::string(code);
    return {};
}

void csvScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const csvKeuze keuze = csvKeuzeUit(r.query);
    tmpl::List soorten(csv::Soorten.begin(), csv::Soorten.end());
    tmpl::Map data{{"Fout", csvFoutCode(r)},
                   {"Soorten", std::move(soorten)},
                   {"Profielen", profielLijst(csv::ProfielenVoor(keuze.soort))},
                   {"AlleProfielen", profielLijst(csv::Profielen)},
                   {"Soort", keuze.soort},
                   {"ProfielID", keuze.profiel->ID},
                   {"ProfielNaam", keuze.profiel->Naam},
                   {"Geraden", r.query.Get("geraden") == "1" && keuze.profiel->ID != csv::Algemeen().ID},
                   {"Overschrijven", keuze.overschrijven},
                   {"ZonderMeldingen", keuze.stil}};
    // The stored outcome is shown only when the address asks for it, so opening the page normally
    // does not bring up an old import. A record that cannot be parsed leaves both "Klaar" and
    // "KlaarFout" unset.
    if (r.query.Get("klaar") == "1") {
        if (auto laatste = store::HaalToestand(s.db(), store::toestand::CsvImport)) {
            if (laatste->Soort == store::ToestandSoort::fout)
                data["KlaarFout"] = laatste->Code;
            else if (auto klaar = uitkomstUitJSON(laatste->Waarde))
                data["Klaar"] = uitkomstData(*klaar);
        }
    }
    // The key becomes part of a file path, so its form is checked before anything is opened.
    // Without a valid key the page shows just the upload part.
    if (csv::GeldigeSleutel(keuze.bestand)) {
        auto verwerkt = verwerkVoorScherm(s, w, keuze);
        if (!verwerkt) return;
        if (auto* tekst = std::get_if<std::string>(&*verwerkt)) {
            // The refusal is a fixed sentence from the code, translated here into the reader's
            // language.
            data["Weigering"] = i18n::ZegIn(s.talen(), s.taalVan(r, s.gebruikerUit(r).ID), *tekst);
        } else {
            tmpl::List opties;
            for (const auto& v : csv::Velden.at(keuze.soort))
                opties.push_back(tmpl::Map{{"Waarde", v.Sleutel}, {"Label", v.Kop}});
            data["Sleutel"] = keuze.bestand;
            data["Tool"] = toolData(std::get<csvTool>(*verwerkt));
            data["Opties"] = std::move(opties);
            data["MetExtra"] = csv::ExtraNaar.contains(keuze.soort);
        }
    }
    basis(s, w, r, "csvimport", std::move(data));
}

void csvTelling(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const csvKeuze keuze = csvKeuzeUit(r.query);
    // The panel has nothing to count without a file, so a malformed key is answered as not found,
    // where the full page would still render.
    if (!csv::GeldigeSleutel(keuze.bestand)) return http::NotFound(w);
    const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    tmpl::Map data{{"Taal", taal}, {"Soort", keuze.soort}};
    auto verwerkt = verwerkVoorScherm(s, w, keuze);
    if (!verwerkt) return;
    // The panel receives either "Fout" or "Tool", never both.
    if (auto* tekst = std::get_if<std::string>(&*verwerkt))
        data["Fout"] = i18n::ZegIn(s.talen(), taal, *tekst);
    else
        data["Tool"] = toolData(std::get<csvTool>(*verwerkt));
    renderDeel(s, w, "csvimport_telling", std::move(data));
}

void csvSjabloon(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto [soort, geldig] = csv::GeldigeSoort(r.PathValue("soort"));
    // An unknown kind falls back to tickets, which also means that the file name in the header
    // below is built from a known word and not from the address.
    if (!geldig) soort = "tickets";
    w.Header().Set("Content-Type", "text/csv; charset=utf-8");
    w.Header().Set("Content-Disposition", "attachment; filename=\"orvanta-" + soort + ".csv\"");
    w.Write(csv::Sjabloon(soort));
}

std::string paginaMet(const std::map<std::string, std::string>& query) {
    http::Values v;
    // Encode escapes the values. With fout "opslaan" and soort "tickets" the address ends in
    // ?fout=opslaan&soort=tickets.
    for (const auto& [k, waarde] : query) v.Add(k, waarde);  // the map keeps the keys in order
    return std::string(kPagina) + "?" + v.Encode();
}

void csvUpload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto form = r.ParseForm(kVeldenInGeheugen);
    if (!form) return naar(w, r, std::string(kPagina) + "?fout=te_groot");
    const http::Values& v = (*form)->values;
    auto [soort, geldig] = csv::GeldigeSoort(v.Get("soort"));
    if (!geldig) soort = "tickets";
    // An absent profile counts as "auto", so guessing is skipped only when the user named one.
    const bool raden = v.Get("profiel").empty() || v.Get("profiel") == "auto";
    // The kind and profile are put in the query before anything can fail, so a later redirect with
    // an error keeps the user's choices.
    std::map<std::string, std::string> query{{"soort", soort}, {"profiel", csv::ProfielMet(v.Get("profiel")).ID}};
    const auto bestanden = gekozenBestanden(**form, "bestand");
    if (bestanden.empty()) {
        query["fout"] = "geen_bestand";
        return naar(w, r, paginaMet(query));
    }
    // Sixteen random bytes become 32 hexadecimal characters. The stored name comes from this key
    // alone, so two uploads of the same file do not meet and the browser's file name plays no
    // part.
    auto sleutel = crypto::RandomBytes(16);
    if (!sleutel) {
        log::Line("CSV-upload: sleutel maken: " + sleutel.error().tekst());
        query["fout"] = "opslaan";
        return naar(w, r, paginaMet(query));
    }
    const std::string key = crypto::HexEncode(*sleutel);
    // Older uploads are cleaned up at each new upload, before the new file is written.
    csv::RuimUploadsOp(s.dataMap(), std::chrono::system_clock::now());
    // A file over the cap is refused whole: cut short, its last row would be imported broken.
    auto opgeslagen =
        bewaarUploadAls(bestanden.front()->Open(), csv::ImportMap(s.dataMap()), csv::UploadNaam(key), kCsvMax);
    if (!opgeslagen) {
        // A file over the limit is the user's own case and is not logged; other failures are
        // logged and shown as a saving problem.
        const bool teGroot = isTeGroot(opgeslagen.error());
        if (!teGroot) log::Line("CSV-upload bewaren: " + opgeslagen.error().tekst());
        query["fout"] = teGroot ? "te_groot" : "opslaan";
        return naar(w, r, paginaMet(query));
    }
    query["bestand"] = key;
    if (raden) {
        // A file that cannot be read here is not an error yet: the profile set above stays, and
        // the page reached by the redirect reads the file again and shows the refusal itself.
        if (auto tabel = csvLees(s.dataMap(), key)) {
            query["profiel"] = csv::Raad(*tabel, soort).ID;
            query["geraden"] = "1";
        }
    }
    naar(w, r, paginaMet(query));
}

// To the result page once the import's outcome is recorded; an outcome that could not be
// recorded would leave the page showing an earlier import, so its failure is said instead.
void naarUitkomst(http::ResponseWriter& w, http::Request& r, const Leeg& bewaard, const std::string& klaar) {
    // The import itself may already have changed the data; this answer is only about recording its
    // outcome.
    if (bewaard) return naar(w, r, klaar);
    log::Line("uitkomst van de CSV-import bewaren: " + bewaard.error().tekst());
    naar(w, r, std::string(kPagina) + (bewaard.error().is(FoutSoort::schijfVol) ? "?fout=vol" : "?fout=uitkomst"));
}

void csvImporteren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const csvKeuze keuze = csvKeuzeUit(form->values);
    // An import without a usable key has no file to read, so the user goes back to the start of
    // the page.
    if (!csv::GeldigeSleutel(keuze.bestand)) return naar(w, r, kPagina);
    // The kind can stand unescaped in the address: csvKeuzeUit takes it from the form only after
    // GeldigeSoort has accepted it.
    const std::string klaar = std::string(kPagina) + "?klaar=1&soort=" + keuze.soort;
    auto tool = csvVerwerk(s.db(), s.dataMap(), true, keuze);
    // These are the cases the user can mend by going through the steps again: a required column is
    // missing, in which case csvVerwerk returned before writing, or the file is invalid or gone.
    const bool opnieuw = tool ? !tool->Ontbreekt.empty()
                              : tool.error().is(FoutSoort::ongeldig) || tool.error().is(FoutSoort::nietGevonden);
    if (opnieuw) return naar(w, r, std::string(kPagina) + "?fout=opnieuw");
    if (!tool) {
        // Any other failure (a full disk, a broken database) is the import's outcome: the
        // result page says its kind in the reader's language, the log its own text.
        const Leeg bewaard = store::ZetToestandFout(s.db(), store::toestand::CsvImport, tool.error());
        return naarUitkomst(w, r, bewaard, klaar);
    }
    std::error_code weg;
    // Removed only after a completed import, so a failed one can be tried again with the same key.
    // The error_code form does not throw, and a file that stays behind does not undo the import.
    std::filesystem::remove(csvPad(s.dataMap(), keuze.bestand), weg);
    const store::ImportUitkomst& u = tool->Telling;
    const Leeg bewaard =
        store::ZetToestand(s.db(), store::toestand::CsvImport, store::ToestandSoort::ok, "", uitkomstJSON(u));
    // The audit line is written even when the outcome could not be recorded, because the rows are
    // in the store by then. It reads like "ID: 12 nieuw, 3 bijgewerkt, 40 ongewijzigd, 1 mislukt".
    s.audit(r, "import.csv", keuze.soort, 0,
            keuze.profiel->ID + ": " + std::to_string(u.Nieuw) + " nieuw, " + std::to_string(u.Bijgewerkt) +
                " bijgewerkt, " + std::to_string(u.Ongewijzigd) + " ongewijzigd, " + std::to_string(u.Mislukt) +
                " mislukt");
    naarUitkomst(w, r, bewaard, klaar);
}

}  // namespace

csvKeuze csvKeuzeUit(const http::Values& v) {
    csvKeuze k;
    k.bestand = std::string(v.Get("bestand"));
    // An unknown kind leaves the default of csvKeuze in place.
    if (auto [soort, geldig] = csv::GeldigeSoort(v.Get("soort")); geldig) k.soort = soort;
    // Keeps the address of the profile that ProfielMet refers to, so later code may dereference it
    // without a null check.
    k.profiel = &csv::ProfielMet(v.Get("profiel"));
    k.overschrijven = v.Get("overschrijven") == "1";
    // An unticked checkbox sends nothing, so "stil_gezien" tells whether the form showed it.
    // Without that field quiet is on; with it, quiet follows the box: ticked sends "1", unticked
    // turns it off.
    k.stil = v.Get("stil_gezien").empty() || v.Get("stil") == "1";
    for (const auto& [naam, waarde] : v.Pairs()) {
        if (const int i = kolomIndex(naam); i >= 0) {
            // try_emplace keeps the first value when a column occurs twice. An empty value is kept
            // too, so it still reaches csv::Koppel as a choice.
            k.kolommen.try_emplace(i, waarde);
        } else if (naam.starts_with("ag:")) {
            // The assignee's key follows the three characters "ag:". A value that is no number is
            // dropped, leaving recognition to decide, while 0 is kept as the choice for nobody.
            if (auto id = text::ParseInt(text::Trim(waarde))) k.behandelaars.try_emplace(naam.substr(3), *id);
        }
    }
    return k;
}

std::string csvPad(std::string_view dataMap, std::string_view sleutel) {
    // The key is placed in the path as it stands, so callers must have checked it with
    // GeldigeSleutel or made it themselves.
    return csv::ImportMap(dataMap) + "/" + csv::UploadNaam(sleutel);
}

Uitkomst<csv::Tabel> csvLees(std::string_view dataMap, std::string_view sleutel) {
    std::ifstream in(csvPad(dataMap, sleutel), std::ios::binary);
    // Marked invalid so that the page shows this sentence and the import asks for a new start,
    // instead of treating a removed upload as a fault of the server.
    if (!in) return fout("het geüploade bestand is er niet meer; upload het opnieuw", FoutSoort::ongeldig);
    // Only as much as the file holds, and never more than an upload may.
    in.seekg(0, std::ios::end);
    // tellg gives -1 when it fails; taking at least 0 keeps that from turning into a huge unsigned
    // size.
    const auto grootte = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    in.seekg(0);
    std::string bytes(static_cast<size_t>(std::min(grootte, kCsvMax)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Only a real read error counts. A file that ends sooner than its measured size is not bad,
    // and the text is cut to what was read on the next line.
    if (in.bad()) return fout("geüpload bestand lezen mislukt");
    bytes.resize(static_cast<size_t>(in.gcount()));
    return csv::LeesTekst(std::move(bytes));
}

Uitkomst<csvTool> csvVerwerk(store::Store& db, std::string_view dataMap, bool schrijven, const csvKeuze& keuze) {
    // An unreadable file ends the function here with its own error, before the store is involved.
    csv::Tabel tabel = PROBEER(csvLees(dataMap, keuze.bestand));
    const auto kolommen = csv::Koppel(tabel, keuze.soort, keuze.kolommen, *keuze.profiel);
    csvTool tool;
    tool.Regels = static_cast<int64_t>(tabel.Regels);
    tool.Windows1252 = tabel.Windows1252;
    tool.Vervangen = tabel.Vervangen;
    // Set now because the early return for missing columns also hands out this outcome; it is set
    // again at the end since the import functions replace the whole outcome.
    tool.Telling.Soort = keuze.soort;
    // Headers are cut as the cells are: the page stays small whatever the file holds.
    for (size_t i = 0; i < kolommen.size(); ++i)
        tool.Kolommen.push_back({static_cast<int64_t>(i), voorbeeldCel(kolommen[i].Kop), kolommen[i].Rol});
    for (const auto& gelezen : tabel.Voorbeeld) {
        // Each sample row gets exactly as many cells as there are columns: with five columns, a
        // row of three gains two empty cells and a row of seven loses two.
        std::vector<std::string> rij(kolommen.size());
        for (size_t i = 0; i < rij.size() && i < gelezen.size(); ++i) rij[i] = voorbeeldCel(gelezen[i]);
        tool.Rijen.push_back(std::move(rij));
    }
    tool.Velden = veldenVan(keuze.soort, kolommen);
    tool.Ontbreekt = csv::Ontbreekt(keuze.soort, kolommen);
    // Nothing has been written at this point, even when writing was asked for. The import handler
    // relies on that when it sends the user back to choose columns.
    if (!tool.Ontbreekt.empty()) return tool;

    // Once the rows are records the table is let go: the two are never held at once while
    // the store counts.
    if (keuze.soort == "apparaten") {
        auto records = csv::ApparatenUit(tabel, kolommen, store::Tijdzone(db));
        tabel = {};
        tool.Datumvolgorde = datumvolgorde(kolommen, {"aankoop", "garantie"}, records.DagEerst);
        tool.Telling = store::ImporteerApparaten(db, records.Lijst, keuze.overschrijven, schrijven);
        // Rows dropped while reading never reached the store: 3 dropped here and 2 skipped there
        // show as 5. The addition must follow the assignment, which would otherwise overwrite it.
        tool.Telling.Overgeslagen += records.Overgeslagen;
    } else if (keuze.soort == "gebruikers") {
        auto records = csv::GebruikersUit(tabel, kolommen);
        tabel = {};
        tool.Telling = store::ImporteerGebruikers(db, records.Lijst, keuze.overschrijven, schrijven);
        tool.Telling.Overgeslagen += records.Overgeslagen;
    } else {
        // The table is moved in so that telTickets holds the only copy and can let it go before
        // the store counts.
        PROBEER(telTickets(db, std::move(tabel), kolommen, keuze, schrijven, tool));
    }
    tool.Telling.Soort = keuze.soort;
    return tool;
}

std::string behandelaarSleutel(const store::ExternTicket& t) {
    // The address wins over the name, so one person spelled in two ways under one address is a
    // single assignee. The key is trimmed but keeps its capitals, so addresses that differ in case
    // stay separate entries.
    const std::string_view adres = text::Trim(t.ToegewezenEmail);
    return std::string(adres.empty() ? text::Trim(t.Toegewezen) : adres);
}

std::vector<csvBehandelaar> behandelaarsUit(const std::vector<store::ExternTicket>& tickets,
                                            const std::vector<store::Gebruiker>& agents,
                                            const std::map<std::string, int64_t>& keuzes) {
    std::vector<csvBehandelaar> lijst;
    // Holds positions rather than pointers, because the list may move in memory as it grows.
    std::map<std::string, size_t> plek;
    for (const auto& t : tickets) {
        const std::string sleutel = behandelaarSleutel(t);
        // A ticket with neither address nor name has no assignee to choose and is left out of the
        // list.
        if (sleutel.empty()) continue;
        if (auto it = plek.find(sleutel); it != plek.end()) {
            // Only the count changes for a key seen before; the display name and recognition come
            // from the first ticket that carried it.
            ++lijst[it->second].Tickets;
            continue;
        }
        csvBehandelaar b{.Sleutel = sleutel, .Weergave = sleutel, .Tickets = 1};
        const std::string naam(text::Trim(t.Toegewezen));
        // The name is added only when it says more than the key: an address with a different name
        // shows as "name <address>", while a key that is itself the name shows once.
        if (!naam.empty() && text::ToLower(naam) != text::ToLower(sleutel)) b.Weergave = naam + " <" + sleutel + ">";
        if (auto agent = store::AgentVoor(agents, t.Toegewezen, t.ToegewezenEmail)) {
            b.AgentID = agent->ID;
            b.Herkend = true;
        }
        // The administrator's choice wins over recognition, "nobody" included.
        if (auto it = keuzes.find(sleutel); it != keuzes.end()) {
            b.AgentID = it->second;
            b.Gekozen = true;
        }
        // The size before the append is the position the new entry will get, so this must come
        // before push_back, which also moves the entry away.
        plek[sleutel] = lijst.size();
        lijst.push_back(std::move(b));
    }
    // The busiest assignees come first and equal counts go by name without regard to capitals;
    // entries equal in both keep the order of the file.
    std::ranges::stable_sort(lijst, [](const csvBehandelaar& a, const csvBehandelaar& b) {
        if (a.Tickets != b.Tickets) return a.Tickets > b.Tickets;
        return text::ToLower(a.Weergave) < text::ToLower(b.Weergave);
    });
    return lijst;
}

std::string uitkomstJSON(const store::ImportUitkomst& u) {
    // The kind and the changes per field are written by hand; the two tables add the remaining
    // counts and lists.
    json j = {{"Soort", u.Soort}, {"Wijzigingen", u.Wijzigingen}};
    for (const auto& [naam, veld] : kTellingen) j[naam] = u.*veld;
    for (const auto& [naam, veld] : kLijsten) j[naam] = lijstJSON(u.*veld);
    j["Fouten"] = foutenJSON(u.Fouten);
    // Texts from a file need not be UTF-8: replace what is not, rather than fail.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<store::ImportUitkomst> uitkomstUitJSON(std::string_view tekst) {
    // Reading is lenient about absence and strict about type: a missing counter is 0, but a
    // counter stored as text throws, and the whole record is then treated as unreadable.
    try {
        const json j = json::parse(tekst);
        if (!j.is_object()) return std::nullopt;
        store::ImportUitkomst u;
        u.Soort = j.value("Soort", "");
        for (const auto& [naam, veld] : kTellingen) u.*veld = j.value(naam, int64_t{0});
        for (const auto& [naam, veld] : kLijsten) u.*veld = lijstUit(j, naam);
        u.Fouten = foutenUit(j);
        if (j.contains("Wijzigingen") && j.at("Wijzigingen").is_object())
            u.Wijzigingen = j.at("Wijzigingen").get<std::map<std::string, int64_t>>();
        return u;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

void routesCsvImport(Server& s) {
    // Page, count panel and template are read-only and use the request lane. Upload and import run
    // in the importeren lane with the administrator role checked at the door; the handlers check
    // it again.
    moet(s.route("GET /koppelingen/csv", Bewaking::agent, Baan::verzoek, op(s, csvScherm)));
    moet(s.route("POST /koppelingen/csv/upload", Bewaking::agent, Baan::importeren, DeurRecht{"beheerder"},
                 op(s, csvUpload)));
    moet(s.route("GET /koppelingen/csv/telling", Bewaking::agent, Baan::verzoek, op(s, csvTelling)));
    moet(s.route("GET /koppelingen/csv/sjabloon/{soort}", Bewaking::agent, Baan::verzoek, op(s, csvSjabloon)));
    moet(s.route("POST /koppelingen/csv/importeren", Bewaking::agent, Baan::importeren, DeurRecht{"beheerder"},
                 op(s, csvImporteren)));
}

}  // namespace orvanta::web
