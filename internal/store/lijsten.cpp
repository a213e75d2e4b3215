// Ticket lists: the one query builder behind every list, its sort orders and
// search, the queue's narrow reading of it, and the dashboard figures.
#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <variant>

#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tickets.h"
#include "store/tickets_intern.h"
#include "store/ticketstatus.h"
#include "store/ticketvolg.h"
#include "store/woordzoek.h"
#include "text/text.h"

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

using Waarde = std::variant<int64_t, std::string>;

struct Voorwaarde {
    std::string sql;
    std::vector<Waarde> waarden;
};

constexpr const char* LikeDrie = "(t.onderwerp LIKE ? OR t.nummer LIKE ? OR t.beschrijving LIKE ?)";

Voorwaarde likeOp(std::string_view woord) {
    const std::string patroon = "%" + std::string(woord) + "%";
    return {LikeDrie, {patroon, patroon, patroon}};
}

// Only the columns the queue shows, in the order scanWachtrij reads them.
constexpr const char* WachtrijSelect =
    "SELECT t.id, t.nummer, t.soort, t.onderwerp, coalesce(c.naam, ''), coalesce(tm.naam, ''), "
    "coalesce(t.toegewezen_id, 0), coalesce(u.naam, ''), t.status, t.prioriteit, coalesce(t.gepland_op, ''), "
    "coalesce(t.oplossing_vervalt_op, ''), t.created_at "
    "FROM tickets t "
    "LEFT JOIN categories c ON c.id = t.categorie_id "
    "LEFT JOIN teams tm ON tm.id = t.team_id "
    "LEFT JOIN users u ON u.id = t.toegewezen_id";

WachtrijRij scanWachtrij(const sqlite::Statement& r) {
    WachtrijRij t;
    int k = 0;
    t.ID = r.columnInt(k++);
    t.Nummer = r.columnText(k++);
    t.Soort = r.columnText(k++);
    t.Onderwerp = r.columnText(k++);
    t.Categorie = r.columnText(k++);
    t.Team = r.columnText(k++);
    t.ToegewezenID = r.columnInt(k++);
    t.Toegewezen = r.columnText(k++);
    t.Status = StatusVanTekst(r.columnTextView(k++));
    t.Prioriteit = r.columnInt(k++);
    t.GeplandOp = r.columnText(k++);
    t.OplossingVervalt = r.columnText(k++);
    t.CreatedAt = r.columnText(k++);
    return t;
}

template <class Rij>
using Scan = Rij (*)(const sqlite::Statement&);

// A list never holds more rows than this.
constexpr int64_t kLijstMax = 300;

// A list query: the conditions of a filter, the search among them, and the order.
struct Opdracht {
    std::vector<Voorwaarde> voorwaarden;
    std::string volgorde;
    std::string zoek;  // trimmed search text; empty: no search
    bool fts = false;  // the search is the last condition: word beginnings, through the index or woordbegin
    bool alles = false;
    int64_t limiet = kLijstMax;  // rows at most, unless `alles`
    std::string_view index;      // when not empty: the first rows are read in order from this index
};

// Every ticket status but gesloten: the rows of idx_tickets_volgorde and idx_tickets_lijst.
constexpr std::array NietGesloten{TicketStatus::nieuw, TicketStatus::in_behandeling, TicketStatus::wacht,
                                  TicketStatus::opgelost};

// Newest first (the queue's opening order) and oldest first: the order of
// idx_tickets_volgorde, walked backward or forward.
constexpr std::string_view NieuwsteEerst = "t.created_at DESC";
constexpr std::string_view OudsteEerst = "t.created_at ASC";
// The lists' default order: that of idx_tickets_openlijst.
constexpr std::string_view PrioriteitEerst = "t.prioriteit ASC, t.created_at ASC";

// `select` read through the index named (idx_tickets_volgorde, idx_tickets_openlijst). The
// planner, without statistics, would rather find the tickets in work by status and
// sort them all; walking the index in the wanted order stops at the 300th match and
// sorts nothing.
std::string viaIndex(std::string_view select, std::string_view index) {
    constexpr std::string_view van = "FROM tickets t";
    const std::size_t na = select.find(van) + van.size();
    return std::string(select.substr(0, na)) + " INDEXED BY " + std::string(index) + std::string(select.substr(na));
}

