// Device inventory: chosen directory groups, devices from the directory, and
// the owners of assets.
#include <string>

#include "store/apparaat.h"
#include "store/apparaten.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tijd.h"

namespace orvanta::store {

namespace {

// Reads eight consecutive columns in the order of apparaatKolommen, starting at index eerste.
// ApparatenVanGebruiker passes 0; apparatenPerEigenaar passes 1 because eigenaar_id stands in
// front, so the asset id is then column 1 and the name column 2.
Apparaat leesApparaat(const sqlite::Statement& r, int eerste) {
    return {r.columnInt(eerste),      r.columnText(eerste + 1), r.columnText(eerste + 2), r.columnText(eerste + 3),
            r.columnText(eerste + 4), r.columnText(eerste + 5), r.columnText(eerste + 6), r.columnInt(eerste + 7) == 1};
}

constexpr const char* apparaatKolommen =
    "id, coalesce(naam, ''), coalesce(model, ''), coalesce(os, ''), coalesce(serienummer, ''), "
    "coalesce(entra_id, ''), coalesce(laatste_contact, ''), actief";

}  // namespace

Uitkomst<std::vector<InventarisBron>> InventarisBronnen(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<InventarisBron>> {
        // Switched-off groups are listed too; the caller has to look at Actief.
        auto st = PROBEER(db.query("SELECT id, groep_id, naam, actief FROM inventaris_bronnen ORDER BY naam"));
        std::vector<InventarisBron> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnInt(3) == 1});
        }));
        return lijst;
    });
}

Leeg ZetInventarisBron(Store& opslag, std::string_view groepID, std::string_view naam) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // Choosing a group that is already on file keeps its row and id, takes the new name and
        // switches it on again. This needs a unique groep_id.
        return db.run(
            "INSERT INTO inventaris_bronnen (groep_id, naam) VALUES (?, ?) "
            "ON CONFLICT(groep_id) DO UPDATE SET naam = excluded.naam, actief = 1",
            groepID, naam);
    });
}

Leeg VerwijderInventarisBron(Store& opslag, std::int64_t id) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM inventaris_bronnen WHERE id = ?", id); });
}

// Matches a delivered device to an asset, works out its owner, then updates or inserts. True means
// a new asset was inserted; false covers both an update and a hand-made asset that was left alone.
Uitkomst<bool> BewaarApparaat(Store& opslag, const ApparaatUitEntra& a) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        // 1. The asset on file: by directory id, else by serial number among
        //    imported and directory assets (never hand-made ones). A device found by
        //    its serial number was registered again under a new id: the asset takes
        //    that id, or the run's clean-up would switch it off as gone.
        std::int64_t gevonden = 0;
        std::string bron;
        // Both lookups share this helper, so each query must select id and then bron. Without a
        // row gevonden stays 0, which the later steps read as not found.
        auto zoek = [&](std::string_view sql, std::string_view waarde) {
            auto st = db.queryOne(sql, waarde);
            if (!st) return;
            gevonden = st->columnInt(0);
            bron = st->columnText(1);
        };
        if (!a.EntraID.empty()) zoek("SELECT id, bron FROM assets WHERE entra_id = ? LIMIT 1", a.EntraID);
        // The serial number is tried only when the directory id found nothing, so a match on id
        // wins. Blank serials are skipped, or devices without one would match each other. If only
        // a hand-made asset has the serial, nothing is found and a separate directory asset is
        // inserted.
        if (gevonden == 0 && nietLeeg(a.Serienummer)) {
            zoek(
                "SELECT id, bron FROM assets WHERE lower(serienummer) = lower(?) AND bron IN ('entra','import') "
                "LIMIT 1",
                a.Serienummer);
        }
        // 2. The owner.
        std::optional<std::int64_t> eigenaarID;
        std::string eigenaar;
        // A known address gives the user's id and stored name. An unknown one gives no id, only
        // the delivered name or, when that is empty, the address itself. Without an address both
        // stay empty.
        if (!a.EigenaarMail.empty()) {
            auto st =
                db.queryOne("SELECT id, naam FROM users WHERE lower(email) = lower(?)", adresVorm(a.EigenaarMail));
            if (st) {
                eigenaarID = st->columnInt(0);
                eigenaar = st->columnText(1);
            } else {
                eigenaar = a.EigenaarNaam.empty() ? a.EigenaarMail : a.EigenaarNaam;
            }
        }
        // A blank owner becomes NULL rather than an empty string, because the coalesce in the
        // update below keeps the old value only on NULL.
        std::optional<std::string> eigenaarTekst;
        if (nietLeeg(eigenaar)) eigenaarTekst = eigenaar;

        if (gevonden != 0) {
            // Only a match on directory id can get here with a hand-made asset, since the serial
            // lookup filters those out. Its fields stay as they were entered.
            if (bron == "handmatig") return false;
            // A missing owner or an empty directory id keeps the stored value; the other device
            // fields are overwritten. An imported asset becomes 'entra' here and from then on
            // falls under VerwijderVerdwenenApparaten. Resetting the two verdwenen columns makes
            // counting start over: a device that missed two runs and returns needs the full number
            // of misses again before it can be deleted.
            PROBEER(db.run(
                "UPDATE assets SET naam = ?, serienummer = ?, model = ?, os = ?, actief = ?, laatste_contact = ?, "
                "eigenaar_id = coalesce(?, eigenaar_id), eigenaar = coalesce(?, eigenaar), "
                "entra_id = coalesce(nullif(?, ''), entra_id), bron = 'entra', "
                "verdwenen_keren = 0, verdwenen_sinds = NULL WHERE id = ?",
                a.Naam, a.Serienummer, a.Model, a.OS, a.Actief, a.LaatsteContact, eigenaarID, eigenaarTekst, a.EntraID,
                gevonden));
            return false;
        }
        PROBEER(db.run(
            "INSERT INTO assets (naam, soort, serienummer, model, os, actief, laatste_contact, eigenaar_id, eigenaar, "
            "entra_id, bron) VALUES (?, 'apparaat', ?, ?, ?, ?, ?, ?, ?, ?, 'entra')",
            a.Naam, a.Serienummer, a.Model, a.OS, a.Actief, a.LaatsteContact, eigenaarID, eigenaarTekst, a.EntraID));
        return true;
    });
}

