// The writes of the mail intake and the mailbox forms.
#include "store/postvakken.h"

#include <algorithm>

#include "store/inst_microsoft.h"
#include "store/schrijven_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/ticket.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

// For nullable columns: an empty text is stored as NULL instead of ''.
std::optional<std::string> nullAlsLeeg(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

}  // namespace

Uitkomst<bool> BerichtBekend(Store& opslag, int64_t accountID, std::string_view messageID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        // count(*) gives a row even without a match, so an unknown message is 0 and thus false,
        // not geenRijen.
        auto n = PROBEER(db.queryInt("SELECT count(*) FROM mail_messages WHERE account_id = ? AND message_id = ?",
                                     accountID, messageID));
        return n > 0;
    });
}

Leeg LegBerichtVast(Store& opslag, int64_t accountID, std::string_view messageID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // OR IGNORE leans on the table's uniqueness per mailbox and Message-ID: recording the same
        // message twice succeeds and changes nothing.
        return db.run("INSERT OR IGNORE INTO mail_messages (account_id, message_id) VALUES (?, ?)", accountID,
                      messageID);
    });
}

Uitkomst<std::string> MailWachtwoord(Store& opslag, int64_t accountID) {
    auto geheim = opslag.Lees([&](sqlite::Database& db) {
        // A stored NULL is read as '', so a mailbox without a password is told apart from a
        // failing query.
        return db.queryText("SELECT coalesce(geheim, '') FROM mail_accounts WHERE id = ?", accountID);
    });
    if (!geheim) return fout(wikkel(geheim.error(), "wachtwoord van de mailbox lezen"));
    // Returns before unsealing, since there is no sealed value to open.
    if (geheim->empty()) return std::string();
    return opslag.Ontzegel(*geheim);
}

Leeg ZetPostbusStatus(Store& opslag, int64_t accountID, std::string_view tekst) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        // An empty text sets laatste_fout to NULL, so a check without an error wipes the error of
        // the one before. This uses run and not werkBij: a mailbox that no longer exists is no
        // error here.
        return db.run("UPDATE mail_accounts SET laatste_controle = ?, laatste_fout = ? WHERE id = ?", nu,
                      nullAlsLeeg(tekst), accountID);
    });
}

Leeg HervatTicket(Store& opslag, int64_t ticketID) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        // The status is chosen inside the UPDATE itself, without a separate read that could be
        // outdated by the time of the write.
        return werkBij(db,
                       "UPDATE tickets SET status = CASE status WHEN 'wacht' THEN 'in_behandeling' ELSE status END, "
                       "updated_at = ? WHERE id = ?",
                       nu, ticketID);
    });
}

namespace {

// The id for a new mailbox: above every id ever given, so that no new mailbox takes over a
// removed one's tickets (their replies go out through it) or anything else keyed on its id.
// The highest id given is kept in the settings table.
Uitkomst<int64_t> nieuwPostbusID(sqlite::Database& db) {
    // Takes the higher of the two sources plus one. If mailboxes 8 and 9 were removed and 7 is the
    // highest left, the setting still says 9 and the new id is 10. Without mailboxes and without
    // the setting it is 1. Call it in the transaction that inserts the mailbox, so that no other
    // writer gets the same number.
    const int64_t id = PROBEER(db.queryInt(
        "SELECT max(coalesce((SELECT max(id) FROM mail_accounts), 0), "
        "coalesce((SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'mail_postbus_hoogste'), 0)) + 1"));
    // Raises the kept number in the same transaction; a rollback undoes it together with the
    // mailbox.
    PROBEER(
        db.run("INSERT INTO settings (key, value) VALUES ('mail_postbus_hoogste', ?) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               std::to_string(id)));
    return id;
}

// The mailbox writes change settings of the mailbox in their own transaction, past the
// store's kept settings: those are read anew afterwards.
struct VergeetNa {
    Store& opslag;
    // Runs when the calling function is left, on success and on error alike. Declare it before the
    // transaction starts, so that the settings are dropped after the transaction has ended and not
    // while it is still writing.
    ~VergeetNa() { opslag.VergeetInstellingen(); }
};

// The named checking server of a mailbox, or none when empty. Only a host name is taken: it is
// compared with what mail headers say, and shown again on the form.
Leeg zetControleur(sqlite::Database& db, int64_t id, std::string_view controleur) {
    const std::string sleutel = inst::MailAuthserv.lid(id);
    controleur = text::Trim(controleur);
    // No row means no named server, so emptying the field on the form removes an earlier choice.
    if (controleur.empty()) return db.run("DELETE FROM settings WHERE key = ?", sleutel);
    // The ranges are written out to accept ASCII letters and digits whatever the locale. A space,
    // colon, slash or semicolon refuses the whole name.
    const bool hostnaam = controleur.size() <= 253 && std::ranges::all_of(controleur, [](char c) {
                              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                     c == '.' || c == '-' || c == '_';
                          });
    // The callers run this inside their transaction, so a refused name also undoes the mailbox
    // fields written before it.
    if (!hostnaam) return fout("de controlerende server is geen hostnaam", FoutSoort::ongeldig);
    return db.run(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        sleutel, std::string(controleur));
}

}  // namespace

Uitkomst<int64_t> VoegPostbusToe(Store& opslag, const PostbusVelden& v, std::string_view wachtwoord) {
    // Stays without a value for an empty password, which stores NULL; MailWachtwoord then returns
    // an empty string.
    std::optional<std::string> geheim;
    if (!wachtwoord.empty()) geheim = opslag.Verzegel(wachtwoord);
    const VergeetNa vergeet{opslag};
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // The id is given explicitly in the INSERT, because SQLite's own choice could reuse the
        // number of a removed mailbox.
        const int64_t id = PROBEER(nieuwPostbusID(db));
        PROBEER(db.run(
            "INSERT INTO mail_accounts (id, adres, protocol, host, poort, ssl, cert_overslaan, gebruiker, geheim) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            id, v.Adres, v.Protocol, v.Host, v.Poort, v.SSL ? 1 : 0, v.CertOverslaan ? 1 : 0, v.Gebruiker, geheim));
        PROBEER(zetControleur(db, id, v.Controleur));
        return id;
    });
}

Uitkomst<int64_t> VoegGraphPostbusToe(Store& opslag, std::string_view adres, int64_t teamID) {
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        const int64_t id = PROBEER(nieuwPostbusID(db));
        // Host, port, user and password are not set here and keep the table's defaults.
        PROBEER(db.run("INSERT INTO mail_accounts (id, adres, protocol, actief, team_id) VALUES (?, ?, 'graph', 1, ?)",
                       id, adres, idOfNull(teamID)));
        return id;
    });
}