template <class Rij>
Uitkomst<std::vector<Rij>> voerUit(sqlite::Database& db, const Opdracht& o, const char* select, Scan<Rij> scan) {
    const std::vector<Voorwaarde>& voorwaarden = o.voorwaarden;
    const std::string& volgorde = o.volgorde;
    std::string waar;
    for (std::size_t i = 0; i < voorwaarden.size(); ++i) waar += (i ? " AND " : "") + voorwaarden[i].sql;
    std::string sql;
    if (o.alles) {
        sql = std::string(select) + " WHERE " + waar + " ORDER BY " + volgorde;
    } else if (!o.index.empty()) {
        sql = viaIndex(select, o.index) + " WHERE " + waar + " ORDER BY " + volgorde + " LIMIT " +
              std::to_string(o.limiet);
    } else {
        // The 300 ids first, sorting only the sort keys; then the rows of just
        // those. Sorting whole rows (with every join made) of all matching
        // tickets costs many times more.
        sql = std::string(select) +
              " WHERE t.id IN (SELECT t.id FROM tickets t LEFT JOIN users u ON u.id = t.toegewezen_id WHERE " + waar +
              " ORDER BY " + volgorde + " LIMIT " + std::to_string(o.limiet) + ") ORDER BY " + volgorde;
    }
    auto st = PROBEER(db.prepare(sql));
    int k = 0;
    for (const auto& v : voorwaarden) {
        for (const auto& w : v.waarden) std::visit([&](const auto& x) { st.bind(++k, x); }, w);
    }
    std::vector<Rij> lijst;
    if (!o.alles) lijst.reserve(static_cast<std::size_t>(o.limiet));  // rows are large: no moves while it grows
    PROBEER(st.each([&](const sqlite::Statement& r) { lijst.push_back(scan(r)); }));
    return lijst;
}

// The status condition of a filter.
Voorwaarde statusVoorwaarde(const std::string& status) {
    // Every status but gesloten, named one by one: the same rows (the column's
    // check allows only five), but a form the status indexes can serve.
    if (status.empty()) return {StatusInSql("t.status", NietGesloten), {}};
    if (status == "open") return {StatusInSql("t.status", OpenStatussen), {}};
    if (status == "lopend") return {StatusInSql("t.status", LopendeStatussen), {}};
    return {"t.status = ?", {status}};
}

// The index a list walks in its order, reading its first rows and stopping where the
// planner would rather sort every match. Each index holds exactly the tickets of a
// status filter, in the order named; a single status within that filter states the
// index's own condition beside its own, so that SQLite may use it. A search joins only
// where it is tested ticket by ticket as the walk passes (a short search, or word
// beginnings among the tickets in work): a search through the full-text index gathers
// its matches first, and then they are few or the walk cannot stop early anyway.
//
// The index's own condition goes beside the status condition, found by its text: the
// search stays the last condition, where later steps look for it.
void kiesIndex(Opdracht& o, const std::string& status) {
    auto& v = o.voorwaarden;
    auto naastStatus = [&v, statusSql = statusVoorwaarde(status).sql](Voorwaarde erbij) {
        auto plek = std::ranges::find(v, statusSql, &Voorwaarde::sql);
        v.insert(plek == v.end() ? v.begin() : std::next(plek), std::move(erbij));
    };
    const bool perTicket = o.zoek.empty() || !o.fts || v.back().sql == WoordbeginVoorwaarde;
    if (status.empty() && (o.volgorde == NieuwsteEerst || o.volgorde == OudsteEerst)) {
        o.index = "idx_tickets_volgorde";
    } else if (status == "open" && o.volgorde == PrioriteitEerst && o.zoek.empty()) {
        o.index = "idx_tickets_openlijst";
    } else if (o.volgorde != PrioriteitEerst || !perTicket) {
        return;
    } else if (status.empty()) {
        o.index = "idx_tickets_lijst";
    } else if (StatusIn(status, OpenStatussen)) {
        o.index = "idx_tickets_openlijst";
        naastStatus({StatusInSql("t.status", OpenStatussen), {}});
    } else if (status == StatusTekst(TicketStatus::opgelost)) {
        o.index = "idx_tickets_lijst";
        naastStatus({StatusInSql("t.status", NietGesloten), {}});
    }
}

