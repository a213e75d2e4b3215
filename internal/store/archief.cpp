// The archive: moving closed tickets out of the live tables, purging them, and putting one back.
#include "store/archief.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "net/outside.h"
#include "store/bijlagen.h"
#include "store/event.h"
#include "store/kalender.h"
#include "store/lezen_intern.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/tickets_intern.h"
#include "store/toestand.h"

namespace orvanta::store {

namespace fs = std::filesystem;

namespace {

// The ticket columns that the archive keeps as they are and a restore puts back as they are;
// the others are named where they move.
constexpr std::array<std::string_view, 19> kOngewijzigd = {
    "soort",          "onderwerp",   "beschrijving",      "melder_naam",         "melder_email",
    "prioriteit",     "kanaal",      "gepland_op",        "reactie_vervalt_op",  "oplossing_vervalt_op",
    "gepauzeerd_op",  "opgelost_op", "mail_account_id",   "bot_conversation_id", "bot_service_url",
    "bot_message_id", "cc",          "antwoord_voorkeur", "herkomst_naam"};

// Those columns as a list for SQL, each after `voorvoegsel` ("t." or "").
std::string ongewijzigd(std::string_view voorvoegsel) {
    std::string uit;
    for (std::string_view kolom : kOngewijzigd) {
        if (!uit.empty()) uit += ", ";
        uit.append(voorvoegsel).append(kolom);
    }
    return uit;
}

constexpr int64_t MaxVerplaatst = 500;  // tickets moved per run
constexpr int64_t MaxGewist = 200;      // archived tickets purged per run
constexpr int64_t MaxLijst = 300;
constexpr size_t ArchiefPerTransactie = 50;  // tickets moved in one transaction

// An archived row keeps its live id while that id is free in the archive. The live tables
// hand out the highest id plus one, so once the newest row has moved, a later row can come
// with an id the archive already holds; such a row gets a new one there, and the rows
// that point at it follow.

// The id column for copying the ticket's rows of `tabel` (alias `a` there): their own ids
// when none is taken in the archive, else new ids for all of them, so that a new id can
// never meet a kept one.
Uitkomst<std::string> idsVoor(sqlite::Database& db, std::string_view tabel, int64_t ticketID) {
    const std::string t(tabel);
    const bool bezet = PROBEER(db.queryInt("SELECT EXISTS (SELECT 1 FROM " + t + " a JOIN " + t +
                                               "_archief x ON x.id = a.id WHERE a.ticket_id = ?)",
                                           ticketID)) != 0;
    return bezet ? std::string("NULL") : std::string("a.id");
}

// The ticket's id in the archive.
Uitkomst<int64_t> archiefTicketID(sqlite::Database& db, int64_t id) {
    if (PROBEER(db.queryInt("SELECT count(*) FROM tickets_archief WHERE id = ?", id)) == 0) return id;
    return db.queryInt(
        "SELECT max(coalesce((SELECT max(id) FROM tickets_archief), 0), coalesce((SELECT max(id) FROM tickets), 0)) "
        "+ 1");
}

// Copies the ticket's comments, one by one so that a comment that gets a new id in the
// archive is known; returns the comments whose id changed (old -> new).
Uitkomst<std::map<int64_t, int64_t>> kopieerReacties(sqlite::Database& db, int64_t id, int64_t archiefID) {
    std::map<int64_t, int64_t> anders;
    const auto ids = PROBEER(alleRijen(db, "SELECT id FROM comments WHERE ticket_id = ? ORDER BY id", eersteGetal, id));
    for (int64_t c : ids) {
        PROBEER(
            db.run("INSERT INTO comments_archief (id, ticket_id, user_id, auteur, tekst, intern, created_at) "
                   "SELECT CASE WHEN EXISTS (SELECT 1 FROM comments_archief x WHERE x.id = c.id) THEN NULL "
                   "ELSE c.id END, ?, c.user_id, c.auteur, c.tekst, c.intern, c.created_at FROM comments c "
                   "WHERE c.id = ?",
                   archiefID, c));
        if (db.lastInsertId() != c) anders[c] = db.lastInsertId();
    }
    return anders;
}

// The reply of an archived file: its comment's archive id.
std::string reactieVan(const std::map<int64_t, int64_t>& anders) {
    if (anders.empty()) return "a.comment_id";
    std::string sql = "CASE a.comment_id";
    for (const auto& [oud, nieuw] : anders) sql += " WHEN " + std::to_string(oud) + " THEN " + std::to_string(nieuw);
    return sql + " ELSE a.comment_id END";
}

// The ticket and its rows in the other tables, each copied by its own column list, then
// deleted from the live tables. The files' rows go before the comments: deleting a
// comment deletes the rows of its files.
Leeg verplaatsNaarArchief(Store& opslag, int64_t id) {
    const std::string nu = opslag.Nu();
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // Another run may have moved it meanwhile.
        if (PROBEER(db.queryInt("SELECT count(*) FROM tickets WHERE id = ?", id)) == 0) return {};
        const int64_t archiefID = PROBEER(archiefTicketID(db, id));
        // The columns of waiting time, notification switch and team and assignment
        // moments stay behind.
        static const std::string sql =
            "INSERT INTO tickets_archief (id, nummer, melder_id, team_id, categorie_id, locatie_id, toegewezen_id, "
            "status, gesloten_op, verwijderd_op, created_at, updated_at, " +
            ongewijzigd("") +
            ", team_naam, categorie_naam, locatie_naam, toegewezen_naam, gearchiveerd_op) "
            "SELECT ?, t.nummer, t.melder_id, t.team_id, t.categorie_id, t.locatie_id, t.toegewezen_id, t.status, "
            "t.gesloten_op, t.verwijderd_op, t.created_at, t.updated_at, " +
            ongewijzigd("t.") +
            ", coalesce(tm.naam, ''), coalesce(c.naam, ''), coalesce(l.naam, ''), coalesce(u.naam, ''), ? "
            "FROM tickets t "
            "LEFT JOIN teams tm ON tm.id = t.team_id LEFT JOIN categories c ON c.id = t.categorie_id "
            "LEFT JOIN locations l ON l.id = t.locatie_id LEFT JOIN users u ON u.id = t.toegewezen_id "
            "WHERE t.id = ?";
        PROBEER(db.run(sql, archiefID, nu, id));
        const auto anders = PROBEER(kopieerReacties(db, id, archiefID));
        const std::string bijlageIds = PROBEER(idsVoor(db, "attachments", id));
        PROBEER(
            db.run("INSERT INTO attachments_archief (id, ticket_id, comment_id, bestandsnaam, pad, mime, grootte, "
                   "created_at) SELECT " +
                       bijlageIds + ", ?, " + reactieVan(anders) +
                       ", a.bestandsnaam, a.pad, a.mime, a.grootte, a.created_at FROM attachments a "
                       "WHERE a.ticket_id = ?",
                   archiefID, id));
        const std::string gebeurtenisIds = PROBEER(idsVoor(db, "events", id));
        PROBEER(db.run("INSERT INTO events_archief (id, soort, ticket_id, user_id, tekst, created_at) SELECT " +
                           gebeurtenisIds +
                           ", a.soort, ?, a.user_id, a.tekst, a.created_at FROM events a WHERE a.ticket_id = ?",
                       archiefID, id));
        PROBEER(
            db.run("INSERT INTO ticket_assets_archief (ticket_id, asset_id) "
                   "SELECT ?, asset_id FROM ticket_assets WHERE ticket_id = ?",
                   archiefID, id));
        PROBEER(
            db.run("INSERT INTO ticket_tekst_archief (ticket_id, tekst, categorie, opgelost_op) "
                   "SELECT ?, tekst, categorie, opgelost_op FROM ticket_tekst WHERE ticket_id = ?",
                   archiefID, id));
        // Deleting the AI text also takes it out of its full-text index (triggers).
        for (const char* tabel :
             {"attachments", "comments", "events", "ticket_assets", "ticket_tekst", "notificaties", "ai_drafts"}) {
            PROBEER(db.run(std::string("DELETE FROM ") + tabel + " WHERE ticket_id = ?", id));
        }
        // The foreign keys take what is left (problem links, seen markers, draft attempts)
        // and the trigger takes the ticket out of the search index.
        PROBEER(db.run("DELETE FROM tickets WHERE id = ?", id));
        return {};
    });
}

