// Users and their global roles.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "crypto/crypto.h"

#include "store/gebruiker.h"
#include "store/gebruikers.h"
#include "store/gebruikers_intern.h"
#include "store/schrijven_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tickets.h"
#include "store/ticketvolg.h"
#include "store/tijd.h"
#include "text/text.h"

namespace orvanta::store {

// The thirteen values every reader of a whole user selects, in this order.
const char* const GebruikerKolommen =
    "u.id, u.naam, u.email, u.rol, "
    "coalesce((SELECT group_concat(r.rol, ',') FROM user_rollen r WHERE r.user_id = u.id), ''), "
    "u.actief, coalesce(u.vervalt_op, ''), coalesce(u.login_wijze, ''), coalesce(u.foto, ''), "
    "coalesce(u.foto_mime, ''), coalesce(u.totp_aan, 0), coalesce(u.tfa_verplicht, 1), coalesce(u.uitgesloten, 0)";

// Reads the thirteen columns of `GebruikerKolommen` by position, starting at `eerste`, so a query
// may select other columns in front. A column added, dropped or moved there must change here too,
// or every later field gets its neighbour's value. The yes-or-no columns count as yes for exactly
// 1.
Gebruiker scanGebruiker(const sqlite::Statement& st, int eerste) {
    Gebruiker g;
    g.ID = st.columnInt(eerste);
    g.Naam = st.columnText(eerste + 1);
    g.Email = st.columnText(eerste + 2);
    g.Rol = st.columnText(eerste + 3);
    g.Rollen = st.columnText(eerste + 4);
    g.Actief = st.columnInt(eerste + 5) == 1;
    g.Verloopt = st.columnText(eerste + 6);
    g.LoginWijze = st.columnText(eerste + 7);
    g.Foto = st.columnText(eerste + 8);
    g.FotoMime = st.columnText(eerste + 9);
    g.TotpAan = st.columnInt(eerste + 10) == 1;
    g.TfaVerplicht = st.columnInt(eerste + 11) == 1;
    g.Uitgesloten = st.columnInt(eerste + 12) == 1;
    return g;
}

// Anything but the three base roles becomes agent instead of an error: an empty word, but also
// "manager", which is an extra role, and "Melder", because case counts.
std::string rolVanFormulier(std::string_view rol) {
    if (rol == RolBeheerder || rol == RolAgent || rol == RolMelder) return std::string(rol);
    return std::string(RolAgent);
}

// Turns the error for a broken uniqueness rule into one that names the address and keeps its kind,
// so callers can still test for it. Other errors pass through unchanged.
Fout dubbelAdres(Fout f, const std::string& adres) {
    if (f.is(FoutSoort::bestaatAl)) return Fout("het adres " + adres + " is al in gebruik", FoutSoort::bestaatAl);
    return f;
}

namespace {

// Ends in a space, so that a condition or an order can be appended directly. The roles come from a
// subquery and not from a join, which keeps a user with three roles one row.
const std::string kGebruikerSelect = std::string("SELECT ") + GebruikerKolommen + " FROM users u ";

// Takes complete SQL and binds nothing, so it serves fixed texts; a query with values must bind
// them itself, as `MeldersOpPagina` does.
Uitkomst<std::vector<Gebruiker>> gebruikersLijst(sqlite::Database& db, const std::string& sql) {
    auto st = PROBEER(db.query(sql));
    std::vector<Gebruiker> lijst;
    PROBEER(st.each([&](const sqlite::Statement& rij) { lijst.push_back(scanGebruiker(rij)); }));
    return lijst;
}

}  // namespace

Uitkomst<store::Gebruiker> HaalGebruiker(Store& opslag, std::int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<store::Gebruiker> {
        auto st = PROBEER(db.queryOne(kGebruikerSelect + "WHERE u.id = ?", id));
        return scanGebruiker(st);
    });
}