Opdracht opdrachtVoor(Store& opslag, const Filter& f) {
    Opdracht o;
    auto& v = o.voorwaarden;
    v.push_back({"1 = 1", {}});
    v.push_back({"t.verwijderd_op IS NULL", {}});
    const Voorwaarde status = statusVoorwaarde(f.Status);
    v.push_back(status);
    if (f.Toegewezen >= 1) v.push_back({"t.toegewezen_id = ?", {f.Toegewezen}});
    if (f.Prioriteit >= 1) v.push_back({"t.prioriteit = ?", {f.Prioriteit}});
    if (f.ZonderEigenaar) v.push_back({"coalesce(t.toegewezen_id, 0) = 0", {}});
    const Moment nu = opslag.NuMoment();
    if (f.OverDeadline) {
        v.push_back({StatusInSql("t.status", LopendeStatussen) +
                         " AND coalesce(t.oplossing_vervalt_op, '') <> '' AND t.oplossing_vervalt_op < ?",
                     {TijdTekst(nu)}});
    }
    if (f.OuderDan > 0) v.push_back({"t.created_at < ?", {TijdTekst(Verschuif(nu, -f.OuderDan, chr::hours{24}))}});
    if (!f.Kanaal.empty()) v.push_back({"t.kanaal = ?", {f.Kanaal}});
    if (!f.Soort.empty()) v.push_back({"t.soort = ?", {f.Soort}});
    if (!f.Van.empty()) v.push_back({"t.created_at >= ?", {f.Van}});
    if (!f.Tot.empty()) v.push_back({"t.created_at <= ?", {f.Tot}});
    if (!f.TeamIDs.empty()) {
        Voorwaarde teams{"t.team_id IN (", {}};
        for (std::size_t i = 0; i < f.TeamIDs.size(); ++i) {
            teams.sql += i ? ", ?" : "?";
            teams.waarden.emplace_back(f.TeamIDs[i]);
        }
        teams.sql += ")";
        v.push_back(std::move(teams));
    }

    o.zoek = trimSpatie(f.Zoek);
    o.fts = text::Length(o.zoek) >= 2;
    if (!o.zoek.empty()) {
        if (!o.fts) {
            v.push_back(likeOp(o.zoek));
        } else if (StatusIn(f.Status, AfgerondeStatussen)) {
            v.push_back(
                {"t.id IN (SELECT rowid FROM ticket_zoek WHERE ticket_zoek MATCH ?)", {ftsZoekopdracht(o.zoek)}});
        } else if (const std::string woorden = eenvoudigeZoekwoorden(o.zoek); !woorden.empty()) {
            // The tickets still in work are few beside the finished ones: each is tested
            // itself, which costs what they are, where the index would first gather
            // every ticket of the desk that holds the word.
            v.push_back({WoordbeginVoorwaarde, {woorden}});
        } else {
            // The tickets still in work are few beside the finished ones, and mostly the
            // recent ones: the status index leads, the matches are only probed ("+" keeps
            // the planner from looking up every match by id instead), and the index is
            // asked only for ids from the lowest id such a ticket has, so that the cost
            // follows the tickets in work rather than all tickets of the desk.
            Voorwaarde zoek{
                "+t.id IN (SELECT rowid FROM ticket_zoek WHERE ticket_zoek MATCH ? AND rowid >= "
                "(SELECT coalesce(min(t.id), 0) FROM tickets t WHERE t.verwijderd_op IS NULL AND " +
                    status.sql + "))",
                {ftsZoekopdracht(o.zoek)}};
            for (const Waarde& w : status.waarden) zoek.waarden.push_back(w);
            v.push_back(std::move(zoek));
        }
    }
    o.volgorde = volgordeSQL(f.Volgorde);
    o.alles = f.Alles;
    o.limiet = f.Limiet >= 1 && f.Limiet < kLijstMax ? f.Limiet : kLijstMax;
    kiesIndex(o, f.Status);
    return o;
}