// Purges one archived ticket: its rows together, then the files they named, so that no
// row is ever left pointing at a removed file.
Leeg wisUitArchief(Store& opslag, int64_t id) {
    auto paden = opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<std::vector<std::string>> {
        auto lijst =
            PROBEER_WIKKEL(alleRijen(db, "SELECT pad FROM attachments_archief WHERE ticket_id = ?", eersteTekst, id),
                           "attachments_archief");
        for (const char* tabel : {"attachments_archief", "comments_archief", "events_archief", "ticket_assets_archief",
                                  "ticket_tekst_archief"}) {
            PROBEER_WIKKEL(db.run(std::string("DELETE FROM ") + tabel + " WHERE ticket_id = ?", id), tabel);
        }
        PROBEER_WIKKEL(db.run("DELETE FROM tickets_archief WHERE id = ?", id), "tickets_archief");
        return lijst;
    });
    if (!paden) return fout(std::move(paden).error());
    for (const auto& pad : *paden) wisBijlageBestand(opslag, pad);
    return {};
}

Uitkomst<int64_t> verwijderUitArchief(Store& opslag, const std::string& grens, int64_t maximum) {
    const auto ids = PROBEER_WIKKEL(opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, "SELECT id FROM tickets_archief WHERE gearchiveerd_op < ? LIMIT ?", eersteGetal, grens,
                         maximum);
    }),
                                    "tickets_archief");
    int64_t gewist = 0;
    for (int64_t id : ids) {
        PROBEER(wisUitArchief(opslag, id));
        ++gewist;
    }
    return gewist;
}

