/*
 * Turns the text fields of the ticket page's forms into checked values and small decisions, and
 * leaves sending and saving to the caller. For a reply, leesReactieForm settles first whether it
 * is a note and which CC addresses count; its destination and status step then suit the functions
 * that choose the channel, the preference and the next status. Times run through one pair:
 * geplandVoorOpslag turns desk time into the stored form, and zelfdeMoment tells whether that
 * differs from what the ticket has. Bad input comes back in the return value, as an error text or
 * an empty optional.
 */
#include "web/tickets/ticket_logica.h"

#include <algorithm>

#include "mail/adres.h"
#include "store/ticketstatus.h"
#include "store/tijd.h"
#include "text/text.h"

namespace orvanta::web {

namespace {

// Reads a time of the fields form or of the store the same way: the browser's local form,
// else the store's ticket-time reader.
std::optional<store::Moment> leesMoment(std::string_view tekst, const sla::Zone& zone) {
    // The local form goes first, so a text without a zone counts as desk time in `zone` on either
    // side of a comparison.
    if (auto m = store::LeesInvoerTijd(tekst, zone)) return m;
    return store::parseTicketTijd(tekst);
}

}  // namespace

// Whether the reply is a note is settled before the empty-text check, because a note may be empty.
// The CC list and a typed mail address are checked for notes too.
std::variant<ReactieVerzoek, ReactieFout> leesReactieForm(const ReactieForm& f, bool systeemadres) {
    ReactieVerzoek v;
    v.tekst = std::string(text::Trim(f.tekst));
    v.bestemming = f.bestemming;
    v.na = f.na;
    v.intern = isInterneReactie(f.intern, v.bestemming, systeemadres);
    auto [cc, ccFout] = parseCC(f.cc);
    if (!ccFout.empty()) return ReactieFout{ReactieFout::Soort::cc, std::move(ccFout)};
    v.cc = std::move(cc);
    // An empty answer would still move the status on and send the caller an empty message.
    if (!v.intern && v.tekst.empty()) return ReactieFout{ReactieFout::Soort::leeg, {}};
    // With another destination the typed address is neither checked nor kept, so a leftover "jan@"
    // in that field does not block an answer to "melder".
    if (v.bestemming == "mail") {
        v.mailNaar = std::string(text::Trim(f.mailNaar));
        if (!v.mailNaar.empty() && !mail::GeldigAdres(v.mailNaar))
            return ReactieFout{ReactieFout::Soort::adres, "Dit is geen geldig e-mailadres: " + v.mailNaar};
    }
    return v;
}

bool isInterneReactie(std::string_view internVink, std::string_view bestemming, bool systeemadres) {
    return internVink == "on" || bestemming == "intern" || systeemadres;
}

bool wordtAntwoordVoorkeur(bool intern, std::string_view bestemming, std::string_view huidig) {
    return !intern && (bestemming == "melder" || bestemming == "chat" || bestemming == "mail") && bestemming != huidig;
}

// "oplossen" also resolves a ticket on "wacht", while the default step leaves that one alone: from
// "wacht" it gives an empty text, from "nieuw" it gives "wacht".
std::string statusNaAntwoord(std::string_view na, store::TicketStatus status) {
    auto tekst = [](store::TicketStatus s) { return std::string(store::StatusTekst(s)); };
    if (na == "oplossen")
        return store::StatusIn(status, store::AfgerondeStatussen) ? "" : tekst(store::TicketStatus::opgelost);
    if (na == "houden") return {};
    return store::StatusIn(status, store::LopendeStatussen) ? tekst(store::TicketStatus::wacht) : "";
}

bool bijlagenInMail(const std::vector<std::uint64_t>& grootten) {
    std::uint64_t totaal = 0;
    // `totaal` never exceeds the cap, so the subtraction below cannot go under zero. With two
    // files of 2 MiB, the second meets 1 MiB of room and is refused.
    for (std::uint64_t g : grootten) {
        // Summed so that no sum of huge sizes can wrap below the cap.
        if (g > kMailBijlagenMax - totaal) return false;
        totaal += g;
    }
    return true;
}

// The destination is looked at before the ticket's own channel, so "mail" on a Teams ticket leaves
// the conversation. "melder" and an empty destination fall through to the ticket's channel.
AntwoordKanaal kiesAntwoordKanaal(std::string_view bestemming, std::string_view ticketKanaal) {
    if (bestemming == "chat") return AntwoordKanaal::chat;
    if (bestemming == "mail") return AntwoordKanaal::mail;
    if (ticketKanaal == "teams") return AntwoordKanaal::teams;
    if (ticketKanaal == "teams-kanaal") return AntwoordKanaal::teamsKanaal;
    return AntwoordKanaal::mail;
}

std::pair<std::vector<std::string>, std::string> parseCC(std::string_view tekst) {
    std::vector<std::string> lijst;
    std::vector<std::string> gezien;
    size_t i = 0;
    while (i < tekst.size()) {
        auto scheiding = [](char c) { return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n'; };
        while (i < tekst.size() && scheiding(tekst[i])) ++i;
        size_t begin = i;
        while (i < tekst.size() && !scheiding(tekst[i])) ++i;
        // Separators at the end of the text leave an empty field here, which is skipped rather
        // than refused.
        std::string veld(text::Trim(tekst.substr(begin, i - begin)));
        if (veld.empty()) continue;
        // A carriage return or other control byte inside a field would reach a mail header.
        bool stuurteken = false;
        for (unsigned char c : veld) stuurteken |= c < 0x20 || c == 0x7f;
        if (veld.find('@') == std::string::npos || veld.find("..") != std::string::npos || stuurteken ||
            !mail::GeldigAdres(veld))
            return {{}, "Dit is geen geldig CC-adres: " + veld};
        // The lower-case copy serves the comparison alone; the list keeps the spelling of the
        // first time an address was typed.
        std::string klein = text::ToLower(veld);
        if (std::find(gezien.begin(), gezien.end(), klein) != gezien.end()) continue;
        gezien.push_back(std::move(klein));
        lijst.push_back(std::move(veld));
    }
    // Counted after repeats are dropped, so ten addresses and a repeat of one still pass.
    if (lijst.size() > kMaxCC) return {{}, "Maximaal tien CC-adressen."};
    return {std::move(lijst), ""};
}

// An address that came through parseCC holds no comma, so the joined text can be split again
// without loss.
std::string ccTekst(const std::vector<std::string>& cc) {
    std::string uit;
    for (const auto& a : cc) uit += (uit.empty() ? "" : ",") + a;
    return uit;
}

MelderKeuze kiesMelder(MelderKeuze gekozen, const MelderBron& bron) {
    if (gekozen.id == 0 && !gekozen.email.empty()) {
        if (auto bestaand = bron.gebruikerVoorEmail(gekozen.email)) {
            gekozen.id = bestaand->ID;
            // This name lasts only when the read by id below finds nothing; otherwise the stored
            // name replaces it.
            if (gekozen.naam.empty()) gekozen.naam = bestaand->Naam;
        } else if (auto nieuw = bron.maakMelder(gekozen.naam, gekozen.email)) {
            gekozen.id = *nieuw;
        }
    }
    // Runs for a chosen, a found and a newly made user alike, so the result carries the name and
    // address as stored. If the read finds nothing, the id and the typed fields stay.
    if (gekozen.id > 0) {
        if (auto a = bron.gebruiker(gekozen.id)) {
            gekozen.naam = a->Naam;
            gekozen.email = a->Email;
        }
    }
    return gekozen;
}

store::Wijziging wijzigingUit(const WijzigVerzoek& v, std::int64_t zelf, const sla::Zone& zone) {
    store::Wijziging wz;
    wz.Reden = std::string(text::Trim(v.reden));
    const std::string_view actie = v.actie;
    if (actie == "status") {
        wz.Status = v.status;
    } else if (actie == "wacht") {
        wz.Status = "wacht";
    } else if (actie == "hervat" || actie == "heropen") {
        wz.Status = "in_behandeling";
    } else if (actie == "soort") {
        wz.Soort = v.soort;
    } else if (actie == "gepland") {
        // Set even when the text is blank, which clears the planned date; an unset field would
        // leave it as it was.
        wz.GeplandOp = geplandVoorOpslag(v.gepland, zone);
    } else if (actie == "deadline") {
        if (auto m = store::LeesInvoerTijd(v.deadline, zone)) wz.Deadline = store::TijdTekst(*m);
    } else if (actie == "neem_over") {
        wz.Toegewezen = zelf;
    } else if (actie == "toewijzen") {
        // Text that is no number ends as 0 too, and so unassigns just like a blank choice.
        wz.Toegewezen = text::ParseInt(v.agent).value_or(0);
    } else if (actie == "prioriteit" || actie == "stand") {
        // The filled field decides, not the action's name: with both filled, "prioriteit" wins
        // even under the action "stand".
        if (auto n = text::ParseInt(v.prioriteit.empty() ? v.stand : v.prioriteit)) wz.Prioriteit = *n;
    }
    return wz;
}

bool vraagtToewijsRecht(std::int64_t agent, std::int64_t zelf) {
    return agent > 0 && agent != zelf;
}

std::string samenvoegTekst(std::string_view onderwerp, std::string_view beschrijving) {
    std::string tekst(text::Trim(onderwerp));
    // The empty line comes with the description, so an empty subject still leaves two line ends in
    // front.
    if (const auto b = text::Trim(beschrijving); !b.empty()) tekst += "\n\n" + std::string(b);
    return tekst;
}

bool inzageLoggen(std::string_view auditInzage, std::string_view auditAan,
                  const std::function<bool()>& kortGeledenGelogd) {
    // The look-up stands last so that it is skipped when a setting is off.
    return auditInzage == "1" && auditAan == "1" && !kortGeledenGelogd();
}

std::size_t weggevouwenRegels(std::size_t aantal) {
    // Compared before subtracting, since the counts are unsigned and 3 - 4 would wrap to a huge
    // number.
    return aantal > kZichtbareRegels ? aantal - kZichtbareRegels : 0;
}

bool reactieTermijnLoopt(const store::Ticket& t, bool agentHeeftGereageerd) {
    // The deadline is not held against the clock: one that has already passed still counts as
    // running.
    return !t.ReactieVervalt.empty() && !store::StatusIn(t.Status, store::AfgerondeStatussen) && !agentHeeftGereageerd;
}

std::optional<Planning> planningUit(std::string_view geplandForm, std::string_view deadlineForm, const store::Ticket& t,
                                    const sla::Zone& zone) {
    Planning p;
    p.gepland = geplandVoorOpslag(text::Trim(geplandForm), zone);
    // Compared in its stored form, so 14:07 typed in winter and 13:07Z on the ticket are no
    // change.
    p.geplandAnders = !zelfdeMoment(p.gepland, t.GeplandOp, zone);
    const std::string_view deadline = text::Trim(deadlineForm);
    // An emptied deadline field is no change: the ticket's deadline is not marked as different.
    if (deadline.empty()) return p;
    auto m = store::LeesInvoerTijd(deadline, zone);
    if (!m) return std::nullopt;
    p.deadline = store::TijdTekst(*m);
    p.deadlineAnders = !zelfdeMoment(deadline, t.OplossingVervalt, zone);
    return p;
}

std::string geplandVoorOpslag(std::string_view tekst, const sla::Zone& zone) {
    // A planned date typed on the page is a local time of the desk: stored as the moment it names.
    if (auto m = store::LeesInvoerTijd(tekst, zone)) return store::TijdTekst(*m);
    return std::string(tekst);
}

bool zelfdeMoment(std::string_view formTekst, std::string_view opgeslagen, const sla::Zone& zone) {
    std::string form(text::Trim(formTekst));
    if (form.empty()) return opgeslagen.empty();
    // Both sides are read alike: the form's local time in the desk's zone, a stored time
    // as stored, so the same time sent again compares equal.
    auto a = leesMoment(form, zone);
    auto b = leesMoment(std::string(text::Trim(opgeslagen)), zone);
    if (a && b) return *a == *b;
    // Reached when at least one side is no readable time, such as "na de vakantie".
    return form == opgeslagen;
}

}  // namespace orvanta::web