// The whole of a query as text: its conditions with their values, search and
// order. Every text goes in with its length first, so that no search text can
// make two different queries read as the same key.
std::string sleutelVan(const Opdracht& o) {
    std::string sleutel;
    auto tekst = [&](std::string_view t) {
        sleutel += std::to_string(t.size());
        sleutel += ':';
        sleutel += t;
    };
    tekst(o.volgorde);
    for (const Voorwaarde& v : o.voorwaarden) {
        sleutel += 'V';
        tekst(v.sql);
        for (const Waarde& w : v.waarden) {
            if (const auto* getal = std::get_if<int64_t>(&w)) {
                sleutel += 'g' + std::to_string(*getal) + ';';
            } else {
                sleutel += 't';
                tekst(std::get<std::string>(w));
            }
        }
    }
    sleutel += 'Z';
    tekst(o.zoek);
    sleutel += o.fts ? 'f' : '-';
    sleutel += o.alles ? 'a' : '-';
    sleutel += 'L' + std::to_string(o.limiet) + ';';
    sleutel += 'I';
    tekst(o.index);
    return sleutel;
}

// Runs the query of a filter with its fallbacks: a search the full-text index
// refuses becomes a plain search for the whole text; one that finds nothing as
// word beginnings looks for every word as a part of a word.
template <class Rij>
Uitkomst<std::vector<Rij>> lijstVan(Store& opslag, Opdracht o, const char* select, Scan<Rij> scan) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Rij>> {
        auto& v = o.voorwaarden;
        auto lijst = voerUit(db, o, select, scan);
        if (!lijst && o.fts) {
            v.back() = likeOp(o.zoek);
            lijst = voerUit(db, o, select, scan);
        }
        if (!lijst || !o.fts || !lijst->empty()) return lijst;

        v.pop_back();
        for (std::string_view woord : woordenVan(o.zoek)) v.push_back(likeOp(woord));
        auto perWoord = voerUit(db, o, select, scan);
        if (!perWoord) return std::vector<Rij>{};
        return perWoord;
    });
}

}  // namespace

std::string volgordeSQL(std::string_view v) {
    const auto dubbele = v.find(':');
    const std::string_view sleutel = v.substr(0, dubbele);
    const std::string_view richting = dubbele == std::string_view::npos ? std::string_view() : v.substr(dubbele + 1);
    std::string expressie;
    if (sleutel == "binnen") {
        expressie = "t.created_at";
    } else if (sleutel == "nummer") {
        expressie = "t.nummer";
    } else if (sleutel == "onderwerp") {
        expressie = "lower(t.onderwerp)";
    } else if (sleutel == "prioriteit") {
        expressie = "t.prioriteit";
    } else if (sleutel == "status") {
        expressie =
            "CASE t.status WHEN 'nieuw' THEN 1 WHEN 'in_behandeling' THEN 2 WHEN 'wacht' THEN 3 "
            "WHEN 'opgelost' THEN 4 ELSE 5 END";
    } else if (sleutel == "eigenaar") {
        expressie = "lower(coalesce(u.naam, '~'))";
    } else if (sleutel == "klaar") {
        expressie = "coalesce(t.oplossing_vervalt_op, '9999')";
    } else {
        return "t.prioriteit ASC, t.created_at ASC";
    }
    const std::string_view kant = richting == "af" ? " DESC" : " ASC";
    // Creation time needs no second key: that would be itself again, and an index
    // in that order could then not give the order whole.
    if (sleutel == "binnen") return expressie + std::string(kant);
    return expressie + std::string(kant) + ", t.created_at DESC";
}

std::string ftsZoekopdracht(std::string_view tekst) {
    std::string query;
    for (std::string_view woord : woordenVan(tekst)) {
        std::string stuk = "\"";
        for (char c : woord) {
            stuk += c;
            if (c == '"') stuk += '"';
        }
        stuk += "\"*";
        query += (query.empty() ? "" : " ") + stuk;
    }
    return query;
}