Uitkomst<store::Gebruiker> GebruikerVoorEmail(Store& opslag, std::string_view email) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<store::Gebruiker> {
        // Both sides are lowered, so a row that was stored with capitals is found as well.
        auto st = PROBEER(db.queryOne(kGebruikerSelect + "WHERE lower(u.email) = lower(?)", adresVorm(email)));
        return scanGebruiker(st);
    });
}

Uitkomst<store::Gebruiker> GebruikerVoorNaam(Store& opslag, std::string_view naam) {
    std::string schoon = trimSpatie(naam);
    // Without this an empty search would match a user whose name is empty.
    if (schoon.empty()) return fout("geen gebruiker met een lege naam", FoutSoort::geenRijen);
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<store::Gebruiker> {
        // Names need not be unique; the lowest id wins, which gives the same user on every call.
        auto st =
            PROBEER(db.queryOne(kGebruikerSelect + "WHERE lower(u.naam) = lower(?) ORDER BY u.id LIMIT 1", schoon));
        return scanGebruiker(st);
    });
}

Uitkomst<std::string> EntraIDVan(Store& opslag, std::int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) {
        // A user without a directory id gives an empty string, the same as one whose id is stored
        // empty.
        return db.queryText("SELECT coalesce(entra_id, '') FROM users WHERE id = ?", id);
    });
}

Uitkomst<std::string> TaalVan(Store& opslag, std::int64_t id) {
    return opslag.Lees(
        [&](sqlite::Database& db) { return db.queryText("SELECT coalesce(taal, '') FROM users WHERE id = ?", id); });
}

Uitkomst<std::vector<store::Gebruiker>> LijstGebruikers(Store& opslag) {
    return opslag.Lees(
        [&](sqlite::Database& db) { return gebruikersLijst(db, kGebruikerSelect + "ORDER BY u.rol, u.naam"); });
}

// Goes by the base role: an extra agent role in `user_rollen` does not bring a caller into this
// list, though it does into that of `LijstStaf`. Inactive users are left out.
Uitkomst<std::vector<store::Gebruiker>> LijstAgents(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return gebruikersLijst(
            db, kGebruikerSelect + "WHERE u.actief = 1 AND u.rol IN ('beheerder','agent') ORDER BY u.naam");
    });
}

Uitkomst<std::vector<store::Gebruiker>> LijstStaf(Store& opslag) {
    // Each part through an index (users by role, the extra roles by role), so that the
    // callers are never read: "not melder" as the two ranges beside it.
    return opslag.Lees([&](sqlite::Database& db) {
        // 'agent' and 'beheerder' sort before 'melder' and 'servicemanager' after it, so the two
        // ranges together mean any other role. UNION ALL may give an id twice, which does no harm
        // inside IN. Inactive staff are included.
        return gebruikersLijst(db,
                               kGebruikerSelect +
                                   "WHERE u.id IN (SELECT id FROM users WHERE rol < 'melder' UNION ALL "
                                   "SELECT id FROM users WHERE rol > 'melder' UNION ALL "
                                   "SELECT user_id FROM user_rollen WHERE rol IN ('agent','manager','servicemanager')) "
                                   "ORDER BY u.rol, u.naam");
    });
}

namespace {

// A search of three characters or more within the Latin letters (with their accents) is
// answered from the index of user searches, whose folding of case matches the lowering
// there; other searches read every caller. Both keep the lowered containment test itself,
// so the two give the same callers.
bool zoekViaIndex(std::string_view zoek) {
    // Counts characters, not bytes: "één" is three, though it takes five bytes in UTF-8. "ja" is
    // too short and "Иван" lies beyond the bound, so both take the slower way.
    const std::u32string tekens = text::CodePoints(zoek);
    return tekens.size() >= 3 && std::ranges::all_of(tekens, [](char32_t c) { return c < 0x370; });
}

// The search as one phrase of the index: every character stands for itself.
std::string indexZin(std::string_view zoek) {
    std::string zin = "\"";
    // A quote inside the phrase is doubled, or it would end the phrase and the rest would be read
    // as search syntax: a"b becomes "a""b".
    for (char c : zoek) zin += c == '"' ? std::string("\"\"") : std::string(1, c);
    return zin + "\"";
}

// Binds the values from position `k` on; gives the last position bound.
int bindAlle(sqlite::Statement& st, const std::vector<std::string>& waarden, int k = 0) {
    // Positions in a statement start at 1, hence the increment before each bind. The returned
    // position lets the caller go on binding where this stopped.
    for (const std::string& w : waarden) st.bind(++k, w);
    return k;
}

}  // namespace

