// Tickets: the ticket rows, their numbers, changes, lists, seen markers and the trash.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "store/ticket.h"
#include "store/tijd.h"

namespace orvanta::sqlite {
class Database;
}

namespace orvanta::store {

class Store;

// -- ticket record, numbering and creation (tickets.cpp, nummering.cpp)
// Creates a ticket: the number is chosen and the row inserted under one hold of the write
// connection, so concurrent creations never take the same number. A blank subject gives
// "een onderwerp is verplicht" (kind ongeldig); an unknown kind becomes "storing", a priority
// outside 1..3 becomes 2, an empty channel "portaal", team 0 the default team.
Uitkomst<Ticket> Maak(Store& st, const NieuwTicket& n);
// The ticket by exact number or by id, trash included; kind geenRijen when there is none.
Uitkomst<Ticket> Haal(Store& st, std::string_view nummer);
Uitkomst<Ticket> HaalID(Store& st, int64_t id);
// The same inside a running Schrijf or Transactie.
Uitkomst<Ticket> haalID(sqlite::Database& db, int64_t id);
Leeg ZetCC(Store& st, int64_t id, std::string_view cc);  // also stamps updated_at
Leeg ZetAntwoordVoorkeur(Store& st, int64_t id, std::string_view voorkeur);
store::NummerFormaat HaalNummerFormaat(Store& st);
// The next free number of the current series (checked free at the time of asking).
Uitkomst<std::string> volgendNummer(Store& st);
// Applies a partial change in one transaction and writes the history line. Errors: geenRijen
// for an unknown ticket, "de prioriteit moet 1, 2 of 3 zijn" (ongeldig), the database's
// error for a status outside the five.
Leeg Wijzig(Store& st, int64_t id, int64_t actor, const Wijziging& w);
// -- lists and search (lijsten.cpp). The lists read through the read pool.
Uitkomst<std::vector<Ticket>> Lijst(Store& st, const Filter& f);
// The same tickets in the same order as the queue's rows, shared (WachtrijRijen, ticket.h).
Uitkomst<WachtrijRijen> WachtrijLijst(Store& st, const Filter& f);
// Counted over the first 300 tickets of the list with Status "open" and these teams
// (empty: all) in the default order: those without assignee, and those past their
// resolution deadline (OverDeadline of the ticket).
Uitkomst<OpenTelling> TelOpenLijst(Store& st, const std::vector<int64_t>& teamIDs);
// (hours to the first answer, hours to resolution) over the last 90 days; 0 when none.
Uitkomst<std::pair<double, double>> Gemiddelden(Store& st);
// -- the ticket version and counts that every change moves by a step (tellingen.cpp)
// The version moves after every committed write through this store of ticket rows, or of
// the users, teams and categories whose names lists show, and within a minute of a write
// by another process on the file. Aggregates over all tickets and lists of them may be
// kept while it stands.
std::uint64_t TicketVersie(Store& st);
// The ticket ids whose rows the versions after `sinds` up to and including `tot` wrote
// (in any way, the trash and deletion included); nullopt when that is not known: a name
// the lists show changed, a write touched many tickets, or those versions are no longer
// remembered.
std::optional<std::set<int64_t>> GeraakteTickets(Store& st, std::uint64_t sinds, std::uint64_t tot);
// The counts below are counted over every ticket row once, then moved by each committed
// change of a ticket row through this store, in the write that makes it (so no page counts
// them again after a change). They are counted anew after a write whose changes cannot be
// told exactly (a failed statement, an undone savepoint) and once another process wrote
// the file (seen within a minute). A count asked for the first time is made on the write
// connection, where no change is half-way; it must not be asked inside Lees.
// Tickets outside the trash per status that occurs.
Uitkomst<std::map<std::string, int64_t>> TelStatussen(Store& st);
// Rows of tickets (trash included, archive not) whose number is LIKE vast + "%".
Uitkomst<int64_t> TelNummersInReeks(Store& st, std::string_view vast);
// -- seen markers (gezien.cpp). The moments are kept in memory and written to the
// database behind, within seconds and at Close; the readers see them at once. The
// setters cannot fail: a failed write behind is logged and tried again.
void ZetBekeken(Store& st, int64_t userID, std::string_view onderdeel);
// The recorded moment; recorded as now first when there is none.
Uitkomst<std::string> bekekenOp(Store& st, int64_t userID, std::string_view onderdeel);
// Counts "tickets", "kennis" and "problemen" since the user last opened each section.
Uitkomst<std::map<std::string, int64_t>> NieuwSindsBekeken(Store& st, int64_t userID,
                                                           const std::vector<int64_t>& teamIDs);
// The agent opened the ticket now; ignored for a zero id.
void ZetTicketGezien(Store& st, int64_t userID, int64_t ticketID);
// The same, written at once: for a change of the ticket, which writes anyway.
void SchrijfTicketGezien(Store& st, int64_t userID, int64_t ticketID);
// The tickets the queue marks light red for the user.
Uitkomst<std::set<int64_t>> NieuweTickets(Store& st, int64_t userID);
// -- trash (prullenbak.cpp)
Leeg ZetTicketVerwijderd(Store& st, int64_t id, int64_t actor);
Leeg HerstelTicket(Store& st, int64_t id, int64_t actor);
Uitkomst<std::vector<Ticket>> LijstVerwijderd(Store& st);  // at most 200, latest first
Uitkomst<int64_t> AantalVerwijderd(Store& st);
struct PrullenbakTelling {
    int64_t Verplaatst = 0;
    int64_t Verwijderd = 0;  // callers marked for removal with their last ticket
    int64_t Behouden = 0;    // callers of the moved tickets that stay
};
// Moves the tickets not yet in the trash, 500 per statement. With `meldersOpruimen` the
// callers left with only trashed tickets are marked: such a caller account is deleted when
// its last ticket is wiped, never while the tickets can still come back. On an error,
// `verplaatst` (when given) receives the tickets moved before it.
Uitkomst<PrullenbakTelling> NaarPrullenbak(Store& st, const std::vector<int64_t>& ids, bool meldersOpruimen,
                                           int64_t* verplaatst = nullptr);
Uitkomst<std::set<int64_t>> MeldersZonderTickets(Store& st);
Uitkomst<std::set<int64_t>> GebruikersUitEntra(Store& st);
// Deletes the ticket for good, then its upload folder (only for a plain folder name).
Leeg WisTicket(Store& st, int64_t id, std::string_view nummer);
// By age (prullenbak_legen_dagen); returns the number wiped. A failed read of the trash is the
// error; a ticket that fails to go is logged and not counted.
Uitkomst<int64_t> LeegPrullenbak(Store& st);
Uitkomst<int64_t> LeegPrullenbakHelemaal(Store& st);
// -- ticket columns written directly (ticketvelden.cpp)
// Direct writes of single ticket columns that bypass Wijzig (no history line of their own;
// the callers write the lines they need). A zero id and a blank text are stored as NULL.
// Each fails with geenRijen when no ticket has that id.
Leeg ZetMelderEmail(Store& st, int64_t ticketID, std::string_view email);  // melder_email only
Leeg ZetMelderID(Store& st, int64_t ticketID, int64_t melderID);           // melder_id only
// The caller columns together, with updated_at.
Leeg ZetTicketMelder(Store& st, int64_t ticketID, int64_t melderID, std::string_view naam, std::string_view email);
Leeg ZetTicketLocatie(Store& st, int64_t ticketID, int64_t locatieID);      // with updated_at
Leeg ZetTicketCategorie(Store& st, int64_t ticketID, int64_t categorieID);  // with updated_at
// gepland_op as entered; with a deadline also oplossing_vervalt_op (stored form); with updated_at.
Leeg ZetTicketPlanning(Store& st, int64_t ticketID, std::string_view gepland, std::optional<std::string> deadline);
// The writer becomes the assignee of a ticket that has none, with updated_at and no
// history line; true when it did (an assignee set meanwhile is left alone).
Uitkomst<bool> NeemOnbeheerdOver(Store& st, int64_t ticketID, int64_t userID);
// Stamps the ticket's update time with now and changes nothing else.
Leeg RaakTicketAan(Store& st, int64_t ticketID);
// -- counts of the health answer (ticketaantallen.cpp)
struct TicketAantallen {
    int64_t Alle = 0;  // trash included
    int64_t Open = 0;  // nieuw, in_behandeling, wacht
};
[[nodiscard]] Uitkomst<TicketAantallen> TelTicketsEnOpen(Store& st);

}  // namespace orvanta::store
