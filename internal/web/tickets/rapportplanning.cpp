// The report schedules section of the report page and its three posts.
#include "web/tickets/rapportplanning.h"

#include <algorithm>

#include "log/log.h"
#include "mail/adres.h"
#include "notify/rapport.h"
#include "store/adressen.h"
#include "store/postrij.h"
#include "store/store.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/tickets/rapport.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

constexpr std::string_view kGeenPlanRecht = "Je mag geen rapporten inplannen.";
constexpr std::string_view kStandaardNaam = "Rapport servicedesk";

int64_t getalOfNul(std::string_view tekst) {
    return atoi(text::TrimUnicode(tekst)).value_or(0);
}

// The path's schedule id; 0 when unreadable, which names no schedule.
int64_t padID(const http::Request& r) {
    return getalOfNul(r.PathValue("id"));
}

std::string samen(const std::vector<std::string>& delen) {
    std::string uit;
    for (const std::string& d : delen) uit += (uit.empty() ? "" : ", ") + d;
    return uit;
}

// The day the schedule runs on: a stored day out of range runs on Monday or the 1st.
int64_t getoondeDag(const store::RapportPlanning& p) {
    const int64_t hoogste = p.Frequentie == "maand" ? 28 : 7;
    return p.Dag >= 1 && p.Dag <= hoogste ? p.Dag : 1;
}

}  // namespace

Uitkomst<bool> magRapportPlannen(store::Store& db, const store::Gebruiker& g) {
    const bool mag = PROBEER(store::Mag(db, "rapportage.bekijken", g));
    return mag && (g.HeeftRol(store::RolBeheerder) || g.HeeftRol(store::RolManager));
}

Uitkomst<store::RapportPlanning> planningUitFormulier(store::Store& db, const http::Values& v,
                                                      const store::Gebruiker& g) {
    store::RapportPlanning p;
    p.Naam = text::TrimUnicode(v.Get("naam"));
    if (p.Naam.empty()) p.Naam = kStandaardNaam;
    p.Frequentie = v.Get("frequentie");
    if (p.Frequentie != "dag" && p.Frequentie != "maand") p.Frequentie = "week";
    p.Dag = getalOfNul(v.Get(p.Frequentie == "maand" ? "maanddag" : "weekdag"));
    p.Tijd = v.Get("tijd");
    if (!store::LeesPlanTijd(p.Tijd)) p.Tijd = "07:00";
    p.Ontvangers = v.Get("ontvangers");
    const int64_t team = getalOfNul(v.Get("team"));
    if (team > 0 && PROBEER(magTeam(db, team, g))) {
        // Only a team that exists: an id no team has yet would cover whichever team is
        // made next, and a report for every team is not what was asked for.
        PROBEER(store::HaalTeam(db, team));
        p.TeamID = team;
    }
    return p;
}

void planningData(store::Store& db, const store::Gebruiker& g, const http::Values& query, tmpl::Map& data) {
    auto mag = magRapportPlannen(db, g);
    store::LogBijFout(mag, "rapportplanning: recht lezen");
    data["MagPlannen"] = mag.value_or(false);
    if (!mag.value_or(false)) return;
    auto planningen = store::LijstRapportPlanning(db);
    store::LogBijFout(planningen, "rapportplanning: lijst lezen");
    tmpl::List lijst;
    for (const store::RapportPlanning& p : planningen.value_or(std::vector<store::RapportPlanning>{})) {
        // What became of the last "send now": the mail worker's outcome per address.
        auto nu = store::MailStandVan(db, notify::RapportSleutel(p.ID));
        store::LogBijFout(nu, "rapportplanning: verzending lezen");
        const store::MailStand stand = nu.value_or(store::MailStand{});
        lijst.emplace_back(tmpl::Map{{"ID", p.ID},
                                     {"NuGestuurd", !stand.Leeg()},
                                     {"NuWacht", stand.Wacht},
                                     {"NuVerzonden", stand.Verzonden},
                                     {"NuMislukt", stand.Mislukt},
                                     {"NuFout", stand.Fout},
                                     {"Naam", p.Naam},
                                     {"Frequentie", p.Frequentie},
                                     {"Dag", getoondeDag(p)},
                                     {"Tijd", p.Tijd},
                                     {"Ontvangers", p.Ontvangers},
                                     {"LaatstOp", p.LaatstOp},
                                     {"Fout", p.Fout}});
    }
    data["Planningen"] = std::move(lijst);
    data["Melding"] = std::string(query.Get("melding"));
    data["GeenLink"] = store::EigenAdres(db).empty();
    // The form's first values; a refused form brings back what was typed instead.
    data["PlanFrequentie"] = std::string("week");
    data["PlanDag"] = int64_t{1};
    data["PlanTijd"] = std::string("07:00");
    data["PlanTeam"] = int64_t{0};
}

