// Ticket history: one-line events per ticket, newest first.
#include <string>

#include "store/event.h"
#include "store/reacties.h"
#include "store/schrijven_intern.h"
#include "store/store.h"

namespace orvanta::store {

namespace {
// LeesCodeRegel splits a line at this control character, so CodeRegel drops it from values; one
// left in a value would be read as the start of a new pair.
constexpr char kScheiding = '\x1f';
}  // namespace

// Joins a code and its pairs into one text that LeesCodeRegel takes apart again. Code "status"
// with the pair van=open becomes "@status", the separator, then "van=open". The code must consist
// of lower-case letters and underscores, and a name may hold neither the separator nor "=", or the
// reader gives something else back.
std::string CodeRegel(const GeschiedenisRegel& regel) {
    std::string uit = "@" + regel.code;
    for (const auto& [naam, waarde] : regel.waarden) {
        uit += kScheiding + naam + "=";
        for (char c : waarde)
            if (c != kScheiding) uit += c;
    }
    return uit;
}

std::optional<GeschiedenisRegel> LeesCodeRegel(std::string_view tekst) {
    if (!tekst.starts_with('@')) return std::nullopt;
    GeschiedenisRegel regel;
    size_t eind = tekst.find(kScheiding);
    // The position counts the leading "@", hence the minus one: in "@status" plus a separator,
    // eind is 7 and the code is 6 long.
    regel.code = std::string(tekst.substr(1, eind == std::string_view::npos ? std::string_view::npos : eind - 1));
    // A plain line that happens to start with "@" has a space or other text in its "code".
    if (regel.code.empty() || regel.code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
        return std::nullopt;
    // At the top of each round eind is the separator before the next pair. A trailing separator
    // yields an empty pair, which has no "=" and so rejects the whole line.
    while (eind != std::string_view::npos) {
        const size_t begin = eind + 1;
        eind = tekst.find(kScheiding, begin);
        std::string_view paar =
            tekst.substr(begin, eind == std::string_view::npos ? std::string_view::npos : eind - begin);
        // Splits at the first "=", so a value may hold more of them: "a=b=c" gives name "a" and
        // value "b=c".
        const size_t is = paar.find('=');
        if (is == std::string_view::npos) return std::nullopt;
        regel.waarden.emplace_back(std::string(paar.substr(0, is)), std::string(paar.substr(is + 1)));
    }
    return regel;
}

// Writes on the connection it is handed, so a caller can log inside its own write.
void logEvent(sqlite::Database& db, std::int64_t ticketID, std::string_view soort, std::string_view tekst) {
    // The operation that logs stands even when its history line fails; the log says so.
    LogBijFout(db.run("INSERT INTO events (soort, ticket_id, tekst) VALUES (?, ?, ?)", soort, ticketID, tekst),
               "geschiedenisregel van ticket " + std::to_string(ticketID));
}

void LogGebeurtenis(Store& opslag, std::int64_t ticketID, std::string_view soort, std::string_view tekst) {
    opslag.Schrijf([&](sqlite::Database& db) { logEvent(db, ticketID, soort, tekst); });
}

// A ticket without events gives an empty list, not an error.
Uitkomst<std::vector<Event>> Events(Store& opslag, std::int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Event>> {
        auto st =
            PROBEER(db.query("SELECT id, soort, coalesce(tekst, ''), created_at FROM events WHERE ticket_id = ? "
                             "ORDER BY created_at DESC",
                             ticketID));
        std::vector<Event> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3)});
        }));
        return lijst;
    });
}

void LogGebeurtenisDoor(Store& opslag, int64_t ticketID, int64_t userID, std::string_view soort,
                        std::string_view tekst) {
    opslag.Schrijf([&](sqlite::Database& db) {
        LogBijFout(db.run("INSERT INTO events (soort, ticket_id, user_id, tekst) VALUES (?, ?, ?, ?)", soort, ticketID,
                          idOfNull(userID), tekst),
                   "geschiedenisregel van ticket " + std::to_string(ticketID));
    });
}

}  // namespace orvanta::store