// Builds the condition text together with the values for its question marks, in the same order.
// `telMelders` and `MeldersOpPagina` both use the result, so the count and the rows follow one
// filter. A status that is none of the four words adds no condition.
MelderVoorwaarden melderVoorwaarden(const MelderZoek& zoek) {
    // The role test must stay in front: the unary plus that is set before the text further down
    // applies to whatever comes first.
    MelderVoorwaarden v{"u.rol = 'melder'", {}};
    if (zoek.status == "actief") v.waar += " AND u.actief = 1";
    // The coalesce takes in rows whose `actief` is NULL; a bare comparison with NULL would drop
    // them from both lists.
    if (zoek.status == "uitgezet") v.waar += " AND coalesce(u.actief, 0) <> 1";
    if (zoek.status == "handmatig") v.waar += " AND coalesce(u.uitgesloten, 0) = 1";
    if (zoek.status == "zonder_tickets") v.waar += " AND " + MelderZonderTickets;
    if (zoek.zoek.empty()) return v;
    if (zoekViaIndex(zoek.zoek)) {
        // The unary plus keeps the planner off the index of users by role, which would
        // read every caller; the few the search index gives are then sorted.
        v.waar = "+" + v.waar + " AND u.id IN (SELECT rowid FROM users_zoek WHERE users_zoek MATCH ?)";
        // Added before the value of the containment test, because its question mark also comes
        // first in the text.
        v.waarden.push_back(indexZin(zoek.zoek));
    }
    // Name and address are searched as one string with a space between, so a search may run from
    // the end of the name into the address.
    v.waar += " AND bevat_klein(coalesce(u.naam, '') || ' ' || coalesce(u.email, ''), ?)";
    v.waarden.push_back(zoek.zoek);
    return v;
}

namespace {

// The number of callers the filter keeps, kept while the ticket version stands (a write of
// a user or a ticket moves it): a page then costs the rows it shows, not a count of all.
// `versie` is taken before the read began.
Uitkomst<int64_t> telMelders(Store& opslag, sqlite::Database& db, const MelderVoorwaarden& v, uint64_t versie) {
    // The length in front of each value keeps different lists apart: the single value "a|1:b"
    // gives "|5:a|1:b", while the two values "a" and "b" give "|1:a|1:b".
    std::string sleutel = v.waar;
    for (const std::string& w : v.waarden) sleutel += "|" + std::to_string(w.size()) + ":" + w;
    auto& bewaard = opslag.ticketVolg().melderTellingen;
    if (auto n = bewaard.kijk(versie, sleutel)) return *n;
    auto telling = PROBEER(db.query("SELECT count(*) FROM users u WHERE " + v.waar));
    bindAlle(telling, v.waarden);
    int64_t n = 0;
    // An aggregate without GROUP BY gives exactly one row, so `n` is set once.
    PROBEER(telling.each([&](const sqlite::Statement& rij) { n = rij.columnInt(0); }));
    bewaard.bewaar(versie, sleutel, n);
    return n;
}

// How a page of callers is read: `aantal` rows from `overslaan` on, forward or backward
// in list order, after or before the key of a row a neighbouring page showed.
struct MelderLezing {
    bool achteruit = false;
    std::optional<MelderSleutel> sleutel;
    int64_t overslaan = 0;
    int64_t aantal = 0;
};

// A neighbouring page starts at the key of the row beside it; a page by number is read
// from the nearer end of the list, so that the last page costs what the first does.
MelderLezing melderLezing(const MelderPlek& plek, int64_t pagina, int64_t gevonden, int64_t perPagina) {
    // The keys belong to the page that was asked for. If that number was clamped because the list
    // has become shorter, they are ignored and the page is read by number.
    const bool zelfdePagina = plek.pagina == pagina;
    if (zelfdePagina && plek.na) return {false, plek.na, 0, perPagina};
    if (zelfdePagina && plek.voor) return {true, plek.voor, 0, perPagina};
    const int64_t begin = (pagina - 1) * perPagina;
    // The last page may be short, so its end is cut off at the number found.
    const int64_t eind = std::min(gevonden, begin + perPagina);
    // Compares the rows before the page with those after it. With 95 callers at 20 a page, page 2
    // skips 20 from the front, as 55 follow it. Page 3 has 40 before and 35 after, so it is read
    // backward past 35.
    if (begin <= gevonden - eind) return {false, std::nullopt, begin, perPagina};
    // Backward the exact size is needed. The last of those five pages holds 80 to 95, so 15 rows;
    // asking for 20 would bring in five of the page before.
    return {true, std::nullopt, gevonden - eind, eind - begin};
}

}  // namespace