Uitkomst<std::vector<Ticket>> Lijst(Store& opslag, const Filter& f) {
    return lijstVan(opslag, opdrachtVoor(opslag, f), TicketSelect, scanTicket);
}

namespace {

// Whether a kept list of the query may be brought up to date from the changed
// tickets alone: ordered by creation time, or by priority and then creation time
// (orders that can be compared here as SQLite compares them), capped, and without a
// search (whose fallbacks depend on what the whole list holds).
bool bijTeWerken(const Opdracht& o) {
    return !o.alles && o.zoek.empty() &&
           (o.volgorde == NieuwsteEerst || o.volgorde == OudsteEerst || o.volgorde == PrioriteitEerst);
}

// The order of such a list: whether a row comes before another, and whether two
// rows tie (their order is then the index's, not known here).
struct RijVolgorde {
    explicit RijVolgorde(std::string_view volgorde)
        : nieuwsteEerst(volgorde == NieuwsteEerst), prioriteitEerst(volgorde == PrioriteitEerst) {}
    bool operator()(const GedeeldeRij& a, const GedeeldeRij& b) const {
        if (prioriteitEerst && a->Prioriteit != b->Prioriteit) return a->Prioriteit < b->Prioriteit;
        return nieuwsteEerst ? a->CreatedAt > b->CreatedAt : a->CreatedAt < b->CreatedAt;
    }
    bool gelijk(const GedeeldeRij& a, const GedeeldeRij& b) const {
        return (!prioriteitEerst || a->Prioriteit == b->Prioriteit) && a->CreatedAt == b->CreatedAt;
    }
    bool nieuwsteEerst, prioriteitEerst;
};

// Rows as read, each shared with the block that holds them all.
std::vector<GedeeldeRij> gedeeld(std::vector<WachtrijRij> rijen) {
    auto blok = std::make_shared<const std::vector<WachtrijRij>>(std::move(rijen));
    std::vector<GedeeldeRij> uit;
    uit.reserve(blok->size());
    for (const WachtrijRij& rij : *blok) uit.emplace_back(blok, &rij);
    return uit;
}

// The kept list with the changed tickets re-read: each leaves, and comes back in its
// place when the query still selects it. Null when only a whole read can tell: a
// changed ticket ties with another in the order, a priority lies outside 1 to 3
// (the column holds only those, unless written from outside: then the order is
// SQLite's own), or the kept list was cut at 300 and the changes leave fewer rows
// than that before its last (the rows after the cut are not known).
Uitkomst<WachtrijRijen> bijgewerkt(Store& opslag, const Opdracht& o, const std::vector<GedeeldeRij>& oud,
                                   const std::set<int64_t>& ids) {
    if (ids.empty()) return std::make_shared<const std::vector<GedeeldeRij>>(oud);
    Opdracht alleenDeze = o;
    alleenDeze.alles = true;  // no cap, no index: a look-up of these ids
    Voorwaarde binnen{"t.id IN (", {}};
    for (int64_t id : ids) {
        binnen.sql += binnen.waarden.empty() ? "?" : ", ?";
        binnen.waarden.emplace_back(id);
    }
    binnen.sql += ")";
    alleenDeze.voorwaarden.push_back(std::move(binnen));
    const std::vector<GedeeldeRij> gelezen = gedeeld(PROBEER(
        opslag.Lees([&](sqlite::Database& db) { return voerUit(db, alleenDeze, WachtrijSelect, scanWachtrij); })));

    const RijVolgorde eerder(o.volgorde);
    if (eerder.prioriteitEerst) {
        auto geldig = [](const GedeeldeRij& t) { return t->Prioriteit >= 1 && t->Prioriteit <= 3; };
        if (!std::all_of(oud.begin(), oud.end(), geldig) || !std::all_of(gelezen.begin(), gelezen.end(), geldig))
            return WachtrijRijen{};
    }
    const bool afgekapt = oud.size() >= 300;
    std::vector<GedeeldeRij> lijst;
    lijst.reserve(oud.size() + gelezen.size());
    for (const GedeeldeRij& t : oud) {
        if (!ids.contains(t->ID)) lijst.push_back(t);
    }
    for (const GedeeldeRij& t : gelezen) {
        // From the last row of a cut list on lie rows not known here.
        if (afgekapt && !eerder(t, oud.back())) {
            if (eerder.gelijk(t, oud.back())) return WachtrijRijen{};
            continue;
        }
        const auto plek = std::lower_bound(lijst.begin(), lijst.end(), t, eerder);
        if (plek != lijst.end() && eerder.gelijk(*plek, t)) return WachtrijRijen{};
        lijst.insert(plek, t);
    }
    if (afgekapt && lijst.size() < 300) return WachtrijRijen{};
    if (lijst.size() > 300) lijst.resize(300);
    return std::make_shared<const std::vector<GedeeldeRij>>(std::move(lijst));
}

}  // namespace

