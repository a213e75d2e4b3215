// The ticket and the records that travel with it: what a channel hands over to
// make one, a partial change, a comment, the list filter, the number format
// and a hit of the similarity searches.
//
// Every record is a plain value; callers receive copies.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ticketsoort.h"
#include "store/ticketstatus.h"
#include "store/tijd.h"

namespace orvanta::store {

// A stored or entered time in one of six forms, tried in this order on the
// trimmed text: the stored form; RFC 3339 with optional fraction and a zone;
// date "T" time "Z"; date, a space, time; date "T" hours:minutes; the date alone.
// Forms without a zone are UTC. std::nullopt when none fits the whole text.
std::optional<Moment> parseTicketTijd(std::string_view tekst);

// Status is the type; its stored text is StatusTekst, read back with StatusVanTekst (the
// column's CHECK allows the five alone). Soort stays the stored text: the column has no such
// check, and a kind outside TicketSoorten (an older database's) shows as it was written.
struct Ticket {
    std::int64_t ID = 0;
    std::string Nummer;
    std::string Soort;
    std::string Onderwerp;
    std::string Beschrijving;
    std::int64_t MelderID = 0;
    std::string MelderNaam;
    std::string MelderEmail;
    std::int64_t CategorieID = 0;
    std::string Categorie;
    std::int64_t LocatieID = 0;
    std::string Locatie;
    std::int64_t TeamID = 0;
    std::string Team;
    std::int64_t ToegewezenID = 0;
    std::string Toegewezen;  // the assignee's name
    TicketStatus Status = TicketStatus::nieuw;
    std::int64_t Prioriteit = 0;
    std::string Kanaal;
    std::string GeplandOp;         // as entered
    std::string ReactieVervalt;    // stored form
    std::string OplossingVervalt;  // stored form
    std::string GepauzeerdOp;
    std::string OpgelostOp;
    std::string GeslotenOp;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::string BotConversationID;
    std::string BotServiceURL;
    std::string BotMessageID;
    std::string HerkomstNaam;
    std::string Verwijderd;  // non-empty: in the trash since then
    std::int64_t MailAccountID = 0;
    std::string CC;
    std::string AntwoordVoorkeur;

    // Running: status nieuw or in_behandeling.
    bool Lopend() const;
    // Running and the planned date lies before `nu`; false when it cannot be read.
    bool TeLaat(Moment nu = std::chrono::system_clock::now()) const;
    // Running and the resolution deadline lies before `nu`; false when it cannot be read.
    bool OverDeadline(Moment nu = std::chrono::system_clock::now()) const;
};

// One row of the queue list: only what the list shows, read with only those
// columns (WachtrijLijst, tickets.h).
struct WachtrijRij {
    std::int64_t ID = 0;
    std::string Nummer;
    std::string Soort;
    std::string Onderwerp;
    std::string Categorie;  // the category's name
    std::string Team;       // the team's name
    std::int64_t ToegewezenID = 0;
    std::string Toegewezen;  // the assignee's name
    TicketStatus Status = TicketStatus::nieuw;
    std::int64_t Prioriteit = 0;
    std::string GeplandOp;         // as entered
    std::string OplossingVervalt;  // stored form
    std::string CreatedAt;

    // As the ticket's of the same name.
    bool TeLaat(Moment nu) const;
    bool OverDeadline(Moment nu) const;
};
// A queue's list: kept for its query while nothing it shows changes. Each row is
// shared too, so that a list brought up to date after a change of a few tickets
// takes over the other rows.
using GedeeldeRij = std::shared_ptr<const WachtrijRij>;
using WachtrijRijen = std::shared_ptr<const std::vector<GedeeldeRij>>;

// What a channel hands to Maak. Numbers of 0 or less mean none; TeamID 0 the default team.
struct NieuwTicket {
    std::string Soort;
    std::string Onderwerp;
    std::string Beschrijving;
    std::int64_t MelderID = 0;
    std::string MelderNaam;
    std::string MelderEmail;
    std::int64_t CategorieID = 0;
    std::int64_t LocatieID = 0;
    std::int64_t TeamID = 0;
    std::int64_t Prioriteit = 0;
    std::string Kanaal;
    std::int64_t MailAccountID = 0;
    std::string BotConversationID;
    std::string BotServiceURL;
    std::string BotMessageID;
    std::string HerkomstNaam;
};

// The form of ticket numbers: prefix, date part ("jaar", "dag" or "geen"),
// digits of the sequence (3 to 10, zeros in front) and separator ("-" or none).
struct NummerFormaat {
    std::string Prefix;
    std::string Datum = "jaar";
    int Lengte = 6;
    std::string Scheiding = "-";
    sla::Zone Zone;  // the desk's zone, in which the date part is taken