// Gives one page of callers with the total and the number of pages. The count comes first, because
// the page number is clamped with it and the reading direction depends on it.
Uitkomst<MelderPagina> MeldersOpPagina(Store& opslag, const MelderZoek& zoek, const MelderPlek& plek,
                                       int64_t perPagina) {
    const MelderVoorwaarden v = melderVoorwaarden(zoek);
    // Keeps the division for the number of pages from dividing by zero.
    perPagina = std::max<int64_t>(perPagina, 1);
    // Taken before the read starts. A write in between then leaves the count under a version
    // already passed, where a later request does not look; taken afterwards, an old count could be
    // kept under the new version.
    const uint64_t versie = TicketVersie(opslag);
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<MelderPagina> {
        MelderPagina pagina;
        pagina.gevonden = PROBEER(telMelders(opslag, db, v, versie));
        // Rounds up: 95 callers at 20 a page give (95 + 19) / 20 = 5. An empty list still has one
        // page.
        pagina.paginas = std::max<int64_t>(1, (pagina.gevonden + perPagina - 1) / perPagina);
        pagina.pagina = std::clamp<int64_t>(plek.pagina, 1, pagina.paginas);

        // By name through the index of users by role and name; the id orders equal names
        // the same way on every page. The page's ids first: the callers it passes over
        // are then passed over in that index alone, not read whole.
        const MelderLezing lees = melderLezing(plek, pagina.pagina, pagina.gevonden, perPagina);
        std::string waar = v.waar;
        // Continues after the key in the order of name and id. After the key Jansen with id 7 come
        // a Jansen with id 8 and all later names, but not 7 itself. The first comparison adds
        // nothing to the outcome, but gives the index on names a single bound to start from.
        if (lees.sleutel)
            waar += lees.achteruit ? " AND u.naam <= ? AND (u.naam < ? OR u.id < ?)"
                                   : " AND u.naam >= ? AND (u.naam > ? OR u.id > ?)";
        const char* richting = lees.achteruit ? " DESC" : "";
        // A backward read picks its ids in reverse; the outer ORDER BY puts the page back into
        // list order.
        auto st = PROBEER(db.query(kGebruikerSelect + "WHERE u.id IN (SELECT u.id FROM users u WHERE " + waar +
                                   " ORDER BY u.naam" + richting + ", u.id" + richting +
                                   " LIMIT ? OFFSET ?) ORDER BY u.naam, u.id"));
        // Values go in the order of the question marks: the filter, the key with its name twice,
        // then limit and offset. Moving a part of the SQL means moving its binds as well.
        int k = bindAlle(st, v.waarden);
        if (lees.sleutel) {
            st.bind(++k, lees.sleutel->naam);
            st.bind(++k, lees.sleutel->naam);
            st.bind(++k, lees.sleutel->id);
        }
        st.bind(++k, lees.aantal);
        st.bind(++k, lees.overslaan);
        PROBEER(st.each([&](const sqlite::Statement& rij) { pagina.melders.push_back(scanGebruiker(rij)); }));
        return pagina;
    });
}