Uitkomst<WachtrijRijen> WachtrijLijst(Store& opslag, const Filter& f) {
    // Every agent's queue refreshes itself every few seconds; while no ticket (nor a
    // name it shows) changes, the same query gives the same rows. The query is the
    // key, with every value bound, so a filter on the time of day keys anew. After a
    // change of a few tickets a list in creation order, or by priority and then
    // creation, re-reads only those (bijTeWerken).
    Opdracht o = opdrachtVoor(opslag, f);
    const std::uint64_t versie = TicketVersie(opslag);
    const std::string sleutel = sleutelVan(o);
    const auto bewaard = opslag.ticketVolg().wachtrijLijsten.kijkOoit(sleutel);
    if (bewaard && bewaard->versie == versie) return bewaard->waarde;
    if (bewaard && bijTeWerken(o)) {
        if (const auto ids = GeraakteTickets(opslag, bewaard->versie, versie)) {
            WachtrijRijen lijst = PROBEER(bijgewerkt(opslag, o, *bewaard->waarde, *ids));
            if (lijst) {
                opslag.ticketVolg().wachtrijLijsten.bewaar(versie, sleutel, lijst);
                return lijst;
            }
        }
    }
    WachtrijRijen lijst = std::make_shared<const std::vector<GedeeldeRij>>(
        gedeeld(PROBEER(lijstVan(opslag, std::move(o), WachtrijSelect, scanWachtrij))));
    opslag.ticketVolg().wachtrijLijsten.bewaar(versie, sleutel, lijst);
    return lijst;
}

namespace {

// Whether a text has the stored form of a moment, "2026-03-05T14:07:09.250Z".
bool opgeslagenVorm(std::string_view tekst) {
    static constexpr std::string_view vorm = "0000-00-00T00:00:00.000Z";
    if (tekst.size() != vorm.size()) return false;
    for (std::size_t i = 0; i < vorm.size(); ++i) {
        const bool goed = vorm[i] == '0' ? tekst[i] >= '0' && tekst[i] <= '9' : tekst[i] == vorm[i];
        if (!goed) return false;
    }
    return true;
}

// The two figures as read at one moment, and until when they hold while no
// ticket changes: up to the earliest deadline that had not yet passed.
Uitkomst<OpenTellingBewaard> leesOpenTelling(Store& opslag, const std::vector<int64_t>& teamIDs, Moment nu) {
    Filter f;
    f.Status = "open";
    f.TeamIDs = teamIDs;
    const Opdracht o = opdrachtVoor(opslag, f);
    std::string waar;
    for (std::size_t i = 0; i < o.voorwaarden.size(); ++i) waar += (i ? " AND " : "") + o.voorwaarden[i].sql;
    // The first 300 in order from the open index, which holds all it needs (the
    // deadline too), so no ticket row is read and nothing is sorted. Only running
    // tickets can be past their deadline.
    const std::string sql =
        viaIndex("SELECT coalesce(t.toegewezen_id, 0), CASE WHEN " + StatusInSql("t.status", LopendeStatussen) +
                     " THEN coalesce(t.oplossing_vervalt_op, '') ELSE '' END FROM tickets t",
                 "idx_tickets_openlijst") +
        " WHERE " + waar + " ORDER BY " + o.volgorde + " LIMIT 300";
    const std::string nuTekst = TijdTekst(nu);
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<OpenTellingBewaard> {
        auto st = PROBEER(db.prepare(sql));
        int k = 0;
        for (const auto& v : o.voorwaarden) {
            for (const auto& w : v.waarden) std::visit([&](const auto& x) { st.bind(++k, x); }, w);
        }
        OpenTellingBewaard b{.gelezenOp = nu, .geldigTot = Moment::max()};
        std::string eersteKomende;  // the earliest deadline in the stored form not yet passed
        Ticket t;
        t.Status = TicketStatus::nieuw;  // only running tickets come with a deadline
        PROBEER(st.each([&](const sqlite::Statement& r) {
            if (r.columnInt(0) <= 0) ++b.telling.ZonderEigenaar;
            const std::string_view vervalt = r.columnTextView(1);
            if (vervalt.empty()) return;
            // In the stored form text order is time order; every other form is judged
            // as the ticket itself does.
            if (opgeslagenVorm(vervalt) && vervalt >= nuTekst) {
                if (eersteKomende.empty() || vervalt < eersteKomende) eersteKomende = vervalt;
                return;
            }
            t.OplossingVervalt = vervalt;
            if (t.OverDeadline(nu)) {
                ++b.telling.OverDeadline;
            } else if (auto m = parseTicketTijd(vervalt)) {
                b.geldigTot = std::min(b.geldigTot, *m);
            }
        }));
        if (auto m = parseTicketTijd(eersteKomende)) b.geldigTot = std::min(b.geldigTot, *m);
        return b;
    });
}

}  // namespace

