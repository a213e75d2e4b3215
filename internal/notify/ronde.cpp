// One notification pass and the assignment notice: the rules, their recipients, and the
// daily housekeeping in front of them.
#include <set>
#include <variant>

#include "log/log.h"
#include "notify/rapport.h"
#include "notify/werker.h"
#include "store/archief.h"
#include "store/audit.h"
#include "store/bezorgd.h"
#include "store/entra.h"
#include "store/event.h"
#include "store/kalender.h"
#include "store/meldingen.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "teams/chat.h"

namespace orvanta::notify {

namespace {

namespace chr = std::chrono;
using store::Moment;

constexpr int64_t kRecenteMinuten = 10;

// Two digits, a zero in front where needed.
std::string tweeCijfers(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// The local date as "2026-03-05".
std::string datumTekst(Moment t, const sla::Zone& zone) {
    const auto d = store::LokaleDatum(t, zone);
    return std::to_string(static_cast<int>(d.year())) + "-" + tweeCijfers(static_cast<unsigned>(d.month())) + "-" +
           tweeCijfers(static_cast<unsigned>(d.day()));
}

// The deadline as people read it in the notice: "5-3-2026 09:07", local time.
std::string deadlineTekst(Moment t, const sla::Zone& zone) {
    const auto d = store::LokaleDatum(t, zone);
    const std::string kort = store::Formatteer(store::TijdTekst(t), store::Patroon::kort, zone);  // "05-03 09:07"
    return std::to_string(static_cast<unsigned>(d.day())) + "-" + std::to_string(static_cast<unsigned>(d.month())) +
           "-" + std::to_string(static_cast<int>(d.year())) + " " + kort.substr(kort.find(' ') + 1);
}

chr::hours dagen(int64_t n) {
    return chr::hours(24 * n);
}

// A rule by key; a failed read is logged and reads as an inactive rule, so nobody is
// told on a guess.
store::Meldingsregel regel(store::Store& st, std::string_view sleutel) {
    auto r = store::Regel(st, sleutel);
    if (r) return std::move(*r);
    log::Line("meldingsregel " + std::string(sleutel) + " lezen: " + r.error().tekst());
    return {};
}

store::Meldingsregel regelVoor(store::Store& st, std::string_view sleutel, int64_t teamID) {
    auto r = store::RegelVoor(st, sleutel, teamID);
    if (r) return std::move(*r);
    log::Line("meldingsregel " + std::string(sleutel) + " lezen: " + r.error().tekst());
    return {};
}

void stuurTeamsChat(store::Store& st, const store::Gebruiker& g, const std::string& tekst) {
    auto chat = teams::ChatVoorGebruiker(st, g);
    if (!chat) {
        // Without a Teams link there is nothing to tell; anything else is worth a line.
        if (chat.error().soort() != FoutSoort::ongeldig)
            log::Line("teamsmelding aan " + g.Email + ": " + chat.error().tekst());
        return;
    }
    if (auto gestuurd = teams::ChatUitInstellingen(st).Stuur(*chat, tekst); !gestuurd)
        log::Line("teamsmelding aan " + g.Email + ": " + gestuurd.error().tekst());
}

// The records of today's delivery to each person and, with the app channel, their in-app
// notifications, in one short transaction for the notification: of the people given,
// those who were not told this already today. The record of the local day is the only
// gate: the in-app list keeps one notice per UTC day, and just after local midnight that
// day may still hold yesterday's notice, which must not hold back today's mail.
Uitkomst<std::vector<const store::Gebruiker*>> eerstVandaag(store::Store& st, const std::string& dag,
                                                            const std::vector<const store::Gebruiker*>& wie,
                                                            const store::Ticket& t, const ticketMelding& m) {
    if (wie.empty()) return std::vector<const store::Gebruiker*>{};
    std::vector<int64_t> ids;
    for (const store::Gebruiker* g : wie) ids.push_back(g->ID);
    const auto nieuw = PROBEER(
        store::NoteerBezorgingen(st, ids, t.ID, m.soort, dag, m.regel.App ? std::optional(m.app) : std::nullopt));
    // The ids come back in the order given, so one walk pairs them with the people.
    std::vector<const store::Gebruiker*> uit;
    std::size_t volgende = 0;
    for (const store::Gebruiker* g : wie)
        if (volgende < nieuw.size() && nieuw[volgende] == g->ID) {
            uit.push_back(g);
            ++volgende;
        }
    return uit;
}

// A ticket of a comment or date change by number; passed over (logged) when it cannot be
// loaded, and when its notices are off.
std::optional<store::Ticket> ticketVoor(store::Store& st, const std::string& nummer, const std::set<int64_t>& stil) {
    auto t = store::Haal(st, nummer);
    if (!t) {
        if (t.error().soort() != FoutSoort::geenRijen) log::Line("ticket " + nummer + " lezen: " + t.error().tekst());
        return std::nullopt;
    }
    if (stil.contains(t->ID)) return std::nullopt;
    return std::move(*t);
}

// A value of a notice's text as the coded line keeps it: counts as decimals, texts as they are.
std::string waardeAlsTekst(const text::Arg& a) {
    if (const auto* getal = std::get_if<std::int64_t>(&a.value())) return std::to_string(*getal);
    if (const auto* tekst = std::get_if<std::string>(&a.value())) return *tekst;
    return {};
}

// The notice of text `code` ("notificatie." + code) for rule `r`: its text in the language of
// messages, and its coded line for the in-app list, where each reader sees it in his own
// language (under "notificatie.app." + code). The values fill the text in the order given.
ticketMelding notitie(const Vertaler& t, const store::Meldingsregel& r, std::string soort, const std::string& code,
                      std::vector<std::pair<std::string, text::Arg>> waarden, int64_t behalve = 0) {
    std::vector<i18n::Paar> paren;
    store::GeschiedenisRegel regel{code, {}};
    for (const auto& [naam, waarde] : waarden) {
        paren.push_back({naam, waarde});
        regel.waarden.emplace_back(naam, waardeAlsTekst(waarde));
    }
    return {r, std::move(soort), t.catalogus->T(t.taal, "notificatie." + code, paren), store::CodeRegel(regel),
            behalve};
}

void voegToe(std::vector<startMelding>& bij, std::vector<startMelding> nieuw) {
    bij.insert(bij.end(), std::make_move_iterator(nieuw.begin()), std::make_move_iterator(nieuw.end()));
}

}  // namespace

RondeRegels::RondeRegels(store::Store& st) : st_(st), zone_(store::Tijdzone(st)) {}

const store::Meldingsregel& RondeRegels::Algemeen(std::string_view sleutel) {
    return VoorTeam(sleutel, -1);
}

const store::Meldingsregel& RondeRegels::VoorTeam(std::string_view sleutel, int64_t teamID) {
    auto sleutelTeam = std::pair{std::string(sleutel), teamID};
    auto it = regels_.find(sleutelTeam);
    if (it == regels_.end()) {
        store::Meldingsregel r = teamID < 0 ? regel(st_, sleutel) : regelVoor(st_, sleutel, teamID);
        it = regels_.emplace(std::move(sleutelTeam), std::move(r)).first;
    }
    return it->second;
}

bool RondeRegels::AlBezorgd(std::string_view dag, int64_t userID, int64_t ticketID, const std::string& soort) {
    if (bezorgdDag_ != dag) {
        bezorgdDag_ = dag;
        auto gelezen = store::BezorgdOp(st_, dag);
        store::LogBijFout(gelezen, "bezorgde meldingen van " + bezorgdDag_ + " lezen");
        bezorgd_ = std::move(gelezen).value_or(decltype(bezorgd_){});
    }
    return bezorgd_.contains(std::tuple{userID, ticketID, soort});
}

Uitkomst<std::vector<store::Gebruiker>> RondeRegels::Ontvangers(const store::Meldingsregel& regel, int64_t teamID,
                                                                int64_t userID) {
    // Keyed on everything of the rule that decides its recipients (its key, its subscribers
    // by id and its roles, which a team's own rule may set apart), the team and the owner.
    auto sleutel = std::tuple{regel.Sleutel, regel.ID, regel.Rollen, teamID, userID};
    if (auto it = ontvangers_.find(sleutel); it != ontvangers_.end()) return it->second;
    auto gelezen = PROBEER(store::Ontvangers(st_, regel, teamID, userID));
    return ontvangers_.emplace(std::move(sleutel), std::move(gelezen)).first->second;
}

bool zelfdeDag(Moment a, Moment b, const sla::Zone& zone) {
    return store::LokaleDatum(a, zone) == store::LokaleDatum(b, zone);
}

std::vector<ticketMelding> meldingenVoorTicket(store::Store& st, const Vertaler& t, Moment nu,
                                               const store::Ticket& ticket) {
    RondeRegels regels(st);
    return meldingenVoorTicket(st, regels, t, nu, ticket);
}

std::vector<ticketMelding> meldingenVoorTicket(store::Store& st, RondeRegels& regels, const Vertaler& t, Moment nu,
                                               const store::Ticket& ticket) {
    std::vector<ticketMelding> uit;
    const sla::Zone& zone = regels.Zone();
    auto regel = [&](std::string_view sleutel) { return regels.Algemeen(sleutel); };
    auto regelVoor = [&](std::string_view sleutel, int64_t team) { return regels.VoorTeam(sleutel, team); };
    const std::pair<std::string, text::Arg> nummer{"nummer", ticket.Nummer};
    const std::pair<std::string, text::Arg> onderwerp{"onderwerp", ticket.Onderwerp};
    auto voeg = [&](const std::string& sleutel, const store::Meldingsregel& r,
                    std::vector<std::pair<std::string, text::Arg>> waarden) {
        uit.push_back(notitie(t, r, sleutel, sleutel, std::move(waarden)));
    };
    const bool zonderEigenaar = ticket.ToegewezenID == 0;
    const auto gemaakt = store::LeesTijd(ticket.CreatedAt);
    const auto deadline = store::LeesTijd(ticket.OplossingVervalt);

    if (zonderEigenaar) {
        auto sinds = store::InTeamSinds(st, ticket.ID);
        if (!sinds) log::Line("team-sinds van " + ticket.Nummer + " lezen: " + sinds.error().tekst());
        if (auto inTeam = sinds ? store::LeesTijd(*sinds) : std::nullopt) {
            if (auto r = regelVoor("nieuw_ticket", ticket.TeamID); r.Actief && nu - *inTeam < dagen(1))
                voeg("nieuw_ticket", r, {nummer, onderwerp});
            if (auto r = regelVoor("team_geen_eigenaar", ticket.TeamID);
                r.Actief && r.Dagen > 0 && nu - *inTeam >= dagen(r.Dagen))
                voeg("team_geen_eigenaar", r, {nummer, {"n", r.Dagen}, onderwerp});
        }
    }
    if (auto g = regel("manager_over"); g.Actief && g.Dagen > 0) {
        const bool teLaat = deadline && nu - *deadline >= dagen(g.Dagen);
        const bool lang = zonderEigenaar && gemaakt && nu - *gemaakt >= dagen(g.Dagen);
        if (auto r = regelVoor("manager_over", ticket.TeamID); r.Actief && (teLaat || lang))
            voeg("manager_over", r, {nummer, {"n", g.Dagen}, onderwerp});
    }
    if (auto g = regel("sm_geen_eigenaar"); g.Actief && zonderEigenaar && gemaakt && nu - *gemaakt >= dagen(g.Dagen)) {
        if (auto r = regelVoor("sm_geen_eigenaar", ticket.TeamID); r.Actief)
            voeg("sm_geen_eigenaar", r, {nummer, {"n", g.Dagen}, onderwerp});
    }
    if (!deadline) return uit;
    // The general switch of this rule is not looked at: the team's rule decides.
    const int64_t venster = regel("deadline_naderend").Dagen;
    if (*deadline >= nu && *deadline <= nu + dagen(venster < 1 ? 2 : venster)) {
        if (auto r = regelVoor("deadline_naderend", ticket.TeamID); r.Actief)
            voeg("deadline_naderend", r, {nummer, {"deadline", deadlineTekst(*deadline, zone)}, onderwerp});
    }
    if (zelfdeDag(*deadline, nu, zone)) {
        if (auto r = regelVoor("op_deadline", ticket.TeamID); r.Actief) voeg("op_deadline", r, {nummer, onderwerp});
    }
    if (zelfdeDag(*deadline, store::DagenTerug(nu, 1, zone), zone)) {
        if (auto r = regelVoor("dag_na_deadline", ticket.TeamID); r.Actief)
            voeg("dag_na_deadline", r, {nummer, onderwerp});
    }
    return uit;
}

namespace {

// verstuur, with the pass's records of today when there is a pass.
std::vector<startMelding> verstuurAan(store::Store& st, RondeRegels* regels, Moment nu, const store::Ticket& ticket,
                                      const ticketMelding& m) {
    std::vector<startMelding> mails;
    if (!m.regel.App && !m.regel.Mail && !m.regel.Teams) return mails;
    auto ontvangers = regels ? regels->Ontvangers(m.regel, ticket.TeamID, ticket.ToegewezenID)
                             : store::Ontvangers(st, m.regel, ticket.TeamID, ticket.ToegewezenID);
    if (!ontvangers) {
        log::Line("ontvangers van " + m.soort + " voor " + ticket.Nummer + ": " + ontvangers.error().tekst());
        return mails;
    }
    const std::string dag = datumTekst(nu, regels ? regels->Zone() : store::Tijdzone(st));
    std::vector<const store::Gebruiker*> wie;
    for (const auto& g : *ontvangers) {
        if (m.behalve >= 1 && g.ID == m.behalve) continue;
        if (regels && regels->AlBezorgd(dag, g.ID, ticket.ID, m.soort)) continue;
        if (m.soort != "toegewezen") {
            auto jonger = store::AccountJongerDan(st, g.ID, ticket.CreatedAt);
            if (!jonger) {
                log::Line("account van " + g.Email + " lezen: " + jonger.error().tekst());
                continue;
            }
            if (*jonger) continue;
        }
        wie.push_back(&g);
    }
    // Recorded before anything goes out: a failed record tells nobody, rather than
    // telling everyone again at every pass.
    auto eerst = eerstVandaag(st, dag, wie, ticket, m);
    if (!eerst) {
        log::Line("melding " + m.soort + " voor " + ticket.Nummer + " vastleggen: " + eerst.error().tekst());
        return mails;
    }
    for (const store::Gebruiker* g : *eerst) {
        if (m.regel.Mail) mails.push_back({g->ID, g->Email, m.tekst, m.soort, ticket.Nummer, ticket.Onderwerp});
        if (m.regel.Teams) stuurTeamsChat(st, *g, m.tekst);
    }
    return mails;
}

}  // namespace

std::vector<startMelding> verstuur(store::Store& st, Moment nu, const store::Ticket& ticket, const ticketMelding& m) {
    return verstuurAan(st, nullptr, nu, ticket, m);
}

std::vector<startMelding> verstuur(store::Store& st, RondeRegels& regels, Moment nu, const store::Ticket& ticket,
                                   const ticketMelding& m) {
    return verstuurAan(st, &regels, nu, ticket, m);
}

void huishouding(store::Store& st, Moment nu) {
    const sla::Zone zone = store::Tijdzone(st);
    const std::string vandaag = datumTekst(nu, zone);
    const auto opruiming = store::HaalToestand(st, store::toestand::AuditOpruiming);
    if (!opruiming || opruiming->Waarde != vandaag) {
        store::LogBijFout(store::RuimAuditOp(st), "auditregels opruimen");
        store::LogBijFout(store::RuimOudeRegelsOp(st), "bewaartermijnen toepassen");
        store::LogBijFout(store::RuimVerlopenCodesOp(st), "verlopen codes opruimen");
        if (auto o = store::RuimOp(st); o.Uitgezet > 0 || o.Verwijderd > 0)
            log::Line("opruimen: " + std::to_string(o.Uitgezet) + " melders uitgezet, " + std::to_string(o.Verwijderd) +
                      " verwijderd");
        auto gewist = store::LeegPrullenbak(st);
        store::LogBijFout(gewist, "prullenbak legen");
        if (gewist && *gewist > 0) log::Line("prullenbak: " + std::to_string(*gewist) + " tickets definitief gewist");
        store::LogBijFout(store::ZetToestand(st, store::toestand::AuditOpruiming, store::ToestandSoort::ok, "", vandaag),
                          "dag van de opruiming bewaren");
    }
    // Until a run succeeds on a day, every pass tries again.
    const auto archief = store::HaalToestand(st, store::toestand::Archief);
    const auto laatste = archief ? store::LeesTijd(archief->GeluktOp) : std::nullopt;
    if (!laatste || !zelfdeDag(*laatste, nu, zone)) store::LogBijFout(store::ArchiveerEnBewaar(st), "archiveren");
}

std::vector<startMelding> verzamel(store::Store& st, const Vertaler& t, Moment nu) {
    std::vector<startMelding> mails;
    store::Filter filter;
    filter.Status = "open";
    auto open = store::Lijst(st, filter);
    if (!open) {
        log::Line("meldingen: open tickets lezen: " + open.error().tekst());
        return mails;
    }
    // Without knowing which tickets are silenced, nobody is told anything this pass.
    auto stil = store::TicketsZonderMeldingen(st);
    if (!stil) {
        log::Line("meldingen: stille tickets lezen: " + stil.error().tekst());
        return mails;
    }
    // The rules stand for the whole pass: read once, not once per ticket.
    RondeRegels regels(st);
    for (const auto& ticket : *open) {
        if (stil->contains(ticket.ID)) continue;
        for (const auto& m : meldingenVoorTicket(st, regels, t, nu, ticket))
            voegToe(mails, verstuur(st, regels, nu, ticket, m));
    }

    if (auto reacties = store::RecenteReacties(st, kRecenteMinuten); !reacties) {
        log::Line("meldingen: recente reacties lezen: " + reacties.error().tekst());
    } else {
        for (const auto& c : *reacties) {
            const store::Meldingsregel& r = regels.Algemeen("nieuwe_reactie");
            if (!r.Actief) continue;
            auto ticket = ticketVoor(st, c.Nummer, *stil);
            if (!ticket) continue;
            const ticketMelding m = notitie(
                t, r, r.Sleutel, "reactie",
                {{"auteur", c.Auteur}, {"nummer", ticket->Nummer}, {"onderwerp", ticket->Onderwerp}}, c.AuteurID);
            voegToe(mails, verstuur(st, regels, nu, *ticket, m));
        }
    }

    if (auto wijzigingen = store::RecenteWijzigingen(st, kRecenteMinuten); !wijzigingen) {
        log::Line("meldingen: recente wijzigingen lezen: " + wijzigingen.error().tekst());
    } else {
        for (const auto& w : *wijzigingen) {
            const store::Meldingsregel& r = regels.Algemeen("plandatum_gewijzigd");
            if (!r.Actief) continue;
            auto ticket = ticketVoor(st, w.Nummer, *stil);
            if (!ticket) continue;
            const ticketMelding m =
                notitie(t, r, r.Sleutel, w.Soort == "deadline" ? "deadline_gewijzigd" : "plandatum_gewijzigd",
                        {{"nummer", ticket->Nummer}, {"onderwerp", ticket->Onderwerp}});
            voegToe(mails, verstuur(st, regels, nu, *ticket, m));
        }
    }
    return mails;
}

void Ronde(store::Store& st, const i18n::Catalogus& catalogus) {
    const Vertaler t = vertalerVoor(st, catalogus);
    const Moment nu = st.NuMoment();
    huishouding(st, nu);
    geplandeRapporten(st, nu);
    const auto mails = verzamel(st, t, nu);
    stuurMails(st, t, mails);
    stuurTeamsKanaal(st, t, mails);
}

std::vector<startMelding> toegewezenMeldingen(store::Store& st, const Vertaler& t, Moment nu, int64_t ticketID,
                                              int64_t userID) {
    auto ticket = store::HaalID(st, ticketID);
    if (!ticket) {
        if (ticket.error().soort() != FoutSoort::geenRijen)
            log::Line("toewijzingsmelding: ticket lezen: " + ticket.error().tekst());
        return {};
    }
    if (ticket->ToegewezenID != userID) return {};
    auto stil = store::MeldingenUit(st, ticketID);
    if (!stil) {
        log::Line("toewijzingsmelding: " + stil.error().tekst());
        return {};
    }
    if (*stil) return {};
    auto r = regelVoor(st, "toegewezen", ticket->TeamID);
    if (!r.Actief) return {};
    return verstuur(
        st, nu, *ticket,
        notitie(t, r, "toegewezen", "toegewezen", {{"nummer", ticket->Nummer}, {"onderwerp", ticket->Onderwerp}}));
}

void Toegewezen(store::Store& st, const i18n::Catalogus& catalogus,
                const std::vector<std::pair<int64_t, int64_t>>& toewijzingen) {
    const Vertaler t = vertalerVoor(st, catalogus);
    std::vector<startMelding> mails;
    for (const auto& [ticket, gebruiker] : toewijzingen)
        voegToe(mails, toegewezenMeldingen(st, t, st.NuMoment(), ticket, gebruiker));
    stuurMails(st, t, mails);
}

}  // namespace orvanta::notify
