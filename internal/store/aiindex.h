// What the AI assistant keeps: the search texts of solved tickets (live and
// archived), the drafts it wrote, its refused attempts per ticket, and the
// full-text searches over knowledge sources and published articles that feed
// its prompts. The texts arrive anonymised; these operations only store and
// find them. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/reacties.h"

namespace orvanta::store {

class Store;

// -- the index of solved tickets
// The ticket ids that have a search text, ascending; `archief` picks the archived ones.
[[nodiscard]] Uitkomst<std::vector<int64_t>> GeindexeerdeTickets(Store& st, bool archief);
// Removes the ticket's search text (live or archived); no row is no error.
[[nodiscard]] Leeg VerwijderTicketIndex(Store& st, int64_t ticketID, bool archief);
// Stores the live ticket's search text with its category name and solve time, replacing an earlier one.
[[nodiscard]] Leeg ZetTicketIndex(Store& st, int64_t ticketID, std::string_view tekst, std::string_view categorie,
                                  std::string_view opgelostOp);
// Replaces the text of an archived ticket's existing search row.
[[nodiscard]] Leeg ZetArchiefIndex(Store& st, int64_t ticketID, std::string_view tekst);

// An archived ticket's texts as the index builds from them; comments oldest first.
struct ArchiefIndexbron {
    std::string Onderwerp, Beschrijving, Melder;
    std::vector<Comment> Comments;  // Auteur, Tekst and Intern only
};
// nullopt when the archived ticket is gone.
[[nodiscard]] Uitkomst<std::optional<ArchiefIndexbron>> ArchiefticketVoorIndex(Store& st, int64_t ticketID);

// Up to `n` search texts of live solved tickets that match the full-text query `vraag`,
// best first, never one whose caller is a system address.
[[nodiscard]] Uitkomst<std::vector<std::string>> ZoekTicketIndex(Store& st, std::string_view vraag, int n);

// Whether a live or archived ticket has exactly this number: the anonymiser asks it of
// numbers that only the desk's unprefixed format would call ticket numbers.
[[nodiscard]] Uitkomst<bool> TicketNummerBestaat(Store& st, std::string_view nummer);

// -- searching the knowledge for a prompt
struct Bronfragment {
    std::string Tekst;
    std::string Locatie;  // the source's path or address
};
// Up to `n` chunks of indexed sources that match `vraag`, best first.
[[nodiscard]] Uitkomst<std::vector<Bronfragment>> ZoekBronfragmenten(Store& st, std::string_view vraag, int n);
struct ArtikelTreffer {
    std::string Titel, Inhoud;
};
// Up to `n` published knowledge articles that match `vraag`, best first.
[[nodiscard]] Uitkomst<std::vector<ArtikelTreffer>> ZoekGepubliceerdeKennis(Store& st, std::string_view vraag, int n);

// -- drafts and the suggestion worker
// Replaces the ticket's draft with one written on request (not automatic), in one transaction.
[[nodiscard]] Leeg BewaarAIConcept(Store& st, int64_t ticketID, std::string_view tekst, std::string_view bronnenJson,
                                   std::string_view model);
// Marks the ticket's draft as made by the suggestion worker.
[[nodiscard]] Leeg MarkeerConceptAutomatisch(Store& st, int64_t ticketID);
// Up to `n` open tickets (nieuw, in_behandeling) created at or after `vanaf`, oldest first,
// that have no reply, no draft and no refused attempt yet, and whose caller is no system address.
[[nodiscard]] Uitkomst<std::vector<int64_t>> TicketsVoorVoorstel(Store& st, std::string_view vanaf, int n);
// Counts one refused attempt for the ticket, with its reason and the store's time.
[[nodiscard]] Leeg TelGeweigerdePoging(Store& st, int64_t ticketID, std::string_view reden);
// Forgets the ticket's refused attempts.
[[nodiscard]] Leeg WisPogingen(Store& st, int64_t ticketID);

}  // namespace orvanta::store
