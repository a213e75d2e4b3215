/*
 * Copies a whole installation out of one database and into a fresh one, table by table, without
 * knowing the tables' contents. Reading runs inside a single read transaction, so all tables show
 * the same moment. Loading empties the fresh desk, lets the caller insert rows through a Lader and
 * its Invoegers, and commits only when the result proves usable; a failure at any step puts the
 * old rows back. Password and TOTP data travel apart from the table rows, and the search indexes
 * are rebuilt by a separate call.
 */
#include "store/installatiegegevens.h"
#include "store/schema.h"

#include <sqlite3.h>

#include "store/gebruikers_intern.h"
#include "store/inst_microsoft.h"
#include "store/store.h"

namespace orvanta::store {
namespace {

// The rows of a fresh installation that refer to a user without being part of an export.
constexpr const char* kGebruikersRijen[] = {"sessions",      "login_links",  "login_codes",  "herstelcodes",
                                            "login_pending", "user_bekeken", "ticket_gezien"};

// A table or column name as an SQL identifier: in double quotes, inner quotes doubled.
std::string sqlNaam(std::string_view naam) {
    // Names cannot be bound as parameters, so they are quoted into the statement text: a"b becomes
    // "a""b".
    std::string uit = "\"";
    for (char c : naam) {
        if (c == '"') uit += '"';
        uit += c;
    }
    return uit + '"';
}

// Goes by the type SQLite stored in this cell, not the declared column type, so one column may
// yield different kinds from row to row.
Veldwaarde veldwaarde(const sqlite::Statement& rij, int i) {
    switch (sqlite3_column_type(rij.handle(), i)) {
        case SQLITE_NULL:
            return std::monostate{};
        case SQLITE_INTEGER:
            return rij.columnInt(i);
        case SQLITE_FLOAT:
            return rij.columnDouble(i);
        default:
            return rij.columnTextView(i);
    }
}

Uitkomst<int64_t> telGebruikers(sqlite::Database& db) {
    return db.queryInt("SELECT count(*) FROM users");
}

}  // namespace

Uitkomst<std::vector<std::string>> Momentopname::Kolommen(std::string_view tabel) {
    std::vector<std::string> namen;
    auto st = PROBEER(db_.prepare("PRAGMA table_info(" + sqlNaam(tabel) + ")"));
    PROBEER(st.each([&](const sqlite::Statement& rij) { namen.push_back(rij.columnText(1)); }));
    return namen;
}

// Values arrive in the order of kolommen, which must not be empty, or the SELECT is invalid. One
// vector is refilled for each row, so perRij must copy whatever it wants to keep.
Leeg Momentopname::Rijen(std::string_view tabel, const std::vector<std::string>& kolommen,
                         const std::function<Leeg(const std::vector<Veldwaarde>&)>& perRij) {
    std::string lijst;
    for (const std::string& naam : kolommen) lijst += (lijst.empty() ? "" : ", ") + sqlNaam(naam);
    auto st = PROBEER(db_.prepare("SELECT " + lijst + " FROM " + sqlNaam(tabel) + " ORDER BY rowid"));
    std::vector<Veldwaarde> waarden(kolommen.size());
    return st.each([&](const sqlite::Statement& rij) -> Leeg {
        for (std::size_t i = 0; i < waarden.size(); ++i) waarden[i] = veldwaarde(rij, static_cast<int>(i));
        return perRij(waarden);
    });
}

Leeg Momentopname::Instellingen(const std::function<void(std::string, std::string)>& elk) {
    auto rijen = PROBEER(db_.prepare("SELECT key, value FROM settings ORDER BY key"));
    return rijen.each([&](const sqlite::Statement& rij) { elk(rij.columnText(0), rij.columnText(1)); });
}

Leeg LeesMomentopname(Store& opslag, const std::function<Leeg(Momentopname&)>& lees) {
    return opslag.Lees([&](sqlite::Database& db) -> Leeg {
        // Deferred takes no write lock, and SQLite holds the view of the first read until the
        // transaction ends. Nothing is written, so there is nothing to commit.
        auto tx = PROBEER(sqlite::Transaction::Begin(db, sqlite::TransactionKind::Deferred));
        Momentopname m(db);
        return lees(m);
    });
}

Invoeger::Invoeger(std::unique_ptr<sqlite::Statement> st) : st_(std::move(st)) {}
Invoeger::Invoeger(Invoeger&&) noexcept = default;
Invoeger& Invoeger::operator=(Invoeger&&) noexcept = default;
Invoeger::~Invoeger() = default;

Leeg Invoeger::Voeg(const std::vector<Veldwaarde>& rij) {
    // Clearing matters because nulls are not bound below. After {7, "a"}, the row {8, null} would
    // otherwise store "a" again.
    st_->reset().clearBindings();
    for (std::size_t i = 0; i < rij.size(); ++i) {
        // SQLite numbers parameters from 1, so rij[0] goes to the first question mark; values must
        // follow the column order given to Invoegen.
        const int plek = static_cast<int>(i + 1);
        std::visit(
            [&](const auto& w) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(w)>, std::monostate>) st_->bind(plek, w);
            },
            rij[i]);
    }
    return st_->run();
}