std::string grensVan(Store& opslag, int64_t jaren) {
    return TijdTekst(JarenTerug(opslag.NuMoment(), jaren, Tijdzone(opslag)));
}

// ---- restoring

struct ArchiefBijlage {
    int64_t commentID = 0;  // 0: the ticket's own file
    std::string bestandsnaam, pad, mime;
    int64_t grootte = 0;
    std::optional<std::string> created;
};

// A file that a restore moved into the new number's folder, to be moved back when the
// restore fails after all.
struct Verplaatsing {
    fs::path van, naar;
};

void zetTerug(const std::vector<Verplaatsing>& gedaan) {
    for (auto it = gedaan.rbegin(); it != gedaan.rend(); ++it) {
        std::error_code ec;
        fs::rename(it->naar, it->van, ec);
    }
}

// The stored path of a file under the new number, moving the file there; the path
// unchanged for a file outside the old number's folder or no longer on disk.
Uitkomst<std::string> verplaatsBestand(Store& opslag, const std::string& pad, std::string_view oud,
                                       std::string_view nieuw, std::vector<Verplaatsing>& gedaan) {
    const std::string voorOud = "uploads/" + std::string(oud) + "/";
    if (oud == nieuw || !pad.starts_with(voorOud)) return pad;
    const std::string rest = pad.substr(voorOud.size());
    const fs::path deel(rest, fs::path::generic_format);
    for (const auto& stuk : deel)
        if (stuk == ".." || stuk == ".") return pad;
    const fs::path data(opslag.Data());
    const fs::path van = data / fs::path(pad, fs::path::generic_format);
    std::error_code ec;
    if (!fs::is_regular_file(van, ec)) return pad;
    const std::string map = PROBEER(UploadMap(opslag, nieuw));
    const std::string nieuwPad = "uploads/" + std::string(nieuw) + "/" + rest;
    const fs::path naar = data / fs::path(nieuwPad, fs::path::generic_format);
    if (fs::create_directories(naar.parent_path(), ec)) fs::permissions(map, fs::perms::owner_all, ec);
    if (ec) return fout("map " + map + " maken: " + ec.message());
    if (fs::exists(naar, ec)) return fout("bestand " + naar.string() + " bestaat al");
    fs::rename(van, naar, ec);
    if (ec) return fout("bestand " + van.string() + " verplaatsen: " + ec.message());
    gedaan.push_back({van, naar});
    return nieuwPad;
}

