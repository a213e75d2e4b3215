// What the ticket page reads beside the ticket itself, and the records of its files.
#include <filesystem>
#include <optional>
#include <string>

#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

// Reads what belongs to a ticket (attachments, linked devices, the newest stored draft, whether
// staff replied) and records new attachments. The lists, the draft and the reply check fall back
// to what they have or to an empty value when a read fails, while BijlageVan and VoegBijlage
// return the error. UploadMap only builds the path of a ticket's folder and does not create it.
std::vector<Store::BijlageRij> Store::Bijlagen(int64_t ticketID) {
    return Schrijf([&](sqlite::Database& db) {
        std::vector<BijlageRij> lijst;
        auto st = db.query(
            "SELECT id, bestandsnaam, grootte, created_at FROM attachments WHERE ticket_id = ? ORDER BY id", ticketID);
        if (!st) return lijst;
        // A failure halfway is logged and the rows read so far are kept.
        LogBijFout(st->each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnInt(2), r.columnText(3)});
        }),
                   "bijlagen lezen");
        return lijst;
    });
}

Uitkomst<Store::BijlageBestand> Store::BijlageVan(int64_t id) {
    return Schrijf([&](sqlite::Database& db) -> Uitkomst<BijlageBestand> {
        // The lookup goes by attachment id alone and returns the ticket id with it; the conditions
        // of PubliekeBijlage on ticket and internal notes are not applied here.
        auto st = PROBEER(db.queryOne("SELECT ticket_id, bestandsnaam, pad FROM attachments WHERE id = ?", id));
        return BijlageBestand{st.columnInt(0), st.columnText(1), st.columnText(2)};
    });
}

Uitkomst<int64_t> Store::VoegBijlage(int64_t ticketID, int64_t commentID, std::string_view naam, std::string_view pad,
                                     std::string_view mime, int64_t grootte) {
    return Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // A comment id of 0 or lower is stored as NULL, which makes the file one of the ticket
        // itself; 5 is stored as 5.
        PROBEER(db.run(
            "INSERT INTO attachments (ticket_id, comment_id, bestandsnaam, pad, mime, grootte) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            ticketID, commentID > 0 ? std::optional<int64_t>(commentID) : std::nullopt, naam, pad, mime, grootte));
        // Taken before logEvent, because a later insert on this connection would replace the
        // value.
        const int64_t id = db.lastInsertId();
        logEvent(db, ticketID, "bijlage", "bijlage toegevoegd: " + std::string(naam));
        return id;
    });
}

Uitkomst<std::string> Store::UploadMap(std::string_view nummer) {
    // The number begins with the free-text prefix setting; only a plain name may become a folder.
    bool gewoon = !nummer.empty() && nummer != "." && nummer != ".." &&
                  nummer.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
    // "A/12" and ".." are refused, while "A-12" ends up as uploads/A-12 under the data directory.
    // The explicit length 3 above keeps the NUL byte in the set of refused characters.
    if (!gewoon) return fout("ticketnummer " + std::string(nummer) + " is geen geldige mapnaam", FoutSoort::ongeldig);
    return (std::filesystem::path(Data()) / "uploads" / std::string(nummer)).string();
}

std::vector<Apparaat> Store::AssetsVanTicket(int64_t ticketID) {
    return Schrijf([&](sqlite::Database& db) {
        std::vector<Apparaat> lijst;
        // Sorting uses the raw column, not the coalesced one, so devices with a NULL name come
        // first.
        auto st = db.query(
            "SELECT a.id, coalesce(a.naam, ''), coalesce(a.model, ''), coalesce(a.os, ''), "
            "coalesce(a.serienummer, ''), coalesce(a.entra_id, ''), coalesce(a.laatste_contact, ''), a.actief "
            "FROM ticket_assets ta JOIN assets a ON a.id = ta.asset_id WHERE ta.ticket_id = ? ORDER BY a.naam, a.id",
            ticketID);
        if (!st) return lijst;
        LogBijFout(st->each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnText(6), r.columnInt(7) == 1});
        }),
                   "apparaten van een ticket lezen");
        return lijst;
    });
}

std::string Store::KlaargezetVoorstel(int64_t ticketID) {
    return Schrijf([&](sqlite::Database& db) {
        // The highest id is the newest draft. No draft, a failed read and a draft of only white
        // space all give an empty string.
        auto tekst = db.queryText("SELECT tekst FROM ai_drafts WHERE ticket_id = ? ORDER BY id DESC LIMIT 1", ticketID);
        return tekst ? trimSpatie(*tekst) : std::string();
    });
}

bool Store::AgentHeeftGereageerd(int64_t ticketID) {
    return Schrijf([&](sqlite::Database& db) {
        // Internal notes and comments without a matching account do not count, nor do those of
        // callers; a failed read counts as no reply.
        return db.queryInt(
                     "SELECT EXISTS (SELECT 1 FROM comments c JOIN users u ON u.id = c.user_id "
                     "WHERE c.ticket_id = ? AND c.intern = 0 AND u.rol <> 'melder')",
                     ticketID)
                   .value_or(0) == 1;
    });
}

}  // namespace orvanta::store
