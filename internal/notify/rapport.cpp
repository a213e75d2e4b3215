// The report mail and the scheduled sends.
#include "notify/rapport.h"

#include <chrono>
#include <cstdio>

#include "log/log.h"
#include "mail/route.h"
#include "mail/store_omgeving.h"
#include "net/outside.h"
#include "store/adressen.h"
#include "store/event.h"
#include "store/kalender.h"
#include "store/postrij.h"
#include "store/rapportage.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tijd.h"

namespace orvanta::notify {

namespace chr = std::chrono;

namespace {

// What an attempt shows until its outcome is written: a send that never came back.

// "5-3-2026": day and month without leading zeros.
std::string datumTekst(chr::year_month_day d) {
    // The chrono day, month and year types convert by explicit cast alone, and std::to_string on
    // the plain number pads nothing.
    return std::to_string(static_cast<unsigned>(d.day())) + "-" + std::to_string(static_cast<unsigned>(d.month())) +
           "-" + std::to_string(static_cast<int>(d.year()));
}

std::string getal(int64_t n) {
    return std::to_string(n);
}

// Appends nothing for an empty list, not even the heading. The newline before the heading makes
// the blank line between sections, so a section left out leaves no gap.
void groepTabel(std::string& uit, std::string_view titel, const std::vector<store::GroepTelling>& rijen) {
    if (rijen.empty()) return;
    uit += "\n" + std::string(titel) + "\n";
    for (const auto& g : rijen) uit += "• " + g.Naam + ": " + getal(g.Aantal) + "\n";
}

// Builds the mail body from figures already gathered, without reading the store. The totals and
// averages are present in each mail; the other parts appear when there is something to show, and
// each optional section brings its own leading newline.
std::string tekst(const store::RapportPlanning& p, const store::Rapport& r, std::string_view periode,
                  std::string_view eigenAdres) {
    std::string uit = p.Naam + "\nPeriode: " + std::string(periode) + "\n\n";
    uit += "Binnengekomen: " + getal(r.Binnen) + "\nOpgelost: " + getal(r.Opgelost) +
           "\nGesloten: " + getal(r.Gesloten) + "\nNu nog open: " + getal(r.Open) + "\n\n";
    uit += "Gemiddelde eerste reactie: " + uren(r.GemEersteReactie) +
           "\nGemiddelde oplostijd (zonder wachttijd op de melder): " + uren(r.GemDoorlooptijd) + "\n";
    // The test also guards the division below. The percentage is whole-number division and so
    // rounds down: 2 of 3 gives 200 / 3 = 66%.
    if (r.MetDeadline > 0)
        uit += "Op tijd opgelost: " + getal(r.BinnenDeadline) + " van " + getal(r.MetDeadline) + " (" +
               getal(r.BinnenDeadline * 100 / r.MetDeadline) + "%)\n";
    if (!r.TijdenAgent.empty()) {
        uit += "\nPer agent\n";
        for (const store::AgentTijd& a : r.TijdenAgent) {
            // The count decides, not the average: an agent without a reaction gets a dash whatever
            // ReactieUur holds. The same goes for the solving time below.
            const std::string reactie = a.Reacties > 0 ? uren(a.ReactieUur) : "–";
            const std::string oplossing = a.Opgelost > 0 ? uren(a.OplossingUur) : "–";
            uit += "• " + a.Naam + ": " + getal(a.Open) + " open (" + getal(a.InWacht) + " wacht op melder), " +
                   getal(a.Opgelost) + " opgelost · reactie " + reactie + " · oplossing " + oplossing + "\n";
        }
    }
    groepTabel(uit, "Per team", r.PerTeam);
    groepTabel(uit, "Per categorie", r.PerCategorie);
    if (!r.Oudste.empty()) {
        uit += "\nLangst openstaand\n";
        // The first ten characters of the stored timestamp are its date:
        // "2026-03-04T10:00:00.000Z" shows as 2026-03-04.
        for (const store::Ticket& t : r.Oudste)
            uit += "• " + t.Nummer + " " + t.Onderwerp + " (sinds " + t.CreatedAt.substr(0, 10) + ")\n";
    }
    // Without an address of its own the desk has nothing to link to, so the whole line goes. The
    // dates are those the report itself carries, so the page opens on the same period as the mail.
    if (!eigenAdres.empty()) {
        uit += "\nHet volledige rapport: " + std::string(eigenAdres) + "/rapportage?van=" + r.Van + "&tot=" + r.Tot;
        if (p.TeamID >= 1) uit += "&team=" + getal(p.TeamID);
        uit += "\n";
    }
    return uit;
}

}  // namespace

std::string uren(double uur) {
    // Written as a negation so that NaN, which fails every comparison, also ends here and does not
    // reach the integer casts below.
    if (!(uur > 0)) return "–";
    // Rounds to the nearest minute after the unit is chosen: 0.999 hours is 59.94 minutes and
    // shows as "60 min", not as an hour.
    if (uur < 1) return getal(static_cast<int64_t>(uur * 60 + 0.5)) + " min";
    if (uur < 24) {
        char buf[64];
        // The one decimal is rounded here, so 23.96 shows as "24,0 uur" and does not move on to
        // days. The point is then replaced by the Dutch comma.
        std::snprintf(buf, sizeof buf, "%.1f uur", uur);
        std::string s = buf;
        if (auto punt = s.find('.'); punt != std::string::npos) s[punt] = ',';
        return s;
    }
    // From a day up, part hours are cut off, not rounded: 47.9 becomes 47, which is 1 day and 23
    // hours. The rest stays within 0 to 23.
    const int64_t heel = static_cast<int64_t>(uur);
    const int64_t dagen = heel / 24;
    const int64_t rest = heel - dagen * 24;
    if (dagen == 1) return "1 dag " + getal(rest) + " uur";
    return getal(dagen) + " dagen " + getal(rest) + " uur";
}

Uitkomst<RapportMail> RapportTekst(store::Store& st, sla::Moment nu, const store::RapportPlanning& p) {
    if (p.TeamID >= 1) {
        auto team = store::HaalTeam(st, p.TeamID);
        // A missing row becomes nietGevonden, which RapportFoutCode turns into the code for a team
        // that is gone. Another read error passes on unchanged below.
        if (!team && team.error().is(FoutSoort::geenRijen))
            return std::unexpected(Fout("het team van deze planning bestaat niet meer", FoutSoort::nietGevonden));
        if (!team) return std::unexpected(std::move(team).error());
    }
    // The local date is taken first and the day subtracted after, so "yesterday" follows the
    // desk's calendar. At 09:00 on 6 March this gives 5 March.
    const chr::sys_days tot = chr::sys_days{store::LokaleDatum(nu, store::Tijdzone(st))} - chr::days{1};
    // Both ends count, hence the minus one: 7 days up to 5 March 2026 start on 27 February.
    const chr::sys_days van = tot - chr::days{p.Periode() - 1};
    store::RapportFilter filter;
    filter.Van = store::RapportDag(van);
    filter.Tot = store::RapportDag(tot);
    if (p.TeamID >= 1) filter.TeamIDs = {p.TeamID};
    const store::Rapport r = PROBEER(store::Rapportage(st, filter));

    std::string periode = datumTekst(chr::year_month_day{van});
    if (p.Periode() >= 2) periode += " t/m " + datumTekst(chr::year_month_day{tot});
    const std::string organisatie = st.InstellingOf(store::inst::OrganisatieNaam, "Orvanta");
    return RapportMail{p.Naam + " – " + organisatie + " (" + periode + ")",
                       tekst(p, r, periode, store::EigenAdres(st))};
}

// Tells the failures of VerstuurRapport apart by kind. Failed addresses come back joined as
// extern_, so one refused address reads as "mislukt" and not as a schedule without recipients.
std::string RapportFoutCode(const Fout& fout) {
    if (fout.is(FoutSoort::ongeldig)) return store::CodeRegel({"geen_ontvangers", {}});
    if (fout.is(FoutSoort::nietGevonden)) return store::CodeRegel({"team_weg", {}});
    return store::CodeRegel({"mislukt", {}});
}

Leeg VerstuurRapport(store::Store& st, sla::Moment nu, const store::RapportPlanning& p, const Verzender& stuur) {
    const std::vector<std::string> adressen = p.Adressen();
    if (adressen.empty()) return std::unexpected(Fout("er staan geen ontvangers in", FoutSoort::ongeldig));
    // Made once, before the first send, so the addresses get the same figures and a failed report
    // mails nobody.
    const RapportMail m = PROBEER(RapportTekst(st, nu, p));
    std::string fouten;
    for (const std::string& adres : adressen) {
        // Looked at before each address, so a stop does not start another send. Addresses already
        // served keep their mail, and failures gathered so far are not in this error.
        if (net::OutsideCallStop().stop_requested()) return fout("gestopt", FoutSoort::tijdslimiet);
        auto verstuurd = stuur(st, adres, m.Onderwerp, m.Tekst);
        mail::LegVerzendingVast(st, mail::verzendsoort::Rapport, verstuurd);
        if (!verstuurd) fouten += (fouten.empty() ? "" : "; ") + adres + ": " + verstuurd.error().tekst();
    }
    if (!fouten.empty()) return std::unexpected(Fout(fouten, FoutSoort::extern_));
    return {};
}

// One key per schedule, such as "rapport:7" for schedule 7. The report page's sends of one
// schedule therefore share a key in the queue.
std::string RapportSleutel(int64_t planningID) {
    return "rapport:" + std::to_string(planningID);
}

Leeg ZetRapportInRij(store::Store& st, sla::Moment nu, const store::RapportPlanning& p) {
    const std::vector<std::string> adressen = p.Adressen();
    if (adressen.empty()) return std::unexpected(Fout("er staan geen ontvangers in", FoutSoort::ongeldig));
    // Said at once rather than queued to fail: nothing is set up to send with.
    if (!mail::KanVersturen(mail::StoreOmgeving(st)))
        return std::unexpected(Fout(std::string(kGeenMailverzending), FoutSoort::algemeen));
    // The text is fixed at this point: a later attempt by the mail worker sends these figures, not
    // fresh ones.
    const RapportMail m = PROBEER(RapportTekst(st, nu, p));
    std::vector<store::NieuweMail> mails;
    for (const std::string& adres : adressen) mails.push_back({adres, m.Onderwerp, m.Tekst});
    // The recipients go in as one batch. The word "rapport" is the kind Postrij::werkEen matches
    // to record the delivery as a report.
    PROBEER(store::ZetMailsInRij(st, "rapport", RapportSleutel(p.ID), mails));
    return {};
}

void geplandeRapporten(store::Store& st, sla::Moment nu, const Verzender& stuur) {
    auto planningen = store::LijstRapportPlanning(st);
    if (!planningen) {
        log::Line("rapportplanning: lijst lezen: " + planningen.error().tekst());
        return;
    }
    const sla::Zone zone = store::Tijdzone(st);
    const std::stop_token& stop = net::OutsideCallStop();
    for (const store::RapportPlanning& p : *planningen) {
        // The worker stops: a report not begun is sent at the next run.
        if (stop.stop_requested()) return;
        auto aangemaakt = store::RapportPlanningAangemaakt(st, p.ID);
        if (!aangemaakt) {
            // Deleted since the list was read: nothing to send.
            if (!aangemaakt.error().is(FoutSoort::geenRijen))
                log::Line("rapportplanning " + p.Naam + ": aanmaaktijd lezen: " + aangemaakt.error().tekst());
            continue;
        }
        if (!p.MoetNu(nu, *aangemaakt, zone)) continue;
        // Stands in for the outcome until the second write below replaces it. If the program ends
        // during the send, the row goes on saying the attempt was interrupted.
        if (auto bezig = store::ZetRapportVerstuurd(st, p.ID, store::CodeRegel({"onderbroken", {}})); !bezig) {
            log::Line("rapportplanning " + p.Naam + ": poging vastleggen: " + bezig.error().tekst());
            continue;
        }
        auto verstuurd = VerstuurRapport(st, nu, p, stuur);
        // Cut off by the stop: the attempt stays recorded as interrupted, as after a crash,
        // instead of as a failure of the mail server.
        if (!verstuurd && stop.stop_requested()) return;
        // An empty code on success clears the error of an earlier attempt. If this write fails it
        // is logged, and the row keeps the interrupted code.
        const std::string fout = verstuurd ? std::string() : RapportFoutCode(verstuurd.error());
        if (!verstuurd) log::Line("rapportplanning " + p.Naam + ": " + verstuurd.error().tekst());
        store::LogBijFout(store::ZetRapportVerstuurd(st, p.ID, fout),
                          "rapportplanning " + p.Naam + ": uitkomst vastleggen");
    }
}

}  // namespace orvanta::notify