Uitkomst<OpenTelling> TelOpenLijst(Store& opslag, const std::vector<int64_t>& teamIDs) {
    // The dashboard asks at every refresh; while no ticket changes and no deadline
    // passes, the figures stand.
    const Moment nu = opslag.NuMoment();
    const std::uint64_t versie = TicketVersie(opslag);
    std::string sleutel;
    for (int64_t id : teamIDs) sleutel += std::to_string(id) + ",";
    if (auto bewaard = opslag.ticketVolg().openTelling.kijk(versie, sleutel);
        bewaard && bewaard->gelezenOp <= nu && nu <= bewaard->geldigTot)
        return bewaard->telling;
    auto gelezen = PROBEER(leesOpenTelling(opslag, teamIDs, nu));
    opslag.ticketVolg().openTelling.bewaar(versie, sleutel, gelezen);
    return gelezen.telling;
}

Uitkomst<std::pair<double, double>> Gemiddelden(Store& opslag) {
    const std::string sinds = TijdTekst(opslag.NuMoment() - chr::hours{24 * 90});
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::pair<double, double>> {
        auto gemiddelde = [&](std::string_view sql) -> Uitkomst<double> {
            auto st = PROBEER(db.queryOne(sql, sinds));
            return st.columnDouble(0);
        };
        const double oplossing =
            PROBEER(gemiddelde("SELECT coalesce(avg(max(0.0, (julianday(opgelost_op) - julianday(created_at)) * 24.0 - "
                               "coalesce(wacht_seconden, 0) / 3600.0)), 0) FROM tickets "
                               "WHERE verwijderd_op IS NULL AND coalesce(opgelost_op, '') <> '' AND opgelost_op > ?"));
        // The first answer is looked up per ticket of the period through the comments' ticket
        // index; tickets without one give NULL, which avg leaves out. Listing every status lets
        // the (status, created_at) index find the period's tickets.
        const double antwoord = PROBEER(gemiddelde(
            "SELECT coalesce(avg((julianday(eerste) - julianday(created_at)) * 24.0), 0) FROM "
            "(SELECT t.created_at, (SELECT min(c.created_at) FROM comments c JOIN users u ON u.id = c.user_id "
            "WHERE c.ticket_id = t.id AND c.intern = 0 AND u.rol IN ('agent','beheerder')) AS eerste "
            "FROM tickets t WHERE " +
            StatusInSql("t.status", AlleStatussen) + " AND t.created_at > ? AND t.verwijderd_op IS NULL)"));
        return std::pair{antwoord, oplossing};
    });
}

}  // namespace orvanta::store