Uitkomst<Invoeger> Lader::Invoegen(std::string_view tabel, const std::vector<std::string>& kolommen) {
    std::string lijst, vragen;
    for (const std::string& k : kolommen) {
        lijst += (lijst.empty() ? "" : ", ") + sqlNaam(k);
        vragen += vragen.empty() ? "?" : ",?";
    }
    // For the columns id and naam this ends in ("id", "naam") VALUES (?,?). It is prepared once
    // and then reused for each row.
    auto st = PROBEER(db_.prepare("INSERT INTO " + sqlNaam(tabel) + " (" + lijst + ") VALUES (" + vragen + ")"));
    return Invoeger(std::make_unique<sqlite::Statement>(std::move(st)));
}

namespace {

// Whether Microsoft 365 sign-in is set up in the loaded settings.
Uitkomst<bool> msAanmeldenGeladen(sqlite::Database& db) {
    std::string client, functies;
    auto q = PROBEER(db.query("SELECT key, value FROM settings WHERE key IN (?, ?)", inst::MsClient.sleutel,
                              inst::MsFuncties.sleutel));
    PROBEER(q.each([&](const sqlite::Statement& rij) {
        (rij.columnText(0) == inst::MsClient.sleutel ? client : functies) = rij.columnText(1);
    }));
    return MsAanmeldenIngesteld(client, functies);
}

// Whether the loaded installation can be used: every reference points at a row, and an
// administrator remains whom sign-in accepts (with a password or Microsoft 365 sign-in
// when the archive brought passwords), so that the import never ends in a desk nobody
// can manage or sign in to.
Leeg bruikbaarNaLaden(sqlite::Database& db, Moment nu, bool metWachtwoorden) {
    // Foreign keys were off during the load, and switching them on again does not test rows
    // already present, so this check has to find the broken references. All are counted, only the
    // first is described.
    auto check = PROBEER(db.prepare("PRAGMA foreign_key_check"));
    std::string eerste;
    int64_t verwijzingen = 0;
    PROBEER(check.each([&](const sqlite::Statement& rij) {
        if (verwijzingen++ == 0) eerste = rij.columnText(0) + " regel " + rij.columnText(1) + " → " + rij.columnText(2);
    }));
    if (verwijzingen > 0)
        return fout(
            std::string(VerwijzingenTekst) + " (" + std::to_string(verwijzingen) + "×, de eerste: " + eerste + ")",
            FoutSoort::ongeldig);
    if (PROBEER(telGebruikers(db)) == 0) return fout(std::string(GeenGebruikersTekst), FoutSoort::ongeldig);
    int64_t beheerders = 0, metWachtwoord = 0;
    auto q = PROBEER(db.prepare(std::string("SELECT ") + GebruikerKolommen +
                                ", coalesce(u.wachtwoord_hash, '') <> '' FROM users u"));
    PROBEER(q.each([&](const sqlite::Statement& rij) {
        const Gebruiker g = scanGebruiker(rij);
        if (!g.IsBeheerder() || !KanAanmelden(g, nu)) return;
        ++beheerders;
        // Field 13 is the extra password test (0 or 1) behind the columns of GebruikerKolommen; a
        // change in their number must change this index too.
        metWachtwoord += rij.columnInt(13);
    }));
    if (beheerders == 0) return fout(std::string(GeenBeheerderTekst), FoutSoort::ongeldig);
    // Two administrators without a password are refused only if the archive brought passwords and
    // Microsoft 365 sign-in is not set up.
    if (metWachtwoorden && metWachtwoord == 0 && !PROBEER(msAanmeldenGeladen(db)))
        return fout(std::string(GeenAanmeldingTekst), FoutSoort::ongeldig);
    return {};
}

}  // namespace

Leeg Lader::ZetAanmeldgegevens(const std::vector<Aanmeldgegevens>& gebruikers) {
    // Empty text becomes NULL, and below TOTP stays off for a user without a secret, whatever
    // TotpAan says.
    const auto nullAlsLeeg = [](const std::string& s) { return s.empty() ? std::optional<std::string>() : s; };
    for (const Aanmeldgegevens& a : gebruikers)
        PROBEER(db_.run("UPDATE users SET wachtwoord_hash = ?, totp_geheim = ?, totp_aan = ? WHERE id = ?",
                        nullAlsLeeg(a.WachtwoordHash), nullAlsLeeg(a.TotpGeheim), a.TotpAan && !a.TotpGeheim.empty(),
                        a.GebruikerID));
    return {};
}