// The restore's writes, inside its transaction; returns the number the ticket carries.
Uitkomst<std::string> herstelRijen(Store& opslag, sqlite::Database& db, int64_t oudID, const std::string& oud,
                                   std::vector<Verplaatsing>& gedaan) {
    const bool bezet = PROBEER(db.queryInt("SELECT count(*) FROM tickets WHERE nummer = ?", oud)) > 0;
    const std::string nummer = bezet ? PROBEER(neemNummer(db, HaalNummerFormaat(opslag), opslag.NuMoment())) : oud;

    // A reference to a row deleted since becomes NULL; a ticket whose team is gone goes to
    // the default team, so that it does not fall out of every team's view.
    static const std::string sql =
        "INSERT INTO tickets (nummer, melder_id, team_id, categorie_id, locatie_id, toegewezen_id, status, "
        "gesloten_op, verwijderd_op, created_at, updated_at, " +
        ongewijzigd("") +
        ") "
        "SELECT ?1, (SELECT id FROM users WHERE id = a.melder_id), "
        "coalesce((SELECT id FROM teams WHERE id = a.team_id), (SELECT min(id) FROM teams)), "
        "(SELECT id FROM categories WHERE id = a.categorie_id), (SELECT id FROM locations WHERE id = a.locatie_id), "
        "(SELECT id FROM users WHERE id = a.toegewezen_id), 'opgelost', NULL, NULL, coalesce(a.created_at, ?2), ?2, " +
        ongewijzigd("a.") + " FROM tickets_archief a WHERE a.id = ?3";
    PROBEER(db.run(sql, nummer, opslag.Nu(), oudID));
    const int64_t nieuwID = db.lastInsertId();

    // Comments one by one, to link the files of each reply to its new id.
    struct Reactie {
        int64_t id;
        std::optional<int64_t> userID;
        std::optional<std::string> auteur;
        std::string tekst;
        int64_t intern;
        std::optional<std::string> createdAt;
    };
    const auto reacties = PROBEER(alleRijen(
        db,
        "SELECT id, user_id, auteur, tekst, intern, created_at FROM comments_archief WHERE ticket_id = ? ORDER BY id",
        [](const sqlite::Statement& r) {
            return Reactie{r.columnInt(0),  r.columnOptionalInt(1), r.columnOptionalText(2),
                           r.columnText(3), r.columnInt(4),         r.columnOptionalText(5)};
        },
        oudID));
    std::map<int64_t, int64_t> nieuweReactie;
    for (const auto& c : reacties) {
        PROBEER(
            db.run("INSERT INTO comments (ticket_id, user_id, auteur, tekst, intern, created_at) "
                   "VALUES (?1, (SELECT id FROM users WHERE id = ?2), ?3, ?4, ?5, coalesce(?6, ?7))",
                   nieuwID, c.userID, c.auteur, c.tekst, c.intern, c.createdAt, opslag.Nu()));
        nieuweReactie[c.id] = db.lastInsertId();
    }

    const auto bijlagen = PROBEER(alleRijen(
        db,
        "SELECT coalesce(comment_id, 0), bestandsnaam, pad, mime, grootte, created_at FROM attachments_archief "
        "WHERE ticket_id = ? ORDER BY id",
        [](const sqlite::Statement& r) {
            ArchiefBijlage b;
            b.commentID = r.columnInt(0);
            b.bestandsnaam = r.columnText(1);
            b.pad = r.columnText(2);
            b.mime = r.columnText(3);
            b.grootte = r.columnInt(4);
            b.created = r.columnOptionalText(5);
            return b;
        },
        oudID));
    for (const auto& b : bijlagen) {
        const auto reactie = nieuweReactie.find(b.commentID);
        const int64_t commentID = reactie == nieuweReactie.end() ? 0 : reactie->second;
        const std::string pad = PROBEER(verplaatsBestand(opslag, b.pad, oud, nummer, gedaan));
        PROBEER(
            db.run("INSERT INTO attachments (ticket_id, comment_id, bestandsnaam, pad, mime, grootte, created_at) "
                   "VALUES (?, nullif(?, 0), ?, ?, ?, ?, coalesce(?, ?))",
                   nieuwID, commentID, b.bestandsnaam, pad, b.mime, b.grootte, b.created, opslag.Nu()));
    }

    PROBEER(
        db.run("INSERT INTO events (soort, ticket_id, user_id, tekst, created_at) "
               "SELECT soort, ?1, (SELECT id FROM users WHERE id = e.user_id), tekst, coalesce(created_at, ?2) "
               "FROM events_archief e WHERE ticket_id = ?3 ORDER BY id",
               nieuwID, opslag.Nu(), oudID));
    // A device deleted since has nothing to link to.
    PROBEER(
        db.run("INSERT INTO ticket_assets (ticket_id, asset_id) SELECT ?, asset_id FROM ticket_assets_archief "
               "WHERE ticket_id = ? AND asset_id IN (SELECT id FROM assets)",
               nieuwID, oudID));
    // The AI text is not brought back: it is made again from the live ticket.
    for (const char* tabel : {"comments_archief", "attachments_archief", "events_archief", "ticket_assets_archief",
                              "ticket_tekst_archief"}) {
        PROBEER(db.run(std::string("DELETE FROM ") + tabel + " WHERE ticket_id = ?", oudID));
    }
    PROBEER(db.run("DELETE FROM tickets_archief WHERE id = ?", oudID));
    PROBEER(db.run("INSERT INTO events (soort, ticket_id, tekst) VALUES ('hersteld', ?, ?)", nieuwID,
                   CodeRegel({"uit_archief", {{"nummer", oud}}})));
    return nummer;
}

}  // namespace