void rapportPlanningBewaar(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!magOfWeiger(w, magRapportPlannen(s.db(), g), kGeenPlanRecht)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    auto p = planningUitFormulier(s.db(), f->values, g);
    if (!p && p.error().is(FoutSoort::geenRijen)) return naar(w, r, "/rapportage?melding=planning_team#planning");
    if (!p) return storeFout(w, p.error(), "teams van de gebruiker");
    // A schedule keeps no address that cannot be sent to: the form comes back with the
    // refused pieces named, rather than a schedule that silently mails fewer people.
    std::vector<std::string> ongeldig;
    for (const std::string& stuk : p->Stukken())
        if (!mail::GeldigAdres(stuk)) ongeldig.push_back(stuk);
    if (!ongeldig.empty())
        return toonRapportage(s, r, w,
                              tmpl::Map{{"Melding", std::string()},
                                        {"PlanNaam", std::string(f->values.Get("naam"))},
                                        {"PlanOntvangers", p->Ontvangers},
                                        {"PlanFrequentie", p->Frequentie},
                                        {"PlanDag", getoondeDag(*p)},
                                        {"PlanTijd", p->Tijd},
                                        {"PlanTeam", p->TeamID},
                                        {"PlanOngeldig", samen(ongeldig)}},
                              422);
    const std::vector<std::string> adressen = p->Adressen();
    if (adressen.empty()) return naar(w, r, "/rapportage?melding=planning_leeg#planning");
    if (auto id = store::BewaarRapportPlanning(s.db(), *p); !id) {
        log::Line("rapportplanning bewaren: " + id.error().tekst());
        return naar(w, r, "/rapportage?melding=planning_fout#planning");
    }
    s.audit(r, "rapport.ingepland", "rapport", 0, p->Naam + " → " + samen(adressen));
    naar(w, r, "/rapportage?melding=planning#planning");
}

void rapportPlanningVerwijder(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, magRapportPlannen(s.db(), s.gebruikerUit(r)), kGeenPlanRecht)) return;
    if (auto weg = store::VerwijderRapportPlanning(s.db(), padID(r)); !weg) {
        log::Line("rapportplanning verwijderen: " + weg.error().tekst());
        return naar(w, r, "/rapportage?melding=planning_fout#planning");
    }
    naar(w, r, "/rapportage#planning");
}

void rapportPlanningNu(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, magRapportPlannen(s.db(), s.gebruikerUit(r)), kGeenPlanRecht)) return;
    auto planningen = store::LijstRapportPlanning(s.db());
    if (!planningen) return storeFout(w, planningen.error(), "rapportplanningen");
    const int64_t id = padID(r);
    const auto p = std::find_if(planningen->begin(), planningen->end(),
                                [&](const store::RapportPlanning& x) { return x.ID == id; });
    if (p == planningen->end()) return http::Error(w, "404 page not found", 404);
    // Sent apart from the schedule's own moments: its last attempt and error stay as they are.
    // The mail worker delivers; the page answers at once and shows how the mails fare.
    auto verstuurd = notify::ZetRapportInRij(s.db(), s.db().NuMoment(), *p);
    if (!verstuurd) {
        // The reason stays on the server: a text in the address would let any link put words on this page.
        log::Line("rapportplanning nu versturen: " + verstuurd.error().tekst());
        auto referentie =
            s.eenmalig().Bewaar(s.gebruikerUit(r).ID, notify::RapportFoutCode(verstuurd.error()), s.db().NuMoment());
        return naar(w, r, "/rapportage?melding=planning_fout&fout=" + referentie.value_or("") + "#planning");
    }
    naar(w, r, "/rapportage?melding=planning_onderweg#planning");
}

}  // namespace orvanta::web