// Handles directory assets missing from a run in three steps: switch off, count the miss, delete.
// Deletion needs both naKeren misses and an absence of at least naDuur. With 3 and 24 hours, a
// device missed three times within one hour stays, switched off, until a later run finds the 24
// hours passed as well.
Uitkomst<VerdwenenApparaten> VerwijderVerdwenenApparaten(Store& opslag, const std::vector<std::string>& entraIDs,
                                                         std::int64_t naKeren, std::chrono::hours naDuur) {
    // A run that delivered nothing never empties the inventory.
    if (entraIDs.empty()) return VerdwenenApparaten{};
    const Moment nu = opslag.NuMoment();
    const std::string nuTekst = TijdTekst(nu);
    // The limit is compared with verdwenen_sinds inside SQL as text, so both must come from
    // TijdTekst and that layout must sort by time.
    const std::string grens = TijdTekst(nu - std::chrono::duration_cast<Moment::duration>(naDuur));
    // The delivered ids go through a temporary table, so a fleet of any size
    // fits (no limit on statement parameters), in one transaction.
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<VerdwenenApparaten> {
        PROBEER(db.exec("CREATE TEMP TABLE IF NOT EXISTS geleverde_apparaten (entra_id TEXT PRIMARY KEY)"));
        // A temporary table lives as long as its connection, so ids of an earlier run could still
        // be in it. One leftover id would make a vanished device look delivered.
        PROBEER(db.exec("DELETE FROM temp.geleverde_apparaten"));
        // OR IGNORE lets the same id occur twice in the delivery, for instance when a device
        // belongs to two chosen groups.
        auto st = PROBEER(db.prepare("INSERT OR IGNORE INTO temp.geleverde_apparaten (entra_id) VALUES (?)"));
        for (const auto& id : entraIDs) {
            st.reset().bind(1, id);
            PROBEER(st.run());
        }
        // Replacing the statement releases the prepared insert before the table is used by the
        // queries below.
        st = sqlite::Statement();
        // The coalesce matters: NULL NOT IN (...) yields NULL, so a directory asset without an id
        // would never match. As an empty string it counts as missing, unless an empty id was
        // delivered.
        constexpr const char* verdwenen =
            "bron = 'entra' AND coalesce(entra_id, '') NOT IN (SELECT entra_id FROM temp.geleverde_apparaten)";
        VerdwenenApparaten uit;
        // Must come before the counter goes up, because it recognises a first miss by
        // verdwenen_keren being 0. Uitgezet thus counts an active device once, at its first miss,
        // and not again on following runs.
        PROBEER(db.run(std::string("UPDATE assets SET actief = 0 WHERE actief = 1 AND verdwenen_keren = 0 AND ") +
                       verdwenen));
        uit.Uitgezet = db.changes();
        // The coalesce keeps the moment of the first miss, so the waiting time runs from there and
        // not from the latest run.
        PROBEER(db.run(std::string("UPDATE assets SET verdwenen_keren = verdwenen_keren + 1, "
                                   "verdwenen_sinds = coalesce(verdwenen_sinds, ?) WHERE ") +
                           verdwenen,
                       nuTekst));
        // Runs after the count, so the current miss is included. With naKeren 1 and naDuur 0 an
        // active device is switched off and deleted in the same run and appears in both totals.
        PROBEER(db.run(
            std::string("DELETE FROM assets WHERE verdwenen_keren >= ? AND verdwenen_sinds <= ? AND ") + verdwenen,
            naKeren, grens));
        // changes() reports on the latest statement only, so it has to be read before the next
        // DELETE.
        uit.Verwijderd = db.changes();
        PROBEER(db.exec("DELETE FROM temp.geleverde_apparaten"));
        return uit;
    });
}