// Counts inactive administrators too, unlike `TelBeheerders`; both look at the base role alone.
Uitkomst<bool> BestaatBeheerder(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        return PROBEER(db.queryInt("SELECT count(*) FROM users WHERE rol = 'beheerder'")) > 0;
    });
}

Uitkomst<std::int64_t> TelGebruikers(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM users"); });
}

Uitkomst<std::int64_t> TelBeheerders(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return db.queryInt("SELECT count(*) FROM users WHERE rol = 'beheerder' AND actief = 1");
    });
}

Uitkomst<std::int64_t> TelOperationeel(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        // EXISTS counts a user once, however many of these roles he holds. An administrator counts
        // only if he also has one of them.
        return db.queryInt(
            "SELECT count(*) FROM users u WHERE u.actief = 1 AND (u.rol IN ('agent','manager','servicemanager') "
            "OR EXISTS (SELECT 1 FROM user_rollen r WHERE r.user_id = u.id "
            "AND r.rol IN ('agent','manager','servicemanager')))");
    });
}

// Makes an active-mail user with his base role, and returns the new id. Name and address are
// cleaned and tested first, so bad input ends before the database is touched.
Uitkomst<std::int64_t> MaakGebruiker(Store& opslag, std::string_view naam, std::string_view email, std::string_view rol,
                                     std::string_view wachtwoord) {
    std::string schoonNaam = trimSpatie(naam);
    std::string adres = adresVorm(email);
    if (schoonNaam.empty() || adres.empty()) return fout("naam en e-mailadres zijn verplicht", FoutSoort::ongeldig);
    std::string rolWoord = rolVanFormulier(rol);
    std::optional<std::string> hash;
    // An empty password means an account without a hash. Hashing with bcrypt is slow by design, so
    // it is done before the transaction and does not hold up other writers.
    if (!wachtwoord.empty()) {
        if (wachtwoord.size() < 8) return fout("het wachtwoord moet minstens 8 tekens hebben", FoutSoort::ongeldig);
        hash = PROBEER(crypto::BcryptHash(wachtwoord));
    }
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<std::int64_t> {
        auto gedaan =
            db.run("INSERT INTO users (naam, email, rol, melding_mail, wachtwoord_hash) VALUES (?, ?, ?, 1, ?)",
                   schoonNaam, adres, rolWoord, hash);
        if (!gedaan) return std::unexpected(dubbelAdres(std::move(gedaan).error(), adres));
        std::int64_t id = db.lastInsertId();
        // The base role is also kept as a row in `user_rollen`, in the same transaction, so that
        // `Rollen` includes it.
        PROBEER(db.run("INSERT OR IGNORE INTO user_rollen (user_id, rol) VALUES (?, ?)", id, rolWoord));
        return id;
    });
}

// Works on the connection it is given, so that it can be part of a caller's transaction. Tickets
// that already have a caller are left alone.
Leeg koppelTickets(sqlite::Database& db, std::int64_t id, std::string_view email) {
    std::string adres = adresVorm(email);
    // An empty address would otherwise claim every ticket that has an empty address and no caller.
    if (id <= 0 || adres.empty()) return {};
    return db.run("UPDATE tickets SET melder_id = ? WHERE melder_id IS NULL AND lower(melder_email) = lower(?)", id,
                  adres);
}

// The version for use on its own: it makes its own write, and a failure is logged and not reported
// to the caller.
void koppelTickets(Store& opslag, std::int64_t id, std::string_view email) {
    LogBijFout(opslag.Schrijf([&](sqlite::Database& db) { return store::koppelTickets(db, id, email); }),
               "tickets aan melder " + std::to_string(id) + " koppelen");
}

