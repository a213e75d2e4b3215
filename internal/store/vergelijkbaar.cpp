// Similar tickets, articles and problems for a free text: the text becomes a
// few search words; tickets and articles are ranked by the full-text indexes,
// problems are scored in memory.
#include <algorithm>
#include <array>

#include "store/kennis.h"
#include "store/lezen_intern.h"
#include "store/store.h"
#include "store/ticketstatus.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

// Matched whole and in lower case. An apostrophe splits a word, so "doesnt" and "cant" catch only
// the spelling without one. The size is fixed at 48: a new word must raise it too.
constexpr std::array<std::string_view, 48> stopwoorden{
    "de",   "het",  "een", "en",   "van",  "met",   "niet", "is",     "op",    "in",     "te",     "dat",
    "die",  "er",   "ik",  "je",   "wij",  "we",    "kan",  "geen",   "voor",  "bij",    "aan",    "ook",
    "maar", "wel",  "nog", "meer", "doet", "werkt", "heb",  "hebben", "wordt", "worden", "mijn",   "onze",
    "zijn", "naar", "als", "dan",  "the",  "and",   "not",  "for",    "with",  "does",   "doesnt", "cant"};

bool isStopwoord(std::string_view w) {
    return std::find(stopwoorden.begin(), stopwoorden.end(), w) != stopwoorden.end();
}

// Bounds the work per search: at most this many OR terms in a full-text query, and this many
// substring searches per problem text.
constexpr std::size_t MaxWoorden = 12;
// Used for problems only; the ticket and article queries have the same 160 written out in their
// substr, so change the three together.
constexpr std::size_t FragmentTekens = 160;

}  // namespace

// Walks the lowered text one character at a time: letters and digits build up a word, any other
// character closes it. Gives unique words in the order they first appear. "T-2026-000041" gives
// "2026" and "000041", since "t" is too short. An empty result means there is nothing to search
// for, and callers stop there.
std::vector<std::string> zoekwoorden(std::string_view tekst) {
    const std::string klein = text::ToLower(tekst);
    std::vector<std::string> woorden;
    std::string woord;
    // Counts characters beside the bytes in woord: "één" is 5 bytes but 3 characters and just long
    // enough, while "éé" is 4 bytes and still too short.
    std::size_t tekens = 0;
    auto neem = [&] {
        if (tekens >= 3 && !isStopwoord(woord) && std::find(woorden.begin(), woorden.end(), woord) == woorden.end()) {
            woorden.push_back(woord);
        }
        // Reset for rejected words too, or "de" would run into the word after it.
        woord.clear();
        tekens = 0;
    };
    std::size_t pos = 0;
    while (pos < klein.size() && woorden.size() < MaxWoorden) {
        const std::size_t begin = pos;
        // DecodeAt moves pos past the character it reads. That is the loop's only step, and it
        // makes begin to pos exactly the bytes of this character.
        const char32_t c = text::DecodeAt(klein, pos);
        if (text::IsLetter(c) || text::IsDigit(c)) {
            woord.append(klein, begin, pos - begin);
            ++tekens;
        } else {
            neem();
        }
    }
    // A text that ends in a word has no separator to close it, so the last word is taken here.
    // When the loop stopped at the limit, woord has just been cleared.
    if (woorden.size() < MaxWoorden) neem();
    return woorden;
}

// Each word becomes a quoted prefix term, joined with OR, so one matching word is enough for a hit
// and the ranking does the rest: {"printer", "vpn"} gives "printer"* OR "vpn"*.
std::string ftsOf(const std::vector<std::string>& woorden) {
    std::string query;
    for (const auto& woord : woorden) {
        std::string zonder;
        // A quote inside the word would end the quoted term early and break the query syntax.
        for (char c : woord) {
            if (c != '"') zonder += c;
        }
        query += (query.empty() ? "\"" : " OR \"") + zonder + "\"*";
    }
    return query;
}

namespace {

// Runs a ranked full-text query (parameters: the query, the row limit) on a
// read connection; a failing query or read gives no hits.
template <class Scan>
Uitkomst<std::vector<Treffer>> ftsTreffers(Store& s, std::string_view sql, const std::vector<std::string>& woorden,
                                           int maximum, Scan scan) {
    return s.Lees([&](sqlite::Database& db) {
        // SQLite takes a negative LIMIT as no limit, so every negative maximum means all hits.
        return alleRijen(db, sql, scan, ftsOf(woorden), maximum < 0 ? int64_t{-1} : int64_t{maximum});
    });
}

}  // namespace