Leeg WijzigPostbus(Store& opslag, int64_t id, const PostbusVelden& v) {
    const VergeetNa vergeet{opslag};
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // Comes before zetControleur, so that an unknown id stops here and no setting is written
        // for a mailbox that does not exist. The password, team, kind and active state are left as
        // they are.
        PROBEER(werkBij(db,
                        "UPDATE mail_accounts SET adres = ?, protocol = ?, host = ?, poort = ?, ssl = ?, "
                        "cert_overslaan = ?, gebruiker = ?, laatste_fout = NULL WHERE id = ?",
                        v.Adres, v.Protocol, v.Host, v.Poort, v.SSL ? 1 : 0, v.CertOverslaan ? 1 : 0, v.Gebruiker, id));
        return zetControleur(db, id, v.Controleur);
    });
}

Leeg ZetPostbusWachtwoord(Store& opslag, int64_t id, std::string_view wachtwoord) {
    // Sealed before the write starts, exactly as given, since spaces may belong to the password.
    const std::string geheim = opslag.Verzegel(wachtwoord);
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE mail_accounts SET geheim = ? WHERE id = ?", geheim, id);
    });
}

Leeg ZetPostbusActief(Store& opslag, int64_t id, bool actief) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE mail_accounts SET actief = ? WHERE id = ?", actief ? 1 : 0, id);
    });
}

Leeg VerbreekPostbus(Store& opslag, int64_t id) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // This update also proves that the id exists: for an unknown one the transaction ends
        // here, and the query below can count on a row.
        PROBEER(werkBij(db, "UPDATE mail_accounts SET actief = 0 WHERE id = ?", id));
        auto rij = PROBEER(db.queryOne("SELECT protocol, adres FROM mail_accounts WHERE id = ?", id));
        if (rij.columnText(0) == "graph") PROBEER(opslag.ZetInstelling(inst::MsMailAan, "0"));
        // Both addresses are trimmed and lowered before comparing, so "Desk@..." matches "
        // desk@...". The test for empty keeps an unset link from matching a mailbox with an empty
        // address.
        const std::string gekoppeld = text::ToLower(text::Trim(opslag.Instelling(inst::GraphMailbox)));
        if (!gekoppeld.empty() && gekoppeld == text::ToLower(text::Trim(rij.columnText(1))))
            PROBEER(opslag.ZetInstelling(inst::GraphMailbox, ""));
        return {};
    });
}

Leeg VerwijderPostbus(Store& opslag, int64_t id) {
    const VergeetNa vergeet{opslag};
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // The dependent records go before the mailbox row itself. The deletes use run, which
        // accepts zero rows, so removing a mailbox twice succeeds. The setting
        // mail_postbus_hoogste is left alone on purpose: nieuwPostbusID needs it to keep the
        // removed id from being given again.
        PROBEER(db.run("DELETE FROM mail_messages WHERE account_id = ?", id));
        // Its cut-off goes with it: ids are never given again, but nothing should outlive the mailbox.
        PROBEER(
            db.run("DELETE FROM settings WHERE key IN (?, ?)", inst::MailVanaf.lid(id), inst::MailAuthserv.lid(id)));
        return db.run("DELETE FROM mail_accounts WHERE id = ?", id);
    });
}

Leeg ZetPostbusTeam(Store& opslag, int64_t id, int64_t teamID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // Here and in the other single-column setters, werkBij turns an unknown id into geenRijen
        // instead of a silent success.
        return werkBij(db, "UPDATE mail_accounts SET team_id = ? WHERE id = ?", idOfNull(teamID), id);
    });
}

Leeg ZetPostbusSoort(Store& opslag, int64_t id, std::string_view soort) {
    const std::string_view waarde = SoortTekstOfStandaard(soort);
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE mail_accounts SET soort = ? WHERE id = ?", waarde, id);
    });
}

Uitkomst<std::optional<int64_t>> PostbusVoorAdres(Store& opslag, std::string_view adres) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::optional<int64_t>> {
        // When several mailboxes share the address, the lowest id wins. SQLite's built-in lower()
        // folds ASCII letters only, so accented letters must match in case.
        auto id =
            db.queryInt("SELECT id FROM mail_accounts WHERE lower(trim(adres)) = lower(trim(?)) ORDER BY id", adres);
        if (!id) {
            // No match is an ordinary answer here and becomes an empty optional; other errors are
            // passed on, so a failing database is not mistaken for an unknown address.
            if (id.error().is(FoutSoort::geenRijen)) return std::optional<int64_t>();
            return std::unexpected(id.error());
        }
        return std::optional<int64_t>(*id);
    });
}

}  // namespace orvanta::store
