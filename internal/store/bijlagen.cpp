// The records of the files of tickets and comments, and the folder they are stored in.
#include <filesystem>
#include <optional>
#include <string>

#include "store/apparaten.h"
#include "store/bijlagen.h"
#include "store/event.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

Uitkomst<std::vector<BijlageRij>> Bijlagen(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<BijlageRij>> {
        std::vector<BijlageRij> lijst;
        auto st = PROBEER(db.query(
            "SELECT id, bestandsnaam, grootte, created_at FROM attachments WHERE ticket_id = ? ORDER BY id", ticketID));
        PROBEER(st.each([&](const sqlite::Statement& r) {
            // Fills BijlageRij by position, so the SELECT keeps the order of its fields.
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnInt(2), r.columnText(3)});
        }));
        return lijst;
    });
}

Uitkomst<BijlageBestand> BijlageVan(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<BijlageBestand> {
        auto st = PROBEER(db.queryOne("SELECT ticket_id, bestandsnaam, pad FROM attachments WHERE id = ?", id));
        return BijlageBestand{st.columnInt(0), st.columnText(1), st.columnText(2)};
    });
}

Uitkomst<int64_t> VoegBijlage(Store& opslag, int64_t ticketID, int64_t commentID, std::string_view naam,
                              std::string_view pad, std::string_view mime, int64_t grootte) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // A commentID of 0 or less is stored as NULL. BijlagenBijReacties and PubliekeBijlage rely
        // on that to leave out files without a comment.
        PROBEER(db.run(
            "INSERT INTO attachments (ticket_id, comment_id, bestandsnaam, pad, mime, grootte) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            ticketID, commentID > 0 ? std::optional<int64_t>(commentID) : std::nullopt, naam, pad, mime, grootte));
        // Read before logEvent, whose own insert would otherwise replace the last row id.
        const int64_t id = db.lastInsertId();
        logEvent(db, ticketID, "bijlage", CodeRegel({"bijlage", {{"naam", std::string(naam)}}}));
        return id;
    });
}

// The character set is built with an explicit length of 3, because a plain C string would end at
// its NUL and that byte would not be searched for.
Uitkomst<std::string> UploadMap(Store& opslag, std::string_view nummer) {
    // The number begins with the free-text prefix setting; only a plain name may become a folder.
    bool gewoon = !nummer.empty() && nummer != "." && nummer != ".." &&
                  nummer.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
    if (!gewoon) return fout("ticketnummer " + std::string(nummer) + " is geen geldige mapnaam", FoutSoort::ongeldig);
    // Only builds the path; the folder is not created here.
    return (std::filesystem::path(opslag.Data()) / "uploads" / std::string(nummer)).string();
}

// Tries the stored path both ways. With data folder "/d", "uploads/T-1/a.txt" fits the first
// candidate and "T-1/a.txt" the second, both giving "/d/uploads/T-1/a.txt". The loop does not stop
// after a removal.
void wisBijlageBestand(Store& opslag, std::string_view pad) {
    const std::string schoon = trimSpatie(pad);
    // A blank path would otherwise stand for the data folder or "uploads" itself.
    if (schoon.empty()) return;
    const std::filesystem::path data(opslag.Data());
    const std::filesystem::path uploads = (data / "uploads").lexically_normal();
    // The stored form uses "/" on every system; the generic path reads it so.
    const std::filesystem::path relatief(schoon, std::filesystem::path::generic_format);
    for (const auto& kandidaat : {data / relatief, uploads / relatief}) {
        // Works on the text of the path, so the file need not exist. "../x" under "/d" becomes
        // "/x", which is "../../x" seen from "/d/uploads"; its first part is ".." and the
        // candidate is skipped. "." would be "uploads" itself.
        const std::filesystem::path binnen = kandidaat.lexically_normal().lexically_relative(uploads);
        const std::string eerste = binnen.empty() ? std::string() : binnen.begin()->string();
        if (binnen.empty() || binnen == "." || eerste == "..") continue;
        std::error_code ec;
        // symlink_status: a link inside "uploads" is removed itself, never what it points at.
        const auto soort = std::filesystem::symlink_status(kandidaat, ec).type();
        // Folders are passed by because remove would delete an empty one.
        if (ec || soort == std::filesystem::file_type::not_found || soort == std::filesystem::file_type::directory)
            continue;
        // The form with an error code does not throw; its result is dropped on purpose, as the
        // function reports nothing.
        std::filesystem::remove(kandidaat, ec);
    }
}

// The query does not look at whether a comment is internal, so files of internal comments are in
// the map too.
Uitkomst<std::map<int64_t, std::vector<VolgBijlage>>> BijlagenBijReacties(Store& opslag, int64_t ticketID) {
    std::map<int64_t, std::vector<VolgBijlage>> perReactie;
    auto r = opslag.Lees([&](sqlite::Database& db) -> Leeg {
        auto st =
            PROBEER(db.query("SELECT comment_id, id, bestandsnaam, grootte, coalesce(created_at, '') "
                             "FROM attachments WHERE ticket_id = ? AND comment_id IS NOT NULL ORDER BY id",
                             ticketID));
        return st.each([&](const sqlite::Statement& rij) {
            // The first file of a comment creates its list; ORDER BY id then keeps each list in id
            // order.
            perReactie[rij.columnInt(0)].push_back(
                {rij.columnInt(1), rij.columnText(2), rij.columnInt(3), rij.columnText(4)});
        });
    });
    // Checked before the map is returned, so a read that fails halfway gives its error and not a
    // partial map.
    PROBEER(std::move(r));
    return perReactie;
}

Uitkomst<std::pair<std::string, std::string>> PubliekeBijlage(Store& opslag, int64_t ticketID, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::pair<std::string, std::string>> {
        // The inner join drops files without a comment. The ticket must match on both the file and
        // its comment, so an id from another ticket finds no row, just as an internal comment
        // does.
        auto st =
            PROBEER(db.queryOne("SELECT a.bestandsnaam, a.pad FROM attachments a "
                                "JOIN comments c ON c.id = a.comment_id "
                                "WHERE a.id = ? AND a.ticket_id = ? AND c.ticket_id = a.ticket_id "
                                "AND c.intern = 0",
                                id, ticketID));
        return std::pair{st.columnText(0), st.columnText(1)};
    });
}

// Leaves comment_id out, so it stays NULL, and sets created_at from the store's clock. Unlike
// VoegBijlage it writes no history line.
Uitkomst<int64_t> VoegTicketBijlage(Store& opslag, int64_t ticketID, std::string_view bestandsnaam,
                                    std::string_view pad, std::string_view mime, int64_t grootte) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        PROBEER(
            db.run("INSERT INTO attachments (ticket_id, bestandsnaam, pad, mime, grootte, created_at) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   ticketID, bestandsnaam, pad, mime, grootte, nu));
        return db.lastInsertId();
    });
}

}  // namespace orvanta::store
