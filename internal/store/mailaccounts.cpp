// The mailboxes read for tickets, as every other component lists them.
#include <string>

#include "store/adressen.h"
#include "store/store.h"

namespace orvanta::store {

namespace {

// leesAccount reads these columns by position, from m.id at 0 to m.soort at 13, so a column added
// or moved here must be matched there. The left join keeps mailboxes without a team, which come
// out with TeamID 0 and an empty Team. The trailing space lets callers append their own ORDER BY
// or WHERE.
constexpr const char* accountKolommen =
    "SELECT m.id, m.adres, m.protocol, coalesce(m.host, ''), coalesce(m.poort, 0), m.ssl, m.cert_overslaan, "
    "coalesce(m.gebruiker, ''), m.actief, coalesce(m.laatste_controle, ''), coalesce(m.laatste_fout, ''), "
    "coalesce(m.team_id, 0), coalesce(t.naam, ''), m.soort FROM mail_accounts m LEFT JOIN teams t ON t.id = m.team_id ";

store::MailAccount leesAccount(const sqlite::Statement& r) {
    store::MailAccount a;
    a.ID = r.columnInt(0);
    a.Adres = r.columnText(1);
    a.Protocol = r.columnText(2);
    a.Host = r.columnText(3);
    a.Poort = r.columnInt(4);
    // Flags are integers in the table, and just the value 1 reads as true.
    a.SSL = r.columnInt(5) == 1;
    a.CertOverslaan = r.columnInt(6) == 1;
    a.Gebruiker = r.columnText(7);
    a.Actief = r.columnInt(8) == 1;
    a.LaatsteControle = r.columnText(9);
    a.LaatsteFout = r.columnText(10);
    a.TeamID = r.columnInt(11);
    a.Team = r.columnText(12);
    a.Soort = r.columnText(13);
    return a;
}

}  // namespace

// The senders take the first active mailbox of a protocol, so the order by id matters.
Uitkomst<std::vector<store::MailAccount>> LijstMailAccounts(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<store::MailAccount>> {
        auto st = PROBEER(db.query(std::string(accountKolommen) + "ORDER BY m.id"));
        std::vector<store::MailAccount> lijst;
        // Rows are appended in query order. An error while stepping is returned in place of the
        // list, so callers don't get a partial one.
        PROBEER(st.each([&](const sqlite::Statement& r) { lijst.push_back(leesAccount(r)); }));
        return lijst;
    });
}

Uitkomst<store::MailAccount> HaalMailAccount(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<store::MailAccount> {
        // The id is bound as a parameter, and a failed query returns its error before leesAccount
        // runs.
        auto st = PROBEER(db.queryOne(std::string(accountKolommen) + "WHERE m.id = ?", id));
        return leesAccount(st);
    });
}

}  // namespace orvanta::store