Uitkomst<std::vector<Treffer>> VergelijkbareTickets(Store& opslag, std::string_view tekst, int maximum) {
    if (maximum == 0) return std::vector<Treffer>{};
    const auto woorden = zoekwoorden(tekst);
    if (woorden.empty()) return std::vector<Treffer>{};
    return ftsTreffers(opslag,
                       "SELECT t.id, t.nummer, t.onderwerp, t.status, coalesce(t.melder_naam, ''), t.created_at, "
                       "substr(t.beschrijving, 1, 160) FROM ticket_zoek JOIN tickets t ON t.id = ticket_zoek.rowid "
                       "WHERE ticket_zoek MATCH ? AND t.verwijderd_op IS NULL "
                       "ORDER BY bm25(ticket_zoek, 3.0, 1.0, 1.0) + "
                       "CASE WHEN t.status IN ('opgelost','gesloten') THEN 2.0 ELSE 0.0 END LIMIT ?",
                       woorden, maximum, [](const sqlite::Statement& r) {
                           // Filled by position: a column added or moved in the SELECT must move
                           // here as well.
                           return Treffer{r.columnInt(0),  r.columnText(1), r.columnText(2), r.columnText(3),
                                          r.columnText(4), r.columnText(5), r.columnText(6)};
                       });
}

// Searches published articles only, with a hit in the title column weighing three times one in the
// text. Unlike for tickets, nothing is added to the rank.
Uitkomst<std::vector<Treffer>> VergelijkbareKennis(Store& opslag, std::string_view tekst, int maximum) {
    if (maximum == 0) return std::vector<Treffer>{};
    const auto woorden = zoekwoorden(tekst);
    if (woorden.empty()) return std::vector<Treffer>{};
    return ftsTreffers(opslag,
                       "SELECT k.id, k.titel, k.updated_at, substr(k.inhoud, 1, 160) FROM knowledge_fts "
                       "JOIN knowledge k ON k.id = knowledge_fts.rowid "
                       "WHERE knowledge_fts MATCH ? AND k.gepubliceerd = 1 "
                       "ORDER BY bm25(knowledge_fts, 3.0, 1.0) LIMIT ?",
                       woorden, maximum, [](const sqlite::Statement& r) {
                           Treffer t;
                           t.ID = r.columnInt(0);
                           t.Titel = r.columnText(1);
                           t.Datum = r.columnText(2);
                           t.Fragment = r.columnText(3);
                           return t;
                       });
}

// Scores by plain substring, so a word also matches inside a longer one: "vpn" finds "openvpn",
// which the prefix terms of the full-text queries would not. Only the 2000 problems with the
// highest ids are looked at.
Uitkomst<std::vector<Treffer>> VergelijkbareProblemen(Store& opslag, std::string_view tekst, int maximum) {
    if (maximum == 0) return std::vector<Treffer>{};
    const auto woorden = zoekwoorden(tekst);
    if (woorden.empty()) return std::vector<Treffer>{};
    struct Gescoord {
        Treffer treffer;
        int score = 0;
    };
    auto gelezen = opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Gescoord>> {
        std::vector<Gescoord> gescoord;
        // The coalesce calls keep one NULL column from making the whole joined text NULL, and the
        // spaces between keep a word from matching across two columns.
        auto st = PROBEER(db.query(
            "SELECT id, titel, status, coalesce(beschrijving, '') || ' ' || coalesce(workaround, '') || ' ' || "
            "coalesce(oorzaak, ''), coalesce(workaround, '') FROM problems ORDER BY id DESC LIMIT 2000"));
        PROBEER(st.each([&](const sqlite::Statement& r) {
            const std::string titel = text::ToLower(r.columnTextView(1));
            const std::string vergelijk = text::ToLower(r.columnTextView(3));
            int score = 0;
            for (const auto& w : woorden) {
                // A word counts once, however often it occurs: 2 in the title, otherwise 1 in the
                // other texts. For "printer vpn", the title "VPN traag" with "printer" in the
                // description scores 2 + 1 = 3.
                if (titel.find(w) != std::string::npos) {
                    score += 2;
                } else if (vergelijk.find(w) != std::string::npos) {
                    score += 1;
                }
            }
            // Leaves only this row's callback; the scan goes on with the next problem.
            if (score == 0) return;
            Treffer t;
            t.ID = r.columnInt(0);
            t.Titel = r.columnText(1);
            t.Status = r.columnText(2);
            t.Fragment = text::Truncate(r.columnTextView(4), FragmentTekens);
            gescoord.push_back({std::move(t), score});
        }));
        return gescoord;
    });
    if (!gelezen) return fout(std::move(gelezen).error());
    std::vector<Gescoord> lijst = std::move(*gelezen);
    // Status goes before score: an unsolved problem with 1 precedes a solved one with 8. The sort
    // must be stable, so that equal scores keep the query's order, highest id first.
    std::stable_sort(lijst.begin(), lijst.end(), [](const Gescoord& a, const Gescoord& b) {
        const bool aOpen = !IsStatus(a.treffer.Status, TicketStatus::opgelost),
                   bOpen = !IsStatus(b.treffer.Status, TicketStatus::opgelost);
        if (aOpen != bOpen) return aOpen;
        return a.score > b.score;
    });
    std::vector<Treffer> treffers;
    for (auto& g : lijst) {
        // The cut comes after sorting, since the best problem may be the last one read. A negative
        // maximum never stops the loop.
        if (maximum > 0 && treffers.size() >= static_cast<std::size_t>(maximum)) break;
        treffers.push_back(std::move(g.treffer));
    }
    return treffers;
}

}  // namespace orvanta::store
