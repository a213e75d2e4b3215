// Knowledge articles, their files awaiting approval and proposed changes, and
// problems with their reach.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "fout/fout.h"
#include "store/ticket.h"

namespace orvanta::store {

struct Kennisartikel {
    std::int64_t ID = 0;
    std::string Titel;
    std::string Inhoud;  // lists hold only the first 240 characters
    std::int64_t CategorieID = 0;
    std::string Categorie;
    bool Gepubliceerd = false;
    std::string CreatedAt;
    std::string UpdatedAt;
};

// A file attached to an article; status "wacht", "goedgekeurd" or "afgekeurd".
struct KennisBestand {
    std::int64_t ID = 0;
    std::int64_t KnowledgeID = 0;
    std::string Naam;
    std::string Soort;
    std::string Bestand;  // name of the stored copy
    std::int64_t Bytes = 0;
    std::string Status;
    std::int64_t IngediendDoor = 0;
    std::string IngediendOp;
    std::string IngediendNaam;  // empty when the uploader is gone
    std::string Artikel;        // the article's title
    std::string Reden;
};

// A pending proposal to change an article.
struct KennisWijziging {
    std::int64_t ID = 0;
    std::int64_t KnowledgeID = 0;
    std::string Titel;
    std::string Inhoud;
    std::int64_t CategorieID = 0;
    bool Gepubliceerd = false;
    std::int64_t Door = 0;
    std::string Naam;  // the proposer's name
    std::string Op;
    std::string Artikel;  // the article's current title
};

// A problem: the common cause behind several tickets. Status "open", "bekend" or "opgelost".
struct Probleem {
    std::int64_t ID = 0;
    std::string Titel;
    std::string Beschrijving;
    std::string Oorzaak;
    std::string Workaround;
    std::string Oplossing;
    std::string Status;
    std::int64_t KennisID = 0;
    std::string CreatedAt;
    std::string Bijgewerkt;  // empty when never changed
};

// The reach of a problem over its linked tickets.
struct Impact {
    std::int64_t Tickets = 0;
    std::int64_t Open = 0;  // nieuw, in_behandeling or wacht
    std::string Eerste;     // earliest creation time; empty when none
    std::string Laatste;
};

// The status word shown for a problem: "Bekend probleem", "Opgelost", else "Open".
std::string_view ProbleemStatusTekst(std::string_view status);

class Store;

// -- similar tickets, articles and problems (vergelijkbaar.cpp). Nothing found or no search
//    words give an empty list. A maximum of 0 gives nothing, a negative one every hit.
Uitkomst<std::vector<Treffer>> VergelijkbareTickets(Store& st, std::string_view tekst, int maximum);
Uitkomst<std::vector<Treffer>> VergelijkbareKennis(Store& st, std::string_view tekst, int maximum);
Uitkomst<std::vector<Treffer>> VergelijkbareProblemen(Store& st, std::string_view tekst, int maximum);
// -- knowledge articles, files and proposals (kennis.cpp)
Uitkomst<std::vector<Kennisartikel>> LijstKennis(Store& st, std::string_view zoek);
Uitkomst<Kennisartikel> HaalKennis(Store& st, int64_t id);
// id 0 inserts; another id updates that article, geenRijen when it does not exist.
Uitkomst<int64_t> BewaarKennis(Store& st, int64_t id, std::string_view titel, std::string_view inhoud,
                               int64_t categorieID, bool gepubliceerd);
Uitkomst<int64_t> VoegKennisBestand(Store& st, int64_t knowledgeID, int64_t door, std::string_view naam,
                                    std::string_view soort, std::string_view bestand, int64_t bytes,
                                    std::string_view status);
Uitkomst<std::vector<KennisBestand>> KennisBestandenVan(Store& st, int64_t knowledgeID);
Uitkomst<KennisBestand> HaalKennisBestand(Store& st, int64_t id);
Uitkomst<std::vector<KennisBestand>> WachtendeKennisBestanden(Store& st);
Uitkomst<int64_t> TelWachtendeKennis(Store& st);
Leeg KeurKennisBestand(Store& st, int64_t id, int64_t beoordelaar, bool goed, std::string_view reden);
Leeg VerwijderKennisBestand(Store& st, int64_t id);
// A proposal to change an article. Each proposer has at most one pending proposal per article:
// a new one replaces that person's earlier one, never another person's.
Leeg BewaarKennisWijziging(Store& st, int64_t knowledgeID, int64_t door, std::string_view titel,
                           std::string_view inhoud, int64_t categorieID, bool gepubliceerd);
Uitkomst<KennisWijziging> HaalKennisWijziging(Store& st, int64_t id);
Uitkomst<std::vector<KennisWijziging>> WachtendeKennisWijzigingen(Store& st);
// The newest pending proposal for the article; nullopt when there is none.
Uitkomst<std::optional<KennisWijziging>> WachtendeKennisWijzigingVoor(Store& st, int64_t knowledgeID);
Uitkomst<int64_t> TelWachtendeKennisWijzigingen(Store& st);
// Approves (writes the proposal into the article as BewaarKennis does) or rejects a proposal,
// and removes it; one transaction. An approval of a proposal whose article was saved at or
// after the moment of the proposal is refused with the error IsLaterGewijzigd recognises,
// unless `ookNaWijziging`: the approver must have seen that the change would be overwritten.
// geenRijen for an unknown proposal.
Leeg KeurKennisWijziging(Store& st, int64_t id, int64_t beoordelaar, bool goed, bool ookNaWijziging);
bool IsLaterGewijzigd(const Fout& f);
// -- problems (problemen.cpp)
Uitkomst<Probleem> ProbleemVan(Store& st, int64_t id);
// The ticket's problem with the highest id; nullopt when it has none.
Uitkomst<std::optional<Probleem>> ProbleemVanTicket(Store& st, int64_t ticketID);
Uitkomst<store::Impact> ProbleemImpact(Store& st, int64_t id);
// Resolves the problem's open tickets that `mag` allows (all when empty) through Wijzig,
// after an optional public reply; returns how many were resolved. A failed read of the
// tickets is the error; a ticket that fails to resolve is logged and not counted.
Uitkomst<int64_t> SluitProbleemTickets(Store& st, int64_t id, int64_t actor, std::string_view actorNaam,
                                       std::string_view antwoord, const std::function<bool(const Ticket&)>& mag);
Leeg ZetProbleemKennis(Store& st, int64_t id, int64_t kennisID);
Leeg OntkoppelProbleem(Store& st, int64_t ticketID);
// One row of the problem list: its linked tickets counted whatever their status or team.
struct ProbleemRij {
    std::int64_t ID = 0;
    std::string Titel;
    std::string Status;
    std::string Oorzaak;
    std::string Oplossing;
    std::int64_t Tickets = 0;
};
// Every problem by status text, then title (so "bekend" comes before "open").
Uitkomst<std::vector<ProbleemRij>> LijstProblemen(Store& st);
// A new problem with status "open"; the texts are stored as given. Returns its id.
Uitkomst<int64_t> MaakProbleem(Store& st, std::string_view titel, std::string_view beschrijving,
                               std::string_view oorzaak, std::string_view oplossing);
// The texts of a problem as given, its status and the save time. A status outside "open",
// "bekend" and "opgelost" is refused by the database; geenRijen for an unknown problem.
struct ProbleemTeksten {
    std::string Titel, Beschrijving, Oorzaak, Workaround, Oplossing, Status;
};
Leeg BewaarProbleem(Store& st, int64_t id, const ProbleemTeksten& p);
// The linked tickets, oldest first, with Nummer, Onderwerp, Status, TeamID and ToegewezenID.
Uitkomst<std::vector<Ticket>> TicketsVanProbleem(Store& st, int64_t problemID);
// -- links between problems and tickets (problemen.cpp)
// Links the ticket and writes its history line "gekoppeld aan een probleem", in one
// transaction; the line only when a link was made. True when a link was made; an unknown
// problem or an existing link gives false and writes nothing.
Uitkomst<bool> KoppelProbleem(Store& st, int64_t problemID, int64_t ticketID, int64_t userID);
// Links the problem to the ticket in one statement, when a problem with that id exists and
// the link is not there yet; true only when a link was made.
Uitkomst<bool> KoppelProbleemAanTicket(Store& st, int64_t problemID, int64_t ticketID);
// The problem's linked tickets that are still open (nieuw, in_behandeling, wacht), by id.
Uitkomst<std::vector<Ticket>> OpenTicketsVanProbleem(Store& st, int64_t problemID);

}  // namespace orvanta::store
