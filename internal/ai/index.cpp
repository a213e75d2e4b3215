#include "ai/index.h"

#include "ai/anonimiseer.h"
#include "ai/prompt.h"
#include "log/log.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tickets.h"
#include "text/text.h"

namespace orvanta::ai {
namespace {

constexpr std::string_view kVersie = "2";

bool isOpgelost(store::TicketStatus status) {
    return store::StatusIn(status, store::AfgerondeStatussen);
}

// The index text and the names to hide in it, before anonymising.
struct Indextekst {
    std::string tekst;
    std::vector<std::string> namen;
};

Indextekst bouw(std::string_view onderwerp, std::string_view beschrijving, std::string melder,
                const std::vector<store::Comment>& comments) {
    Indextekst it{std::string(text::Trim(onderwerp)) + "\n\n" + std::string(text::Trim(beschrijving)),
                  {std::move(melder)}};
    for (const store::Comment& c : comments) {
        it.namen.push_back(c.Auteur);
        if (c.Intern) continue;
        if (std::string_view t = text::Trim(c.Tekst); !t.empty()) it.tekst += "\n\n" + std::string(t);
    }
    return it;
}

std::string anoniem(store::Store& st, const Indextekst& it) {
    return Anonimiseer(st, it.tekst, it.namen);
}

std::vector<int64_t> ids(store::Store& st, std::string_view tabel) {
    std::vector<int64_t> uit;
    auto gelezen = st.Lees([&](sqlite::Database& db) -> Leeg {
        auto q = PROBEER(db.query("SELECT ticket_id FROM " + std::string(tabel) + " ORDER BY ticket_id"));
        return q.each([&](const sqlite::Statement& r) { uit.push_back(r.columnInt(0)); });
    });
    store::LogBijFout(gelezen, std::string(tabel) + " lezen");
    return uit;
}

Leeg verwijder(store::Store& st, std::string_view tabel, int64_t id) {
    return st.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM " + std::string(tabel) + " WHERE ticket_id = ?", id); });
}

// Indexes the archived ticket anew; false when it is gone (its row is then deleted).
Uitkomst<bool> herindexeerArchief(store::Store& st, int64_t id) {
    struct Archief {
        std::string onderwerp, beschrijving, melder;
        std::vector<store::Comment> comments;
    };
    auto gelezen = st.Lees([&](sqlite::Database& db) -> Uitkomst<std::optional<Archief>> {
        auto t = PROBEER(db.query(
            "SELECT onderwerp, coalesce(beschrijving, ''), coalesce(melder_naam, '') FROM tickets_archief WHERE id = ?",
            id));
        if (!PROBEER(t.step())) return std::optional<Archief>{};
        Archief a{t.columnText(0), t.columnText(1), t.columnText(2), {}};
        auto c =
            PROBEER(db.query("SELECT coalesce(auteur, ''), coalesce(tekst, ''), intern FROM comments_archief "
                             "WHERE ticket_id = ? ORDER BY id",
                             id));
        PROBEER(c.each([&](const sqlite::Statement& r) {
            a.comments.push_back(
                store::Comment{.Auteur = r.columnText(0), .Tekst = r.columnText(1), .Intern = r.columnBool(2)});
        }));
        return std::optional<Archief>(std::move(a));
    });
    if (!gelezen) return std::unexpected(gelezen.error());
    if (!*gelezen) {
        PROBEER(verwijder(st, "ticket_tekst_archief", id));
        return false;
    }
    const Archief& a = **gelezen;
    const std::string tekst = anoniem(st, bouw(a.onderwerp, a.beschrijving, a.melder, a.comments));
    PROBEER(st.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE ticket_tekst_archief SET tekst = ? WHERE ticket_id = ?", tekst, id);
    }));
    return true;
}

Uitkomst<int64_t> herbouw(store::Store& st) {
    int64_t aantal = 0;
    for (int64_t id : ids(st, "ticket_tekst")) {
        auto t = store::HaalID(st, id);
        if (!t || !isOpgelost(t->Status)) {
            PROBEER(verwijder(st, "ticket_tekst", id));
            continue;
        }
        PROBEER(IndexeerTicket(st, *t));
        ++aantal;
    }
    for (int64_t id : ids(st, "ticket_tekst_archief"))
        if (PROBEER(herindexeerArchief(st, id))) ++aantal;
    return aantal;
}

}  // namespace

Leeg IndexeerTicket(store::Store& st, const store::Ticket& t) {
    if (!isOpgelost(t.Status)) return {};
    auto comments = PROBEER(store::Comments(st, t.ID));
    const std::string tekst = anoniem(st, bouw(t.Onderwerp, t.Beschrijving, t.MelderNaam, comments));
    return st.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "INSERT INTO ticket_tekst (ticket_id, tekst, categorie, opgelost_op) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (ticket_id) DO UPDATE SET tekst = excluded.tekst, categorie = excluded.categorie, "
            "opgelost_op = excluded.opgelost_op",
            t.ID, tekst, t.Categorie, t.OpgelostOp);
    });
}

void IndexeerBijStatus(store::Store& st, const store::Ticket& t) {
    store::LogBijFout(IndexeerTicket(st, t), "ticket " + t.Nummer + " indexeren voor de AI");
}

// Every solved ticket, not only the first 300 of each status: a count that reads as
// success must cover them all.
Uitkomst<int64_t> HerindexeerTickets(store::Store& st) {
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

int64_t WerkIndexBij(store::Store& st) {
    if (st.Instelling(store::inst::TicketIndexVersie) == kVersie) return 0;
    auto aantal = herbouw(st);
    if (!aantal) {
        log::Line("AI-index opnieuw opbouwen gestopt: " + aantal.error().tekst());
        return 0;
    }
    store::LogBijFout(st.ZetInstelling(store::inst::TicketIndexVersie, kVersie), "ticket_index_versie bewaren");
    return *aantal;
}

std::vector<Bron> ZoekTickets(store::Store& st, std::string_view tekst, int n) {
    const std::string vraag = FtsVraag(zoektermen(tekst));
    if (vraag.empty()) return {};
    std::vector<Bron> uit;
    auto gelezen = st.Lees([&](sqlite::Database& db) -> Leeg {
        auto q = PROBEER(
            db.query("SELECT tt.tekst FROM ticket_tekst_fts f JOIN ticket_tekst tt ON tt.ticket_id = f.rowid "
                     "LEFT JOIN tickets t ON t.id = tt.ticket_id "
                     "WHERE ticket_tekst_fts MATCH ? AND NOT EXISTS (SELECT 1 FROM users u WHERE u.systeemadres = 1 "
                     "AND u.email = lower(coalesce(t.melder_email, ''))) ORDER BY f.rank LIMIT ?",
                     vraag, n));
        return q.each([&](const sqlite::Statement& r) {
            if (!text::Trim(r.columnTextView(0)).empty())
                uit.push_back(Bron{r.columnText(0), "eerder opgelost ticket"});
        });
    });
    store::LogBijFout(gelezen, "opgeloste tickets zoeken");
    return gelezen ? uit : std::vector<Bron>{};
}

}  // namespace orvanta::ai