Leeg KoppelApparaat(Store& opslag, std::int64_t assetID, std::int64_t userID) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        std::optional<std::int64_t> eigenaarID;
        std::optional<std::string> eigenaar;
        // Zero or a negative userID unlinks the device: both owner columns become NULL. An unknown
        // user ends in an error before the update, so the present owner stays. A user with a blank
        // name is linked by id with a NULL owner text.
        if (userID > 0) {
            auto st = PROBEER(db.queryOne("SELECT id, naam FROM users WHERE id = ?", userID));
            eigenaarID = st.columnInt(0);
            if (std::string naam = st.columnText(1); nietLeeg(naam)) eigenaar = std::move(naam);
        }
        return db.run("UPDATE assets SET eigenaar_id = ?, eigenaar = ? WHERE id = ?", eigenaarID, eigenaar, assetID);
    });
}

Uitkomst<std::vector<Apparaat>> ApparatenVanGebruiker(Store& opslag, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Apparaat>> {
        std::vector<Apparaat> lijst;
        // Only active devices are listed here, whereas the per-owner maps below also hold
        // switched-off ones.
        auto st = PROBEER(db.query(std::string("SELECT ") + apparaatKolommen +
                                       " FROM assets WHERE eigenaar_id = ? AND actief = 1 ORDER BY naam",
                                   userID));
        PROBEER(st.each([&](const sqlite::Statement& r) { lijst.push_back(leesApparaat(r, 0)); }));
        return lijst;
    });
}

namespace {

// Owned devices by owner id, each list by name; `waar` narrows the owners further.
Uitkomst<std::map<std::int64_t, std::vector<Apparaat>>> apparatenPerEigenaar(Store& opslag, const std::string& waar,
                                                                             const std::vector<int64_t>& waarden) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::map<std::int64_t, std::vector<Apparaat>>> {
        // The extra condition is pasted directly behind IS NOT NULL, so it must start with " AND"
        // and hold exactly one placeholder per entry in waarden. Only fixed SQL text may go in;
        // the ids are bound below.
        auto st = PROBEER(db.query(std::string("SELECT eigenaar_id, ") + apparaatKolommen +
                                   " FROM assets WHERE eigenaar_id IS NOT NULL" + waar + " ORDER BY naam"));
        // SQL parameters count from 1, the vector from 0.
        for (std::size_t i = 0; i < waarden.size(); ++i) st.bind(static_cast<int>(i + 1), waarden[i]);
        std::map<std::int64_t, std::vector<Apparaat>> perEigenaar;
        // Rows arrive sorted by name over all owners, so appending leaves each owner's list sorted
        // too. An owner without devices gets no entry in the map.
        PROBEER(
            st.each([&](const sqlite::Statement& r) { perEigenaar[r.columnInt(0)].push_back(leesApparaat(r, 1)); }));
        return perEigenaar;
    });
}

}  // namespace

Uitkomst<std::map<std::int64_t, std::vector<Apparaat>>> ApparatenPerGebruiker(Store& opslag) {
    return apparatenPerEigenaar(opslag, "", {});
}

Uitkomst<std::map<std::int64_t, std::vector<Apparaat>>> ApparatenVan(Store& opslag,
                                                                     const std::vector<int64_t>& eigenaars) {
    // With no owners asked for, the answer is an empty map without a query.
    if (eigenaars.empty()) return std::map<std::int64_t, std::vector<Apparaat>>{};
    std::string waar = " AND eigenaar_id IN (";
    // Builds one placeholder per owner: three ids give "?, ?, ?". Very long lists can run into
    // SQLite's limit on parameters per statement.
    for (std::size_t i = 0; i < eigenaars.size(); ++i) waar += i ? ", ?" : "?";
    return apparatenPerEigenaar(opslag, waar + ")", eigenaars);
}