Uitkomst<int64_t> ArchiefTelling(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM tickets_archief"); });
}

Uitkomst<std::vector<ArchiefTicket>> LijstArchief(Store& opslag, std::string_view zoek,
                                                  const std::vector<int64_t>& teamIDs) {
    std::string sql =
        "SELECT id, nummer, onderwerp, coalesce(team_naam, ''), coalesce(melder_naam, ''), coalesce(opgelost_op, ''), "
        "coalesce(gesloten_op, ''), gearchiveerd_op FROM tickets_archief WHERE 1 = 1";
    if (!zoek.empty()) sql += " AND (onderwerp LIKE ?1 OR nummer LIKE ?1 OR melder_naam LIKE ?1)";
    if (!teamIDs.empty()) {
        sql += " AND team_id IN (";
        for (std::size_t i = 0; i < teamIDs.size(); ++i) sql += i ? ", ?" + std::to_string(i + 2) : "?2";
        sql += ")";
    }
    sql += " ORDER BY gesloten_op IS NULL, gesloten_op DESC, id DESC LIMIT " + std::to_string(MaxLijst);
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<ArchiefTicket>> {
        auto st = PROBEER(db.prepare(sql));
        if (!zoek.empty()) st.bind(1, "%" + std::string(zoek) + "%");
        for (std::size_t i = 0; i < teamIDs.size(); ++i) st.bind(static_cast<int>(i + 2), teamIDs[i]);
        std::vector<ArchiefTicket> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnText(6), r.columnText(7)});
        }));
        return lijst;
    });
}

Uitkomst<ArchiefInhoud> HaalArchiefTicket(Store& opslag, std::string_view nummer) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<ArchiefInhoud> {
        ArchiefInhoud inhoud;
        // The columns in the order scanTicket reads, with the names kept at archiving.
        auto rij = PROBEER(db.queryOne(
            "SELECT id, nummer, soort, onderwerp, beschrijving, coalesce(melder_id, 0), coalesce(melder_naam, ''), "
            "coalesce(melder_email, ''), coalesce(categorie_id, 0), coalesce(categorie_naam, ''), "
            "coalesce(locatie_id, 0), coalesce(locatie_naam, ''), coalesce(team_id, 0), coalesce(team_naam, ''), "
            "coalesce(toegewezen_id, 0), coalesce(toegewezen_naam, ''), status, prioriteit, kanaal, "
            "coalesce(gepland_op, ''), coalesce(reactie_vervalt_op, ''), coalesce(oplossing_vervalt_op, ''), "
            "coalesce(gepauzeerd_op, ''), coalesce(opgelost_op, ''), coalesce(gesloten_op, ''), "
            "coalesce(created_at, ''), coalesce(updated_at, ''), coalesce(bot_conversation_id, ''), "
            "coalesce(bot_service_url, ''), coalesce(bot_message_id, ''), coalesce(herkomst_naam, ''), "
            "coalesce(verwijderd_op, ''), coalesce(mail_account_id, 0), coalesce(cc, ''), "
            "coalesce(antwoord_voorkeur, '') FROM tickets_archief WHERE nummer = ? ORDER BY id LIMIT 1",
            nummer));
        inhoud.ticket = scanTicket(rij);
        inhoud.reacties = PROBEER(alleRijen(
            db,
            "SELECT id, coalesce(user_id, 0), coalesce(auteur, ''), tekst, intern, coalesce(created_at, '') "
            "FROM comments_archief WHERE ticket_id = ? ORDER BY id",
            [](const sqlite::Statement& r) {
                return Comment{r.columnInt(0), 0, r.columnInt(1), r.columnText(2), r.columnText(3), r.columnInt(4) == 1,
                               r.columnText(5)};
            },
            inhoud.ticket.ID));
        inhoud.events = PROBEER(alleRijen(
            db,
            "SELECT id, soort, coalesce(tekst, ''), coalesce(created_at, '') FROM events_archief "
            "WHERE ticket_id = ? ORDER BY id",
            [](const sqlite::Statement& r) {
                return Event{r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3)};
            },
            inhoud.ticket.ID));
        return inhoud;
    });
}

