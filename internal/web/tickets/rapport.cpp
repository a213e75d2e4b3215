// The report page, its filter and its CSV and PDF downloads.
#include "web/tickets/rapport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/tijd.h"
#include "template/template.h"
#include "text/text.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/tickets/rapportplanning.h"
#include "web/tickets/tickets_intern.h"
#include "web/web.h"

namespace orvanta::web {

namespace chr = std::chrono;

namespace {

// Shared by the report itself and the waiting page, which check the right separately but refuse in
// the same words.
constexpr std::string_view kGeenRapportRecht = "Je mag de rapportage niet bekijken.";

// A query date only when it is a real year-month-day date.
std::optional<chr::sys_days> dag(const http::Values& q, std::string_view naam) {
    // A missing, blank or impossible date all give no value, so the caller falls back on its
    // default instead of showing an error.
    auto d = store::LeesDatum(text::TrimUnicode(q.Get(naam)));
    if (!d) return std::nullopt;
    // Counted in days, so that rapportFilter can subtract two dates and move one.
    return chr::sys_days{*d};
}

// Reads ids from the query and priority numbers from the report. Only digits and minus signs get
// through to the parser, so "+5", "1.5" and "12a" are refused here, and empty text gives no value.
std::optional<int64_t> getal(std::string_view tekst) {
    tekst = text::TrimUnicode(tekst);
    if (tekst.empty() || tekst.find_first_not_of("-0123456789") != std::string_view::npos) return std::nullopt;
    return store::LeesGeheelGetal(tekst);
}

// Rounds to one decimal: 3.14 becomes "3.1". The point comes from the C locale, and eenDecimaalCsv
// counts on it being a point.
std::string eenDecimaal(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
}

// The CSV is for spreadsheets that split on ";" (the European convention): they read a
// decimal point as a date or as text, so the fraction takes a comma there.
std::string eenDecimaalCsv(double x) {
    std::string t = eenDecimaal(x);
    std::replace(t.begin(), t.end(), '.', ',');
    return t;
}

// The figures the page, the CSV and the PDF share: filter, right and report.
struct Gegevens {
    store::Gebruiker g;
    std::string taal;
    store::RapportFilter filter;
    store::Rapport rapport;
    // Names in here are already translated to taal, so page, CSV and PDF show the same words
    // without translating again.
    std::vector<Verdeling> verdelingen;
};

// False when it answered (refusal or failure).
bool lees(const Server& s, const http::Request& r, http::ResponseWriter& w, Gegevens& d) {
    d.g = s.gebruikerUit(r);
    // The right is checked before the filter and the report, so a refused user costs no report
    // query. magOfWeiger has then already written the answer, and the caller only has to return.
    if (!magOfWeiger(w, store::Mag(s.db(), "rapportage.bekijken", d.g), kGeenRapportRecht)) return false;
    auto filter = rapportFilter(s.db(), r.query, d.g);
    // The comma sends the error answer first and then makes false the return value. The same form
    // is used for the report below.
    if (!filter) return storeFout(w, filter.error(), "rapportfilter"), false;
    d.filter = std::move(*filter);
    auto rapport = store::Rapportage(s.db(), d.filter);
    if (!rapport) return storeFout(w, rapport.error(), "rapportage"), false;
    d.rapport = std::move(*rapport);
    d.taal = s.taalVan(r, d.g.ID);
    // Comes last because it needs both the language and the finished report.
    d.verdelingen = verdelingen(s.db(), s.talen(), d.taal, d.rapport);
    return true;
}

// The averages go to the template as plain numbers; only the CSV and the PDF turn them into text
// with one decimal here.
tmpl::Map figuren(const store::Rapport& r) {
    return {{"Van", r.Van},
            {"Tot", r.Tot},
            {"Binnen", r.Binnen},
            {"Opgelost", r.Opgelost},
            {"Gesloten", r.Gesloten},
            {"Open", r.Open},
            {"GemEersteReactie", r.GemEersteReactie},
            {"GemDoorlooptijd", r.GemDoorlooptijd},
            {"BinnenDeadline", r.BinnenDeadline},
            {"MetDeadline", r.MetDeadline}};
}

// The chart: per day two bars side by side in a 100 units high drawing, 10 units per day.
tmpl::Map grafiek(const std::vector<store::DagPunt>& dagen) {
    tmpl::List punten;
    int64_t x = 0;
    for (const store::DagPunt& d : dagen) {
        // Heights are percentages and y counts from the top, so a bar of 30 starts at 70 and ends
        // on the base line at 100. The second day has x = 10, which puts its bars at 11 and 15.
        punten.emplace_back(tmpl::Map{{"Dag", d.Dag},
                                      {"Binnen", d.Binnen},
                                      {"Opgelost", d.Opgelost},
                                      {"XB", x + 1},
                                      {"XO", x + 5},
                                      {"YB", 100 - d.BinnenPct},
                                      {"YO", 100 - d.OpgelostPct},
                                      {"HB", d.BinnenPct},
                                      {"HO", d.OpgelostPct}});
        x += 10;
    }
    // Without days x stays 0; the minimum of 10 keeps the drawing from getting a width of zero.
    return {{"Breedte", std::max<int64_t>(x, 10)}, {"Dagen", std::move(punten)}};
}

tmpl::List groepen(const std::vector<store::GroepTelling>& rijen) {
    tmpl::List l;
    for (const auto& g : rijen) l.emplace_back(tmpl::Map{{"Naam", g.Naam}, {"Aantal", g.Aantal}});
    return l;
}

// Puts everything the template needs into one map. The filter fields are filled from d.filter and
// not from the query, so the form shows the dates and team really used, after defaults and limits.
tmpl::Map pagina(const Server& s, const Gegevens& d, const http::Values& query) {
    store::Store& db = s.db();
    tmpl::Map data;
    data["Rapport"] = figuren(d.rapport);
    data["Grafiek"] = grafiek(d.rapport.PerDag);
    tmpl::List verdeling;
    for (const Verdeling& v : d.verdelingen)
        verdeling.emplace_back(tmpl::Map{{"Titel", v.Titel}, {"Rijen", groepen(v.Rijen)}});
    data["Verdelingen"] = std::move(verdeling);
    tmpl::List tijden;
    for (const store::AgentTijd& a : d.rapport.TijdenAgent)
        tijden.emplace_back(tmpl::Map{{"Naam", a.Naam},
                                      {"Open", a.Open},
                                      {"InWacht", a.InWacht},
                                      {"Opgelost", a.Opgelost},
                                      {"OplossingUur", a.OplossingUur},
                                      {"Reacties", a.Reacties},
                                      {"ReactieUur", a.ReactieUur}});
    data["AgentTijden"] = std::move(tijden);
    tmpl::List oudste;
    for (const store::Ticket& t : d.rapport.Oudste)
        oudste.emplace_back(tmpl::Map{{"Nummer", t.Nummer}, {"Onderwerp", t.Onderwerp}, {"CreatedAt", t.CreatedAt}});
    data["Oudste"] = std::move(oudste);

    // If the teams cannot be read, that is logged and the page appears with an empty choice list;
    // the figures are already there. The agents below are treated the same way.
    auto teams = zichtbareTeams(db, d.g);
    store::LogBijFout(teams, "zichtbare teams");
    tmpl::List teamLijst;
    for (const store::Team& t : teams.value_or(std::vector<store::Team>{}))
        teamLijst.emplace_back(naamEnID(t.ID, t.Naam));
    data["Teams"] = std::move(teamLijst);
    auto agents = store::LijstAgents(db);
    store::LogBijFout(agents, "agents");
    tmpl::List agentLijst;
    for (const store::Gebruiker& a : agents.value_or(std::vector<store::Gebruiker>{}))
        agentLijst.emplace_back(naamEnID(a.ID, a.Naam));
    data["Agents"] = std::move(agentLijst);

    // The choice list can mark one team, so a filter on {4} selects 4, while {4, 7} or an empty
    // filter gives 0, meaning no choice. A single id that is not positive also becomes 0 below.
    const int64_t team = d.filter.TeamIDs.size() == 1 ? d.filter.TeamIDs[0] : 0;
    data["Van"] = d.filter.Van;
    data["Tot"] = d.filter.Tot;
    data["TeamID"] = team > 0 ? team : 0;
    data["AgentID"] = d.filter.AgentID;
    planningData(db, d.g, query, data);
    // A failed "send now" keeps its reason here; the address carries only a reference.
    if (query.Get("melding") == "planning_fout")
        data["PlanFout"] = s.eenmalig().Neem(query.Get("fout"), d.g.ID, db.NuMoment()).value_or("");
    return data;
}

// Must be called before the body is written, as headers can no longer change after that.
void bijlage(http::ResponseWriter& w, std::string_view type, const store::Rapport& r, std::string_view extensie) {
    w.Header().Set("Content-Type", std::string(type));
    // Van and Tot are dates the store made, never the query's text.
    w.Header().Set("Content-Disposition",
                   "attachment; filename=\"rapportage-" + r.Van + "-" + r.Tot + "." + std::string(extensie) + "\"");
}

}  // namespace

// Turns the query into a filter that stays within what the user may see. Bad values are not
// reported but replaced by the default period or the user's own teams; only a failing store call
// comes back as an error, through PROBEER.
Uitkomst<store::RapportFilter> rapportFilter(store::Store& db, const http::Values& q, const store::Gebruiker& g) {
    store::RapportFilter f;
    const store::RapportDagen standaard = PROBEER(store::RapportPeriode(db, {}));
    // Each date falls back separately, so a query with only "tot" keeps the standard start.
    chr::sys_days van = dag(q, "van").value_or(chr::sys_days{*store::LeesDatum(standaard.Van)});
    const chr::sys_days tot = dag(q, "tot").value_or(chr::sys_days{*store::LeesDatum(standaard.Tot)});
    // Both ends count as report days. With a maximum of 10, the 1st up to the 11th differ by 10
    // and are too long; the start then moves to the 2nd, which leaves exactly 10 days. The end
    // date stays as asked.
    if ((tot - van).count() >= store::MaxRapportDagen) van = tot - chr::days{store::MaxRapportDagen - 1};
    f.Van = store::RapportDag(van);
    f.Tot = store::RapportDag(tot);

    auto scope = PROBEER(teamScope(db, g));
    // Without a scope the list stays empty. This has to come before the chosen team, which
    // replaces the list.
    if (scope) f.TeamIDs = std::move(*scope);
    // A chosen team only narrows the filter when its id is positive and magTeam allows it;
    // otherwise it is ignored and the scope above stays. The order of the conditions keeps magTeam
    // from being asked about zero or negative ids.
    if (auto team = getal(q.Get("team")); team && *team > 0 && PROBEER(magTeam(db, *team, g))) f.TeamIDs = {*team};
    if (auto agent = getal(q.Get("agent"))) f.AgentID = *agent;
    return f;
}

// The report carries fixed Dutch placeholders, priority numbers and kind codes; here they become
// names in the reader's language. The work is done on copies, so r keeps its raw values.
std::vector<Verdeling> verdelingen(store::Store& db, const i18n::Catalogus& talen, std::string_view taal,
                                   const store::Rapport& r) {
    auto zeg = [&](std::string_view nl) { return i18n::ZegIn(talen, taal, nl); };
    // Takes the rows by value and renames only the one equal to the placeholder, such as "geen
    // team"; other names stay as they are.
    auto leeg = [&](std::vector<store::GroepTelling> rijen, std::string_view geen, std::string_view sleutel) {
        for (auto& g : rijen)
            if (g.Naam == geen) g.Naam = talen.T(taal, sleutel);
        return rijen;
    };
    std::vector<store::GroepTelling> prioriteiten = r.PerPrioriteit;
    // The priority arrives as a number in text form. Text that is no number is left standing
    // rather than dropped.
    for (auto& g : prioriteiten)
        if (auto n = getal(g.Naam)) g.Naam = prioriteitNaam(db, talen, taal, *n);
    std::vector<store::GroepTelling> soorten = r.PerSoort;
    for (auto& g : soorten) g.Naam = soortTekst(talen, taal, g.Naam);
    // This order is also the order of the blocks on the page, in the CSV and in the PDF.
    return {{zeg("Per team"), leeg(r.PerTeam, "geen team", "ticketwerk.geen_team")},
            {zeg("Per agent"), leeg(r.PerAgent, "niemand", "ticketwerk.niemand")},
            {zeg("Per categorie"), leeg(r.PerCategorie, "geen categorie", "ticketwerk.geen_categorie")},
            {zeg("Per prioriteit"), std::move(prioriteiten)},
            {zeg("Per soort"), std::move(soorten)}};
}

// Builds one CSV with several tables below each other, each set apart by an empty record. Tables
// differ in their number of columns, so a reader of the file cannot assume one fixed width.
std::vector<export_::Record> rapportRecords(const i18n::Catalogus& talen, std::string_view taal,
                                            const store::Rapport& r, const std::vector<Verdeling>& v) {
    auto zeg = [&](std::string_view nl) { return i18n::ZegIn(talen, taal, nl); };
    std::vector<export_::Record> uit;
    uit.push_back({zeg("Rapportage"), r.Van + " " + zeg("t/m") + " " + r.Tot});
    uit.emplace_back();
    uit.push_back({zeg("Binnen"), zeg("Opgelost"), zeg("Gesloten"), zeg("Nog open"), zeg("Gem. eerste reactie (uur)"),
                   zeg("Gem. doorlooptijd (uur)"), zeg("Op tijd"), zeg("Met deadline")});
    // These eight values must stay in the order of the eight headings above; nothing else ties
    // them together.
    uit.push_back({std::to_string(r.Binnen), std::to_string(r.Opgelost), std::to_string(r.Gesloten),
                   std::to_string(r.Open), eenDecimaalCsv(r.GemEersteReactie), eenDecimaalCsv(r.GemDoorlooptijd),
                   std::to_string(r.BinnenDeadline), std::to_string(r.MetDeadline)});
    for (const Verdeling& d : v) {
        uit.emplace_back();
        uit.push_back({d.Titel, zeg("Aantal")});
        // Group names can be free text, so they pass through CsvVeilig; the counts are made here
        // from numbers and do not need it.
        for (const auto& g : d.Rijen) uit.push_back({export_::CsvVeilig(g.Naam), std::to_string(g.Aantal)});
    }
    uit.emplace_back();
    uit.push_back({zeg("Dag"), zeg("Binnen"), zeg("Opgelost")});
    for (const auto& p : r.PerDag) uit.push_back({p.Dag, std::to_string(p.Binnen), std::to_string(p.Opgelost)});
    return uit;
}

// Holds the same figures as the CSV except the daily table, and writes averages with a decimal
// point and the word for hours behind them.
export_::PdfRapport rapportPdf(const i18n::Catalogus& talen, std::string_view taal, std::string_view organisatie,
                               const store::Rapport& r, const std::vector<Verdeling>& v) {
    auto zeg = [&](std::string_view nl) { return i18n::ZegIn(talen, taal, nl); };
    export_::PdfRapport pdf;
    const std::string periode = r.Van + " " + zeg("t/m") + " " + r.Tot;
    pdf.DocumentTitel = zeg("Rapportage") + " " + periode;
    // An organisation name that is not filled in gives way to the built-in one, so the heading
    // never starts with a bare dash.
    pdf.Kop = std::string(organisatie.empty() ? "Orvanta" : organisatie) + " - " + zeg("rapportage");
    pdf.Periode = periode;
    pdf.Kerncijfers.Titel = zeg("Kerncijfers");
    auto& k = pdf.Kerncijfers.Rijen;
    k.emplace_back(zeg("Binnengekomen"), std::to_string(r.Binnen));
    k.emplace_back(zeg("Opgelost"), std::to_string(r.Opgelost));
    k.emplace_back(zeg("Gesloten"), std::to_string(r.Gesloten));
    k.emplace_back(zeg("Nog open"), std::to_string(r.Open));
    k.emplace_back(zeg("Gem. eerste reactie"), eenDecimaal(r.GemEersteReactie) + " " + zeg("uur"));
    k.emplace_back(zeg("Gem. doorlooptijd"), eenDecimaal(r.GemDoorlooptijd) + " " + zeg("uur"));
    // Without tickets that have a deadline the row is left out, which also avoids a division by
    // zero. The multiplication comes first because whole numbers are divided: 2 of 3 gives 200 / 3
    // = 66, whereas 2 / 3 would already be 0. The percentage is cut off, not rounded.
    if (r.MetDeadline > 0)
        k.emplace_back(zeg("Op tijd opgelost"),
                       i18n::ZegfIn(talen, taal, "%d van %d (%d%%)",
                                    {r.BinnenDeadline, r.MetDeadline, r.BinnenDeadline * 100 / r.MetDeadline}));
    for (const Verdeling& d : v) {
        export_::PdfBlok blok{d.Titel, {}};
        for (const auto& g : d.Rijen) blok.Rijen.emplace_back(g.Naam, std::to_string(g.Aantal));
        pdf.Blokken.push_back(std::move(blok));
    }
    return pdf;
}

// Shows the report with additions from the caller, under a status of the caller's choice. If lees
// returns false the answer is already out and the additions are dropped.
void toonRapportage(const Server& s, http::Request& r, http::ResponseWriter& w, tmpl::Map extra, int status) {
    Gegevens d;
    if (!lees(s, r, w, d)) return;
    tmpl::Map data = pagina(s, d, r.query);
    // Runs after pagina, so an extra value wins over a standard one with the same key.
    for (auto& [k, v] : extra) data[k] = std::move(v);
    basis(s, w, r, "rapportage", std::move(data), status);
}

void rapportageScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // After a start the first report would wait seconds for the copy of the tickets: the
    // page says so and looks again by itself, rather than hang without a word.
    if (store::RapportenWordenVoorbereid(s.db())) {
        // This path returns before lees is reached, so the right has to be checked here as well;
        // otherwise the waiting page would open for users without it.
        if (!magOfWeiger(w, store::Mag(s.db(), "rapportage.bekijken", s.gebruikerUit(r)), kGeenRapportRecht)) return;
        // The whole query goes along in the address, so the chosen period, team and agent survive
        // the wait.
        return basis(s, w, r, "rapportage_voorbereiden", tmpl::Map{{"Opnieuw", "/rapportage?" + r.query.Encode()}});
    }
    toonRapportage(s, r, w, {}, 200);
}