// Returns the user with this address whatever his role, so the id may be that of an agent. An
// empty address is no error but gives 0, which `RaakAan` and `koppelTickets` accept and ignore.
Uitkomst<std::int64_t> ZoekOfMaakMelder(Store& opslag, std::string_view naam, std::string_view email) {
    PROBEER(geldigeTeksten({naam, email}));
    std::string adres = adresVorm(email);
    if (adres.empty()) return 0;
    // Look-up and insert under one hold of the write connection: two intakes
    // for the same new address make one caller.
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<std::int64_t> {
        auto bestaand = db.queryInt("SELECT id FROM users WHERE lower(email) = lower(?)", adres);
        if (bestaand) return *bestaand;
        std::string melderNaam = nietLeeg(naam) ? std::string(naam) : adres.substr(0, adres.find('@'));
        PROBEER(db.run("INSERT INTO users (naam, email, rol) VALUES (?, ?, 'melder')", melderNaam, adres));
        std::int64_t id = db.lastInsertId();
        PROBEER(db.run("INSERT OR IGNORE INTO user_rollen (user_id, rol) VALUES (?, 'melder')", id));
        // Tickets that came in earlier from this address get their caller in the same transaction,
        // so the new user does not become visible without them.
        PROBEER(store::koppelTickets(db, id, adres));
        return id;
    });
}

void RaakAan(Store& opslag, std::int64_t id) {
    if (id <= 0) return;
    std::string nu = opslag.Nu();
    LogBijFout(opslag.Schrijf([&](sqlite::Database& db) {
        // The role is part of the condition, so for staff the call changes nothing and needs no
        // look-up first.
        return db.run("UPDATE users SET laatst_contact = ? WHERE id = ? AND rol = 'melder'", nu, id);
    }),
               "laatste contact van melder " + std::to_string(id) + " bijwerken");
}

// Changes the flag alone: `uitgezet_op` and `uitgezet_door`, by which the import and the clean-up
// judge a user who is off, stay as they were.
Leeg ZetActief(Store& opslag, std::int64_t id, bool actief) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET actief = ? WHERE id = ?", actief, id); });
}

// Turns a caller into an agent, in the base role and in the role rows together. The melder row
// goes, or `HeeftRol` would still find that role; other extra roles stay.
Leeg MaakAgent(Store& opslag, std::int64_t id) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("UPDATE users SET rol = 'agent' WHERE id = ? AND rol = 'melder'", id));
        // Must directly follow the UPDATE, as it tells about the latest statement. Zero means an
        // unknown id or a user who is no caller, and then the role rows are left alone.
        if (db.changes() == 0) return {};
        PROBEER(db.run("DELETE FROM user_rollen WHERE user_id = ? AND rol = 'melder'", id));
        return db.run("INSERT OR IGNORE INTO user_rollen (user_id, rol) VALUES (?, 'agent')", id);
    });
}

// Adds a role row beside the base role, and may be repeated without effect. The word is stored as
// given, so the caller answers for its spelling.
Leeg voegRolToe(Store& opslag, std::int64_t id, std::string_view rol) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("INSERT OR IGNORE INTO user_rollen (user_id, rol) VALUES (?, ?)", id, rol);
    });
}

// Replaces the extra roles of a user and keeps his base role. For base role agent and the list "
// manager ", "beheerder" the result is agent and manager.
Leeg ZetRollen(Store& opslag, std::int64_t id, const std::vector<std::string>& rollen) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // For an unknown user this ends the transaction with an error before anything is deleted.
        std::string basis = PROBEER(db.queryText("SELECT rol FROM users WHERE id = ?", id));
        PROBEER(db.run("DELETE FROM user_rollen WHERE user_id = ? AND rol <> ?", id, basis));
        for (const auto& woord : rollen) {
            std::string extra = trimSpatie(woord);
            // Only these two can be given here; other words are passed over without an error, so a
            // form cannot make someone administrator this way.
            if (extra != RolAgent && extra != RolManager) continue;
            PROBEER(db.run("INSERT OR IGNORE INTO user_rollen (user_id, rol) VALUES (?, ?)", id, extra));
        }
        return {};
    });
}

