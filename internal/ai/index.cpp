/*
 * Turns solved tickets into anonymised search text and finds them again as sources for a new
 * question. Live and archived tickets take the same path: bouw gathers the text and the names,
 * anoniem hides the names, and only that result is stored. HerindexeerTickets starts from the
 * tickets themselves, whereas the start-up rebuild starts from the rows already in the index.
 * WerkIndexBij records the new version last, so an interrupted rebuild is repeated.
 */
#include "ai/index.h"

#include "ai/anonimiseer.h"
#include "ai/prompt.h"
#include "log/log.h"
#include "store/aiindex.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tickets.h"
#include "text/text.h"

namespace orvanta::ai {
namespace {

// Compared with the stored setting as text. It must change whenever the form of the index text
// changes, or existing rows keep their old form.
constexpr std::string_view kVersie = "2";

bool isOpgelost(store::TicketStatus status) {
    return store::StatusIn(status, store::AfgerondeStatussen);
}

// The index text and the names to hide in it, before anonymising.
struct Indextekst {
    std::string tekst;
    // The caller and the author of each comment, internal notes included; a name may occur more
    // than once.
    std::vector<std::string> namen;
};

// Joins the trimmed parts with blank lines: "Printer", "Stuk" and a reply "Herstart?" give
// "Printer\n\nStuk\n\nHerstart?".
Indextekst bouw(std::string_view onderwerp, std::string_view beschrijving, std::string melder,
                const std::vector<store::Comment>& comments) {
    Indextekst it{std::string(text::Trim(onderwerp)) + "\n\n" + std::string(text::Trim(beschrijving)),
                  {std::move(melder)}};
    for (const store::Comment& c : comments) {
        // Must come before the test for internal notes: a colleague who wrote only a note can
        // still be named in a public reply.
        it.namen.push_back(c.Auteur);
        if (c.Intern) continue;
        if (std::string_view t = text::Trim(c.Tekst); !t.empty()) it.tekst += "\n\n" + std::string(t);
    }
    return it;
}

std::string anoniem(store::Store& st, const Indextekst& it) {
    return Anonimiseer(st, it.tekst, it.namen);
}

std::vector<int64_t> geindexeerd(store::Store& st, bool archief) {
    auto ids = store::GeindexeerdeTickets(st, archief);
    store::LogBijFout(ids, archief ? "ticket_tekst_archief lezen" : "ticket_tekst lezen");
    return ids ? std::move(*ids) : std::vector<int64_t>{};
}

// Indexes the archived ticket anew; false when it is gone (its row is then deleted).
Uitkomst<bool> herindexeerArchief(store::Store& st, int64_t id) {
    // A read error returns here, so the row below is deleted only when the read succeeded and
    // found no ticket.
    const auto bron = PROBEER(store::ArchiefticketVoorIndex(st, id));
    if (!bron) {
        PROBEER(store::VerwijderTicketIndex(st, id, true));
        return false;
    }
    const std::string tekst = anoniem(st, bouw(bron->Onderwerp, bron->Beschrijving, bron->Melder, bron->Comments));
    // Only the text is passed on; the row's category and solving date stay as they were.
    PROBEER(store::ZetArchiefIndex(st, id, tekst));
    return true;
}

// Handles live rows first, then archived ones, and looks for a stop before each ticket, never
// halfway through one. A stop comes back as an error, so that WerkIndexBij does not take it for a
// finished rebuild. Dropped rows are not counted.
Uitkomst<int64_t> herbouw(store::Store& st, std::stop_token stop) {
    const Fout gestopt("gestopt met het programma", FoutSoort::tijdslimiet);
    int64_t aantal = 0;
    for (int64_t id : geindexeerd(st, false)) {
        if (stop.stop_requested()) return fout(gestopt);
        auto t = store::HaalID(st, id);
        if (!t || !isOpgelost(t->Status)) {
            PROBEER(store::VerwijderTicketIndex(st, id, false));
            continue;
        }
        PROBEER(IndexeerTicket(st, *t));
        ++aantal;
    }
    for (int64_t id : geindexeerd(st, true)) {
        if (stop.stop_requested()) return fout(gestopt);
        if (PROBEER(herindexeerArchief(st, id))) ++aantal;
    }
    return aantal;
}

}  // namespace

// Goes by the status in `t`, not the stored one, so a caller must pass the ticket as it is after
// the change.
Leeg IndexeerTicket(store::Store& st, const store::Ticket& t) {
    if (!isOpgelost(t.Status)) return {};
    auto comments = PROBEER(store::Comments(st, t.ID));
    const std::string tekst = anoniem(st, bouw(t.Onderwerp, t.Beschrijving, t.MelderNaam, comments));
    return store::ZetTicketIndex(st, t.ID, tekst, t.Categorie, t.OpgelostOp);
}

void IndexeerBijStatus(store::Store& st, const store::Ticket& t) {
    store::LogBijFout(IndexeerTicket(st, t), "ticket " + t.Nummer + " indexeren voor de AI");
}

// Every solved ticket, not only the first 300 of each status: a count that reads as
// success must cover them all.
Uitkomst<int64_t> HerindexeerTickets(store::Store& st) {
    // Both lists are read before the first write, so a failure to list either status leaves the
    // index untouched.
    std::vector<store::Ticket> tickets;
    for (const char* status : {"opgelost", "gesloten"}) {
        auto lijst = store::Lijst(st, store::Filter{.Status = status, .Alles = true});
        if (!lijst) return std::unexpected(lijst.error());
        tickets.insert(tickets.end(), lijst->begin(), lijst->end());
    }
    int64_t aantal = 0;
    for (const store::Ticket& t : tickets) {
        if (auto r = IndexeerTicket(st, t); !r)
            return std::unexpected(wikkel(r.error(), std::to_string(aantal) + " tickets geïndexeerd, toen"));
        ++aantal;
    }
    return aantal;
}

bool IndexMoetBij(store::InstellingLezer& st) {
    return st.Instelling(store::inst::TicketIndexVersie) != kVersie;
}

int64_t WerkIndexBij(store::Store& st, std::stop_token stop) {
    if (!IndexMoetBij(st)) return 0;
    // A stop and a failure are handled alike: logged and returned as 0, which is also the answer
    // when nothing was due.
    auto aantal = herbouw(st, stop);
    if (!aantal) {
        log::Line("AI-index opnieuw opbouwen gestopt: " + aantal.error().tekst());
        return 0;
    }
    // If this write fails, the rows are good but the next start rebuilds them once more.
    store::LogBijFout(st.ZetInstelling(store::inst::TicketIndexVersie, kVersie), "ticket_index_versie bewaren");
    return *aantal;
}

std::vector<Bron> ZoekTickets(store::Store& st, std::string_view tekst, int n) {
    const std::string vraag = FtsVraag(zoektermen(tekst));
    // Text without usable search terms ends here, before the database is asked.
    if (vraag.empty()) return {};
    auto teksten = store::ZoekTicketIndex(st, vraag, n);
    store::LogBijFout(teksten, "opgeloste tickets zoeken");
    if (!teksten) return {};
    std::vector<Bron> uit;
    for (std::string& t : *teksten)
        if (!text::Trim(t).empty()) uit.push_back(Bron{std::move(t), "eerder opgelost ticket"});
    return uit;
}

}  // namespace orvanta::ai