    // The fixed front part of numbers made at `t`, the date taken in the
    // desk's zone: the parts joined by the separator and followed by
    // it ("T-2026-"), or empty when there are no parts.
    std::string VastDeel(Moment t) const;
    // The front part and sequence number 1 ("T-2026-000001").
    std::string Voorbeeld(Moment t) const;
    // The front part followed by `n` with at least Lengte digits.
    std::string Nummer(std::string_view vast, std::int64_t n) const;
};

// A partial change of a ticket: an absent or empty field leaves its column alone.
struct Wijziging {
    std::string Soort;                       // used when one of TicketSoorten and different
    std::string Status;                      // empty: unchanged
    std::int64_t Prioriteit = 0;             // 0 or less: unchanged; above 3 is refused
    std::optional<std::int64_t> Toegewezen;  // > 0: that user; 0 or less: unassigned
    std::optional<std::string> GeplandOp;    // blank: cleared
    std::optional<std::string> Deadline;     // new resolution deadline; blank: cleared
    std::string Reden;                       // shown in the history with a Deadline
};

// A reply (Intern false) or internal note on a ticket.
struct Comment {
    std::int64_t ID = 0;
    std::int64_t TicketID = 0;
    std::int64_t UserID = 0;
    std::string Auteur;  // the stored author name, else the account's current name
    std::string Tekst;
    bool Intern = false;
    std::string CreatedAt;
};

// The one ticket list query; a zero value adds no condition.
struct Filter {
    std::string Status;  // empty: all but gesloten; "open"; "lopend"; else exactly that status
    std::int64_t Toegewezen = 0;
    std::int64_t Prioriteit = 0;
    std::int64_t OuderDan = 0;  // days of 24 hours
    std::string Zoek;
    std::vector<std::int64_t> TeamIDs;  // empty: every team
    std::string Kanaal;
    std::string Soort;
    std::string Van;          // created_at at or after (stored form)
    std::string Tot;          // created_at at or before
    bool Alles = false;       // no 300-row cap
    std::int64_t Limiet = 0;  // a smaller cap (1 to 299); otherwise 300
    bool ZonderEigenaar = false;
    bool OverDeadline = false;
    std::string Volgorde;  // "key:af" or "key:op"
};

// The dashboard's two figures over the open list (TelOpenLijst, tickets.h).
struct OpenTelling {
    int64_t ZonderEigenaar = 0;
    int64_t OverDeadline = 0;
};
// The figures as read at `gelezenOp`; while no ticket changes they hold up to
// and including `geldigTot`, the earliest deadline that had not passed yet.
struct OpenTellingBewaard {
    OpenTelling telling;
    Moment gelezenOp;
    Moment geldigTot;
};

// One hit of the similarity searches (which fields a search fills is in its comment).
struct Treffer {
    std::int64_t ID = 0;
    std::string Nummer;
    std::string Titel;
    std::string Status;
    std::string Melder;
    std::string Datum;
    std::string Fragment;
};

// The ORDER BY text of a sort key ("eigenaar:af"); an unknown key gives the default order.
std::string volgordeSQL(std::string_view volgorde);
// The full-text query of a list search: every word a quoted prefix phrase, all required.
std::string ftsZoekopdracht(std::string_view tekst);
// The search words of a free text: lower case, split at every character that is
// no letter or digit, at least 3 characters, no stop word, no repeat, at most 12.
std::vector<std::string> zoekwoorden(std::string_view tekst);
// The full-text query of similarity searches: the words as prefix phrases joined by OR.
std::string ftsOf(const std::vector<std::string>& woorden);

}  // namespace orvanta::store
