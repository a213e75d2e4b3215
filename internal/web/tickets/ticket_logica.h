// The rules of working a ticket from its page that need no request: what a
// reply is and where it goes, what becomes of the status after it, which files
// travel inside the reply mail, the CC list, who the caller of a ticket becomes
// when an agent changes it, and reading the times of the fields form.
//
// The handlers in ticketwerk.cpp read the form, call these and render. All are
// pure (the caller look-up takes its reads as functions) and may be called from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sla/sla.h"
#include "store/gebruiker.h"
#include "store/ticket.h"
#include "store/ticketstatus.h"

namespace orvanta::web {

// Files travel inside the reply mail only while together at most this large;
// above it the mail names them and points to the follow link.
inline constexpr std::uint64_t kMailBijlagenMax = 3u << 20;
inline constexpr std::size_t kMaxCC = 10;

// The reply form as sent.
struct ReactieForm {
    std::string tekst, bestemming, intern, cc, mailNaar, na;
};
// A reply as the desk handles it.
struct ReactieVerzoek {
    std::string tekst;       // trimmed
    std::string bestemming;  // "melder", "chat", "mail", "intern" or empty
    std::string mailNaar;    // with "mail" only: a typed caller address (trimmed), may be empty
    std::string na;          // the status step: "oplossen", "houden" or the default
    bool intern = false;
    std::vector<std::string> cc;
};
// Why a reply form is refused, in the order the form is checked.
struct ReactieFout {
    enum class Soort {
        cc,     // the CC list: `tekst` is parseCC's error text
        leeg,   // a public answer without text
        adres,  // the typed caller address is no mail address: `tekst` is "Dit is geen geldig e-mailadres: " + it
    };
    Soort soort;
    std::string tekst;
};
// Reads a reply form; `systeemadres` says the caller address is one of the desk's own.
std::variant<ReactieVerzoek, ReactieFout> leesReactieForm(const ReactieForm& f, bool systeemadres);

// Whether a reply is an internal note: the box "intern" ticked ("on"), the
// destination "intern", or a caller address that is one of the desk's own
// system addresses (a note then, so the desk never mails itself).
bool isInterneReactie(std::string_view internVink, std::string_view bestemming, bool systeemadres);

// Whether a public reply's destination ("melder", "chat" or "mail") becomes the
// ticket's stored answer preference: only when it is one of those and differs.
bool wordtAntwoordVoorkeur(bool intern, std::string_view bestemming, std::string_view huidig);

// The status after a public reply: "na" = "oplossen" resolves (unless resolved
// or closed already), "houden" keeps it, anything else moves "nieuw" and
// "in_behandeling" on to "wacht". Empty when the status stays.
std::string statusNaAntwoord(std::string_view na, store::TicketStatus status);

// Whether files of these sizes go inside the reply mail (together at most
// kMailBijlagenMax bytes); an empty list goes along trivially.
bool bijlagenInMail(const std::vector<std::uint64_t>& grootten);

// The way a public reply leaves the desk. "chat" always goes by chat; "mail"
// always by mail; otherwise a Teams ticket ("teams", "teams-kanaal") answers
// in its conversation and every other ticket by mail.
enum class AntwoordKanaal { chat, teams, teamsKanaal, mail };
AntwoordKanaal kiesAntwoordKanaal(std::string_view bestemming, std::string_view ticketKanaal);

// The CC list of a reply: fields split at spaces, ",", ";", tabs and line ends; each must
// be a plausible mail address without control characters and without ".." (else the error
// "Dit is geen geldig CC-adres: " and the field); a repeat in other case is dropped; more
// than ten give "Maximaal tien CC-adressen.". Returns the list as typed, in order, and the
// Dutch error text (empty when the list is good).
std::pair<std::vector<std::string>, std::string> parseCC(std::string_view tekst);
// The list as the ticket stores it: joined with ",".
std::string ccTekst(const std::vector<std::string>& cc);

// The caller a ticket gets from the new-ticket form or the fields form.
// Without a chosen user (id 0) a typed address finds its user (whose name fills
// an empty typed one), or a new caller account is made for it; with a user,
// that user's name and address are taken over the typed ones. When neither
// gives a user (no address, or making one failed), the typed name and address
// stand with id 0.
struct MelderKeuze {
    std::int64_t id = 0;
    std::string naam, email;
};
struct MelderBron {
    std::function<std::optional<store::Gebruiker>(std::int64_t id)> gebruiker;
    std::function<std::optional<store::Gebruiker>(std::string_view email)> gebruikerVoorEmail;
    // Makes a caller account (excluded from the lists); its id, or nothing.
    std::function<std::optional<std::int64_t>(std::string_view naam, std::string_view email)> maakMelder;
};
MelderKeuze kiesMelder(MelderKeuze gekozen, const MelderBron& bron);

// The change form: "actie" names what changes, the other fields hold the values
// as sent.
struct WijzigVerzoek {
    std::string actie;
    std::string status, soort, gepland, deadline, agent, prioriteit, stand, reden;
};
// The change the form asks for: "status" (the chosen status), "wacht",
// "hervat"/"heropen" (back to in_behandeling), "soort", "gepland" (a local time
// in `zone` stored as its moment, other text as typed), "deadline" (only a
// readable local time; else nothing changes), "neem_over" (to `zelf`),
// "toewijzen" (the agent; 0 unassigns), "prioriteit"/"stand" (a whole number,
// from "prioriteit" else "stand"). The trimmed reason goes along. An unknown
// action changes nothing. Whether the user may assign is the handler's check.
store::Wijziging wijzigingUit(const WijzigVerzoek& v, std::int64_t zelf, const sla::Zone& zone);

// Whether putting a ticket on `agent` takes the right to assign: it does for
// anyone but the signed-in user (`zelf`); 0 or less is no agent.
bool vraagtToewijsRecht(std::int64_t agent, std::int64_t zelf);

// The comment that a report merged into an existing ticket becomes: the
// subject, then after an empty line the description when there is one (both
// trimmed).
std::string samenvoegTekst(std::string_view onderwerp, std::string_view beschrijving);

// ---- the ticket page

// A view of the ticket page goes to the audit log when both settings are "1"
// (audit_inzage, audit_aan) and this user's view of this ticket was not logged
// within the last hour (asked only when both are on).
bool inzageLoggen(std::string_view auditInzage, std::string_view auditAan,
                  const std::function<bool()>& kortGeledenGelogd);

// The page shows the last kZichtbareRegels entries of the history; the older
// ones fold away. The number of entries, of `aantal`, that fold away.
inline constexpr std::size_t kZichtbareRegels = 4;
std::size_t weggevouwenRegels(std::size_t aantal);

// Whether the first-response deadline still runs: one is set, the ticket is
// neither resolved nor closed, and no agent has reacted yet.
bool reactieTermijnLoopt(const store::Ticket& t, bool agentHeeftGereageerd);

// ---- the fields form

// Whether a form time ("2026-03-05T14:07" local in `zone`, or any ticket-time form) and a
// stored time mean the same moment; texts that cannot be read are compared byte for byte.
bool zelfdeMoment(std::string_view formTekst, std::string_view opgeslagen, const sla::Zone& zone);

// The dates of the fields form as they are stored, and whether each differs
// from the ticket's: the planned date as geplandVoorOpslag stores it, the
// deadline only as a readable local time in `zone` (empty: none). Nothing when
// a deadline is typed that cannot be read, so nothing of the form is saved.
struct Planning {
    std::string gepland;
    std::optional<std::string> deadline;
    bool geplandAnders = false;
    bool deadlineAnders = false;
};
std::optional<Planning> planningUit(std::string_view gepland, std::string_view deadline, const store::Ticket& t,
                                    const sla::Zone& zone);

// A planned date as it is stored: a typed local date and time ("2026-03-05T14:07") becomes
// the moment it names in `zone`; any other text is kept as typed.
std::string geplandVoorOpslag(std::string_view tekst, const sla::Zone& zone);

}  // namespace orvanta::web