namespace {

// The closed tickets due for the archive, oldest first, at most MaxVerplaatst. Read beside
// the writer, so a day with nothing to move takes no write lock; whether any ticket is due
// is asked of the closing moments' index first, and only then are the due ones sorted.
Uitkomst<std::vector<int64_t>> teArchiveren(Store& opslag, const std::string& grens) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<int64_t>> {
        const bool iets = PROBEER(db.queryInt(
                              "SELECT EXISTS (SELECT 1 FROM tickets INDEXED BY idx_tickets_gesloten WHERE gesloten_op "
                              "< ?1 AND status = 'gesloten' AND verwijderd_op IS NULL) OR EXISTS (SELECT 1 FROM "
                              "tickets INDEXED BY idx_tickets_gesloten WHERE gesloten_op IS NULL AND status = "
                              "'gesloten' AND verwijderd_op IS NULL AND updated_at < ?1)",
                              grens)) != 0;
        if (!iets) return std::vector<int64_t>{};
        return alleRijen(db,
                         "SELECT id FROM tickets WHERE status = 'gesloten' AND verwijderd_op IS NULL "
                         "AND coalesce(gesloten_op, updated_at) < ? ORDER BY coalesce(gesloten_op, updated_at), id "
                         "LIMIT ?",
                         eersteGetal, grens, MaxVerplaatst);
    });
}

// Moves the tickets in one transaction, each in a savepoint of its own.
Leeg verplaatsReeks(Store& opslag, std::span<const int64_t> ids) {
    return opslag.Transactie([&](sqlite::Database&) -> Leeg {
        for (int64_t id : ids) PROBEER(verplaatsNaarArchief(opslag, id));
        return {};
    });
}

}  // namespace

Uitkomst<ArchiefResultaat> ArchiveerTickets(Store& opslag) {
    ArchiefResultaat uitkomst;
    if (const int64_t jaren = opslag.Getal(inst::ArchiefVerwijderNaJaren); jaren > 0)
        uitkomst.Verwijderd = PROBEER(verwijderUitArchief(opslag, grensVan(opslag, jaren), MaxGewist));

    const int64_t jaren = opslag.Getal(inst::ArchiefNaJaren);
    if (jaren < 1) return uitkomst;
    const std::string grens = grensVan(opslag, jaren);
    const auto ids = PROBEER(teArchiveren(opslag, grens));
    // A few dozen tickets to a transaction, each its own savepoint: one commit (and
    // one flush of the search indexes) per batch instead of per ticket, while the
    // write lock is never held long.
    for (size_t begin = 0; begin < ids.size(); begin += ArchiefPerTransactie) {
        const size_t eind = std::min(ids.size(), begin + ArchiefPerTransactie);
        PROBEER(verplaatsReeks(opslag, std::span(ids).subspan(begin, eind - begin)));
        uitkomst.Gearchiveerd += static_cast<int64_t>(eind - begin);
    }
    return uitkomst;
}

std::string ArchiefTekst(const ArchiefResultaat& r) {
    return CodeRegel(
        {"telling", {{"gearchiveerd", std::to_string(r.Gearchiveerd)}, {"verwijderd", std::to_string(r.Verwijderd)}}});
}

Uitkomst<ArchiefResultaat> ArchiveerEnBewaar(Store& opslag) {
    PROBEER(net::WaitAllowed(net::Wait::diskJob, "archief"));
    auto run = ArchiveerTickets(opslag);
    auto bewaard = run ? ZetToestand(opslag, toestand::Archief, ToestandSoort::ok, "", ArchiefTekst(*run))
                       : ZetToestandFout(opslag, toestand::Archief, wikkel(run.error(), "archiveren"));
    if (!bewaard) return fout(wikkel(std::move(bewaard).error(), "archiefuitkomst bewaren"));
    return run;
}

Uitkomst<std::string> HerstelUitArchief(Store& opslag, std::string_view nummer) {
    std::vector<Verplaatsing> gedaan;
    auto uitkomst = opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<std::string> {
        auto oudID = PROBEER(
            rijOfNiets(db, "SELECT id FROM tickets_archief WHERE nummer = ? ORDER BY id LIMIT 1", eersteGetal, nummer));
        if (!oudID) return fout("dit ticket staat niet in het archief", FoutSoort::geenRijen);
        return herstelRijen(opslag, db, *oudID, std::string(nummer), gedaan);
    });
    // The rows were rolled back: the files go back where those rows name them.
    if (!uitkomst) zetTerug(gedaan);
    return uitkomst;
}

}  // namespace orvanta::store