Leeg WijzigGebruiker(Store& opslag, std::int64_t id, std::string_view naam, std::string_view email,
                     std::string_view rol, std::string_view verloopt) {
    std::string schoonNaam = trimSpatie(naam);
    std::string adres = adresVorm(email);
    if (schoonNaam.empty() || adres.empty()) return fout("naam en e-mailadres zijn verplicht", FoutSoort::ongeldig);
    std::string rolWoord = rolVanFormulier(rol);
    std::optional<std::string> vervalt;
    // A blank expiry is stored as NULL, which removes an earlier one. Other text is stored
    // unchecked, and `KanAanmelden` treats what it cannot read as expired.
    if (nietLeeg(verloopt)) vervalt = std::string(verloopt);
    // The role row and the base role change together or not at all.
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        auto gedaan = db.run("UPDATE users SET naam = ?, email = ?, rol = ?, vervalt_op = ? WHERE id = ?", schoonNaam,
                             adres, rolWoord, vervalt, id);
        if (!gedaan) return std::unexpected(dubbelAdres(std::move(gedaan).error(), adres));
        // Clears the other base words only. An agent with the rows agent and manager who becomes
        // beheerder keeps manager and loses agent.
        PROBEER(
            db.run("DELETE FROM user_rollen WHERE user_id = ? AND rol IN ('melder','agent','beheerder') AND rol <> ?",
                   id, rolWoord));
        return db.run("INSERT OR IGNORE INTO user_rollen (user_id, rol) VALUES (?, ?)", id, rolWoord);
    });
}

// Leaves role and expiry out of reach, unlike `WijzigGebruiker`, and with them the role rows; a
// single statement is enough.
Leeg WijzigProfiel(Store& opslag, std::int64_t id, std::string_view naam, std::string_view email) {
    std::string schoonNaam = trimSpatie(naam);
    std::string adres = adresVorm(email);
    if (schoonNaam.empty() || adres.empty()) return fout("naam en e-mailadres zijn verplicht", FoutSoort::ongeldig);
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        auto gedaan = db.run("UPDATE users SET naam = ?, email = ? WHERE id = ?", schoonNaam, adres, id);
        if (!gedaan) return std::unexpected(dubbelAdres(std::move(gedaan).error(), adres));
        return {};
    });
}

Leeg VerwijderGebruiker(Store& opslag, std::int64_t id) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // An unknown id counts as done, so deleting twice succeeds. Any other failure is passed
        // on.
        auto rol = db.queryText("SELECT rol FROM users WHERE id = ?", id);
        if (!rol) {
            if (rol.error().is(FoutSoort::geenRijen)) return {};
            return std::unexpected(std::move(rol).error());
        }
        // The last active administrator is never deleted: a desk without one
        // cannot be managed any more. Count and delete share the transaction.
        if (*rol == RolBeheerder) {
            auto aantal = PROBEER(db.queryInt("SELECT count(*) FROM users WHERE rol = 'beheerder' AND actief = 1"));
            // With two active administrators the first deletion passes; the next one finds a count
            // of 1 and is refused.
            if (aantal < 2) return fout("dit is de laatste beheerder", FoutSoort::geweigerd);
        }
        // Device owners are a plain number without a reference; a later user who
        // gets the same id must not inherit these devices.
        PROBEER(db.run("UPDATE assets SET eigenaar_id = NULL WHERE eigenaar_id = ?", id));
        return db.run("DELETE FROM users WHERE id = ?", id);
    });
}

Leeg ZetFoto(Store& opslag, std::int64_t id, std::string_view pad, std::string_view mime) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // The source 'eigen' keeps the user out of `FotoKandidaten`, so the directory's photo does
        // not replace his own choice.
        return db.run("UPDATE users SET foto = ?, foto_mime = ?, foto_bron = 'eigen' WHERE id = ?", pad, mime, id);
    });
}

Leeg VerwijderFoto(Store& opslag, std::int64_t id) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // Remembers the removal as 'weg' instead of clearing the source, or the next round of
        // candidates would bring the directory photo back. The image file itself is not touched
        // here.
        return db.run("UPDATE users SET foto = NULL, foto_mime = NULL, foto_bron = 'weg' WHERE id = ?", id);
    });
}