void rapportageCSV(const Server& s, http::Request& r, http::ResponseWriter& w) {
    Gegevens d;
    if (!lees(s, r, w, d)) return;
    // Records the dates of the report itself, so after defaults and the maximum length, not what
    // the query asked for.
    s.audit(r, "rapport.gedownload", "rapport", 0, "csv " + d.rapport.Van + " - " + d.rapport.Tot);
    const std::string csv = export_::CsvBestand(rapportRecords(s.talen(), d.taal, d.rapport, d.verdelingen));
    bijlage(w, "text/csv; charset=utf-8", d.rapport, "csv");
    w.Write(csv);
}

void rapportagePDF(const Server& s, http::Request& r, http::ResponseWriter& w) {
    Gegevens d;
    if (!lees(s, r, w, d)) return;
    s.audit(r, "rapport.gedownload", "rapport", 0, "pdf " + d.rapport.Van + " - " + d.rapport.Tot);
    // The PDF is complete before any download header is set, so a failure can still go out as an
    // ordinary error answer.
    auto pdf = export_::MaakPdf(
        rapportPdf(s.talen(), d.taal, s.db().Instelling(store::inst::OrganisatieNaam), d.rapport, d.verdelingen));
    if (!pdf) {
        return interneFout(w, pdf.error(), "rapportage");
    }
    bijlage(w, "application/pdf", d.rapport, "pdf");
    w.Write(*pdf);
}

// The guard on these routes only asks for an agent. The right to view reports is checked inside
// the page and download handlers, so a new route that shows report figures needs that check too,
// most simply through lees.
void routesRapport(Server& s) {
    moet(s.route("GET /rapportage", Bewaking::agent, Baan::verzoek, op(s, rapportageScherm)));
    moet(s.route("GET /rapportage/export.csv", Bewaking::agent, Baan::verzoek, op(s, rapportageCSV)));
    moet(s.route("GET /rapportage/export.pdf", Bewaking::agent, Baan::verzoek, op(s, rapportagePDF)));
    moet(s.route("POST /rapportage/planning", Bewaking::agent, Baan::verzoek, op(s, rapportPlanningBewaar)));
    moet(s.route("POST /rapportage/planning/{id}/verwijderen", Bewaking::agent, Baan::verzoek,
                 op(s, rapportPlanningVerwijder)));
    moet(s.route("POST /rapportage/planning/{id}/nu", Bewaking::agent, Baan::verzoek, op(s, rapportPlanningNu)));
}

}  // namespace orvanta::web