Leeg LaadInstallatie(Store& opslag, const std::vector<std::string>& tabellen, bool metWachtwoorden,
                     const std::function<Leeg(Lader&)>& laad) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        const int64_t gebruikers = PROBEER(telGebruikers(db));
        const int64_t tickets = PROBEER(db.queryInt("SELECT count(*) FROM tickets"));
        // One user is allowed, the first administrator of a fresh desk; a second user or a single
        // ticket refuses the load.
        if (tickets > 0 || gebruikers > 1) return fout(std::string(NietLeegTekst), FoutSoort::ongeldig);
        // Outside the transaction: SQLite ignores this switch inside one.
        PROBEER(db.exec("PRAGMA foreign_keys = OFF"));
        // Declared before tx and so destroyed after it: the transaction has ended by the time
        // foreign keys go back on, also on an early return.
        struct Aan {
            sqlite::Database& db;
            ~Aan() { LogBijFout(db.exec("PRAGMA foreign_keys = ON"), "vreemde sleutels weer aanzetten"); }
        } aan{db};
        auto tx = PROBEER(sqlite::Transaction::Begin(db));
        // The first administrator and the seeded rows go inside the transaction: a
        // failed load brings them back, and the loaded rows keep their numbers.
        for (const char* t : kGebruikersRijen) PROBEER(db.exec(std::string("DELETE FROM ") + t));
        for (auto t = tabellen.rbegin(); t != tabellen.rend(); ++t) {
            // A listed table that this database lacks is skipped; any other error stops the load.
            if (auto leeg = db.exec("DELETE FROM " + sqlNaam(*t)); !leeg)
                if (!leeg.error().tekst().contains("no such table")) return fout(leeg.error());
        }
        Lader lader(db);
        PROBEER(laad(lader));
        // Must come before the commit, so that a refusal still rolls everything back.
        PROBEER(bruikbaarNaLaden(db, opslag.NuMoment(), metWachtwoorden));
        return tx.commit();
    });
}

Leeg HerbouwZoekindexen(Store& opslag) {
    return opslag.Schrijf([](sqlite::Database& db) -> Leeg {
        Leeg eerste;
        for (const char* index : {"ticket_zoek", "knowledge_fts", "chunks_fts"}) {
            auto r = db.exec(std::string("INSERT INTO ") + index + "(" + index + ") VALUES('rebuild')");
            // A failed index does not stop the others; the first error is the one returned.
            if (!r && eerste) eerste = fout(wikkel(r.error(), index));
        }
        auto gebruikers = db.exec("DELETE FROM users_zoek; " + std::string(schema::VulGebruikersZoek()));
        if (!gebruikers && eerste) eerste = fout(wikkel(gebruikers.error(), "users_zoek"));
        return eerste;
    });
}

Uitkomst<std::vector<Aanmeldgegevens>> LeesAanmeldgegevens(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Aanmeldgegevens>> {
        std::vector<Aanmeldgegevens> uit;
        auto q = PROBEER(
            db.prepare("SELECT id, coalesce(wachtwoord_hash, ''), coalesce(totp_geheim, ''), totp_aan FROM users "
                       "WHERE coalesce(wachtwoord_hash, '') <> '' OR coalesce(totp_geheim, '') <> '' ORDER BY id"));
        // Users with neither a password nor a TOTP secret are left out.
        PROBEER(q.each([&](const sqlite::Statement& rij) {
            uit.push_back({rij.columnInt(0), rij.columnText(1), rij.columnText(2), rij.columnInt(3) != 0});
        }));
        return uit;
    });
}

Leeg ZetAanmeldgegevens(Store& opslag, const std::vector<Aanmeldgegevens>& gebruikers) {
    const auto nullAlsLeeg = [](const std::string& s) { return s.empty() ? std::optional<std::string>() : s; };
    // All users change or none do. The rules for empty values repeat those of
    // Lader::ZetAanmeldgegevens, which relies on the load's own transaction; keep both alike.
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        for (const Aanmeldgegevens& a : gebruikers)
            PROBEER(db.run("UPDATE users SET wachtwoord_hash = ?, totp_geheim = ?, totp_aan = ? WHERE id = ?",
                           nullAlsLeeg(a.WachtwoordHash), nullAlsLeeg(a.TotpGeheim), a.TotpAan && !a.TotpGeheim.empty(),
                           a.GebruikerID));
        return Leeg{};
    });
}

}  // namespace orvanta::store