Uitkomst<std::vector<Apparaat>> AssetsVanTicket(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Apparaat>> {
        std::vector<Apparaat> lijst;
        // Switched-off assets stay in the list, so a ticket keeps showing a device that has left
        // the directory for as long as its row exists.
        auto st = PROBEER(db.query(
            "SELECT a.id, coalesce(a.naam, ''), coalesce(a.model, ''), coalesce(a.os, ''), "
            "coalesce(a.serienummer, ''), coalesce(a.entra_id, ''), coalesce(a.laatste_contact, ''), a.actief "
            "FROM ticket_assets ta JOIN assets a ON a.id = ta.asset_id WHERE ta.ticket_id = ? ORDER BY a.naam, a.id",
            ticketID));
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnText(6), r.columnInt(7) == 1});
        }));
        return lijst;
    });
}

Uitkomst<std::vector<InventarisRij>> LijstInventaris(Store& opslag, std::string_view zoek) {
    // A search text of only spaces becomes empty and then lists everything, up to the maximum.
    const std::string z = trimSpatie(zoek);
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<InventarisRij>> {
        std::string sql =
            "SELECT a.id, a.naam, coalesce(a.soort, ''), coalesce(a.serienummer, ''), coalesce(l.naam, ''), "
            "coalesce(a.garantie_tot, ''), coalesce(a.eigenaar, ''), coalesce(a.model, ''), coalesce(a.os, ''), "
            "coalesce(a.entra_id, ''), coalesce(a.laatste_contact, ''), a.actief, coalesce(a.bron, 'handmatig'), "
            "coalesce(u.naam, ''), coalesce(a.eigenaar_id, 0), coalesce(u.email, '') "
            "FROM assets a LEFT JOIN locations l ON l.id = a.locatie_id LEFT JOIN users u ON u.id = a.eigenaar_id";
        // The search text is a bound value: whatever it holds is never read as SQL.
        if (!z.empty()) sql += " WHERE a.naam LIKE ?1 OR a.serienummer LIKE ?1";
        // The limit applies after sorting, so with too many matches the names at the end of the
        // alphabet fall away. The id makes the order fixed for equal names.
        sql += " ORDER BY a.naam, a.id LIMIT " + std::to_string(kInventarisMax);
        auto st = PROBEER(db.prepare(sql));
        // Binds under the same condition that added the WHERE clause, since without it there is no
        // ?1. "lap" becomes "%lap%" and matches anywhere in name or serial number. A % or _ typed
        // by the user still works as a LIKE wildcard.
        if (!z.empty()) st.bind(1, "%" + z + "%");
        std::vector<InventarisRij> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            // Sixteen values fill InventarisRij by position, so a new column must be added at the
            // same place in the SELECT, here and in the struct.
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnText(6), r.columnText(7), r.columnText(8), r.columnText(9),
                             r.columnText(10), r.columnInt(11) == 1, r.columnText(12), r.columnText(13),
                             r.columnInt(14), r.columnText(15)});
        }));
        return lijst;
    });
}

Uitkomst<int64_t> MaakAsset(Store& opslag, const NieuwAsset& a) {
    std::optional<int64_t> locatie;
    // Zero or less means no location and is stored as NULL, which the LEFT JOIN in LijstInventaris
    // shows as an empty name.
    if (a.LocatieID > 0) locatie = a.LocatieID;
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // The source column is not set here, so the table's default applies; LijstInventaris shows
        // a NULL there as 'handmatig'.
        PROBEER(
            db.run("INSERT INTO assets (naam, soort, serienummer, locatie_id, aankoop_op, garantie_tot, eigenaar, "
                   "notities) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   a.Naam, a.Soort, a.Serienummer, locatie, a.Aankoop, a.Garantie, a.Eigenaar, a.Notities));
        return db.lastInsertId();
    });
}

Uitkomst<bool> KoppelAssetAanTicket(Store& opslag, int64_t ticketID, int64_t assetID) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        PROBEER(db.run("INSERT OR IGNORE INTO ticket_assets (ticket_id, asset_id) VALUES (?, ?)", ticketID, assetID));
        // An existing link is ignored by the insert and changes no row, so the answer is false;
        // true means the link is new.
        return db.changes() > 0;
    });
}

}  // namespace orvanta::store