// Gives at most `maximum` active users with a directory id whose last attempt lies before
// `moment`. Those never tried come first, then the longest waiting, as IS NOT NULL sorts 0 before
// 1.
Uitkomst<std::vector<FotoKandidaat>> FotoKandidaten(Store& opslag, Moment moment, int maximum) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<FotoKandidaat>> {
        std::vector<FotoKandidaat> lijst;
        auto st =
            PROBEER(db.query("SELECT id, entra_id FROM users WHERE coalesce(entra_id, '') <> '' AND actief = 1 "
                             "AND coalesce(foto_bron, '') NOT IN ('eigen','weg') AND (foto_op IS NULL OR foto_op < ?) "
                             "ORDER BY foto_op IS NOT NULL, foto_op LIMIT ?",
                             TijdTekst(moment), maximum));
        PROBEER(st.each([&](const sqlite::Statement& rij) { lijst.push_back({rij.columnInt(0), rij.columnText(1)}); }));
        return lijst;
    });
}

// Notes the attempt without changing the photo. Otherwise a user whose photo keeps failing would
// stay at the front of `FotoKandidaten` and take up a place in every round.
void ZetFotoGeprobeerd(Store& opslag, std::int64_t id) {
    std::string nu = opslag.Nu();
    LogBijFout(opslag.Schrijf(
                   [&](sqlite::Database& db) { return db.run("UPDATE users SET foto_op = ? WHERE id = ?", nu, id); }),
               "fotopoging van gebruiker " + std::to_string(id) + " bewaren");
}

void ZetFotoUitEntra(Store& opslag, std::int64_t id, std::string_view pad, std::string_view mime) {
    std::string nu = opslag.Nu();
    auto geschreven = opslag.Schrijf([&](sqlite::Database& db) {
        // Both branches set `foto_op`, so an answer without a photo counts as an attempt too.
        if (!pad.empty()) {
            return db.run("UPDATE users SET foto = ?, foto_mime = ?, foto_bron = 'entra', foto_op = ? WHERE id = ?",
                          pad, mime, nu, id);
        }
        // The directory has no photo (any more): clear only a photo it brought.
        return db.run(
            "UPDATE users SET foto_op = ?, "
            "foto = CASE WHEN foto_bron = 'entra' THEN NULL ELSE foto END, "
            "foto_mime = CASE WHEN foto_bron = 'entra' THEN NULL ELSE foto_mime END WHERE id = ?",
            nu, id);
    });
    LogBijFout(geschreven, "foto van gebruiker " + std::to_string(id) + " uit de directory bewaren");
}

Leeg ZetTaal(Store& opslag, std::int64_t id, std::string_view taal) {
    std::optional<std::string> waarde;
    // An empty choice is stored as NULL, which `TaalVan` gives back as an empty string.
    if (!taal.empty()) waarde = std::string(taal);
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET taal = ? WHERE id = ?", waarde, id); });
}

// Makes a caller without a password and marks him `uitgesloten`, which keeps the clean-up from
// switching him off for being idle. A failure to create him is returned; a failure to mark him is
// only logged.
Uitkomst<int64_t> MaakMelderMetHand(Store& opslag, std::string_view naam, std::string_view email) {
    const int64_t id = PROBEER(MaakGebruiker(opslag, naam, email, RolMelder, ""));
    // The account exists either way; without the mark it is merely open to the usual clean-up.
    LogBijFout(opslag.Schrijf(
                   [&](sqlite::Database& db) { return db.run("UPDATE users SET uitgesloten = 1 WHERE id = ?", id); }),
               "melder " + std::to_string(id) + " markeren");
    return id;
}

// Sets or clears the mark for one user. It changes neither role nor `actief`, so a user who is off
// stays off.
Leeg ZetUitgesloten(Store& opslag, int64_t userID, bool uitgesloten) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE users SET uitgesloten = ? WHERE id = ?", uitgesloten ? 1 : 0, userID);
    });
}

}  // namespace orvanta::store
