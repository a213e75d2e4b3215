// The ticket record: the one select of a ticket, reading stored times,
// creation and the small per-ticket setters.
#include <algorithm>
#include <cctype>

#include "store/event.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/reacties.h"
#include "store/schrijven_intern.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tekstbewerking.h"
#include "store/tickets.h"
#include "store/tickets_intern.h"
#include "store/ticketstatus.h"
#include "text/text.h"

namespace orvanta::store {

namespace chr = std::chrono;

// The column order is a contract with scanTicket, which reads by position. The left joins keep a
// ticket that has no category, location, team or assignee, and coalesce turns the missing values
// into 0 or an empty text. There is no WHERE clause, so callers append their own, using the alias
// t.
const char* const TicketSelect =
    "SELECT t.id, t.nummer, t.soort, t.onderwerp, t.beschrijving, "
    "coalesce(t.melder_id, 0), coalesce(t.melder_naam, ''), coalesce(t.melder_email, ''), "
    "coalesce(t.categorie_id, 0), coalesce(c.naam, ''), coalesce(t.locatie_id, 0), coalesce(l.naam, ''), "
    "coalesce(t.team_id, 0), coalesce(tm.naam, ''), coalesce(t.toegewezen_id, 0), coalesce(u.naam, ''), "
    "t.status, t.prioriteit, t.kanaal, "
    "coalesce(t.gepland_op, ''), coalesce(t.reactie_vervalt_op, ''), coalesce(t.oplossing_vervalt_op, ''), "
    "coalesce(t.gepauzeerd_op, ''), coalesce(t.opgelost_op, ''), coalesce(t.gesloten_op, ''), "
    "t.created_at, t.updated_at, "
    "coalesce(t.bot_conversation_id, ''), coalesce(t.bot_service_url, ''), coalesce(t.bot_message_id, ''), "
    "coalesce(t.herkomst_naam, ''), coalesce(t.verwijderd_op, ''), coalesce(t.mail_account_id, 0), "
    "coalesce(t.cc, ''), coalesce(t.antwoord_voorkeur, '') "
    "FROM tickets t "
    "LEFT JOIN categories c ON c.id = t.categorie_id "
    "LEFT JOIN locations l ON l.id = t.locatie_id "
    "LEFT JOIN teams tm ON tm.id = t.team_id "
    "LEFT JOIN users u ON u.id = t.toegewezen_id";

// Reads the columns in the order of TicketSelect, k moving one place per field. A column added or
// moved in one must be added or moved at the same place in the other: a mismatch is no compile
// error, and each later field would take its neighbour's value.
Ticket scanTicket(const sqlite::Statement& r) {
    Ticket t;
    int k = 0;
    t.ID = r.columnInt(k++);
    t.Nummer = r.columnText(k++);
    t.Soort = r.columnText(k++);
    t.Onderwerp = r.columnText(k++);
    t.Beschrijving = r.columnText(k++);
    t.MelderID = r.columnInt(k++);
    t.MelderNaam = r.columnText(k++);
    t.MelderEmail = r.columnText(k++);
    t.CategorieID = r.columnInt(k++);
    t.Categorie = r.columnText(k++);
    t.LocatieID = r.columnInt(k++);
    t.Locatie = r.columnText(k++);
    t.TeamID = r.columnInt(k++);
    t.Team = r.columnText(k++);
    t.ToegewezenID = r.columnInt(k++);
    t.Toegewezen = r.columnText(k++);
    t.Status = StatusVanTekst(r.columnTextView(k++));
    t.Prioriteit = r.columnInt(k++);
    t.Kanaal = r.columnText(k++);
    t.GeplandOp = r.columnText(k++);
    t.ReactieVervalt = r.columnText(k++);
    t.OplossingVervalt = r.columnText(k++);
    t.GepauzeerdOp = r.columnText(k++);
    t.OpgelostOp = r.columnText(k++);
    t.GeslotenOp = r.columnText(k++);
    t.CreatedAt = r.columnText(k++);
    t.UpdatedAt = r.columnText(k++);
    t.BotConversationID = r.columnText(k++);
    t.BotServiceURL = r.columnText(k++);
    t.BotMessageID = r.columnText(k++);
    t.HerkomstNaam = r.columnText(k++);
    t.Verwijderd = r.columnText(k++);
    t.MailAccountID = r.columnInt(k++);
    t.CC = r.columnText(k++);
    t.AntwoordVoorkeur = r.columnText(k++);
    return t;
}

namespace {

// `n` digits at `pos`, or -1.
int cijferReeks(std::string_view s, std::size_t pos, std::size_t n) {
    // Digits only, so a sign or a space gives -1 where a general number parser might accept it.
    // With at most four digits asked for here, the int cannot overflow.
    if (pos + n > s.size()) return -1;
    int waarde = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        waarde = waarde * 10 + (s[i] - '0');
    }
    return waarde;
}

// "yyyy-mm-dd" at the start of `s`.
std::optional<chr::sys_days> datumVan(std::string_view s) {
    // The length is tested first, so reading positions 4 and 7 stays within the text. Anything
    // after the tenth character is left to the caller to judge.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    const int j = cijferReeks(s, 0, 4), m = cijferReeks(s, 5, 2), d = cijferReeks(s, 8, 2);
    if (j < 0 || m < 0 || d < 0) return std::nullopt;
    const chr::year_month_day ymd{chr::year{j}, chr::month{static_cast<unsigned>(m)},
                                  chr::day{static_cast<unsigned>(d)}};
    // Digits alone do not make a date: month 13 and 2023-02-29 get this far and are refused here.
    if (!ymd.ok()) return std::nullopt;
    return chr::sys_days{ymd};
}

// "hh:mm" or "hh:mm:ss" at `pos` up to the end of `s`.
std::optional<chr::seconds> klokVan(std::string_view s, std::size_t pos, bool seconden) {
    const std::size_t lengte = seconden ? 8 : 5;
    // The text must end exactly where the clock ends: from position 11 that is 19 characters with
    // seconds and 16 without. This test comes first, so the colons are read within the text and
    // trailing characters are refused.
    if (s.size() != pos + lengte || s[pos + 2] != ':' || (seconden && s[pos + 5] != ':')) return std::nullopt;
    const int u = cijferReeks(s, pos, 2), m = cijferReeks(s, pos + 3, 2);
    const int sec = seconden ? cijferReeks(s, pos + 6, 2) : 0;
    // The -1 of cijferReeks is caught here too; 24:00 and a second of 60 are refused.
    if (u < 0 || m < 0 || sec < 0 || u > 23 || m > 59 || sec > 59) return std::nullopt;
    return chr::hours{u} + chr::minutes{m} + chr::seconds{sec};
}

}  // namespace

// Tries the forms with a zone first, then a bare date, then a date with a clock. Forms without a
// zone are taken as UTC, and text that fits no form gives no value rather than an error.
std::optional<Moment> parseTicketTijd(std::string_view invoer) {
    const std::string_view s = text::TrimUnicode(invoer);
    if (s.empty()) return std::nullopt;
    // The stored form, RFC 3339 and date "T" time "Z" all carry a zone.
    if (s.size() > 10 && s[10] == 'T') {
        // A failure here is not final: "2024-05-06T07:08" has a T but no zone, and is read further
        // down.
        if (auto m = LeesTijd(s)) return m;
    }
    auto dag = datumVan(s);
    if (!dag) return std::nullopt;
    // A date alone means the start of that day, 00:00 UTC.
    if (s.size() == 10) return Moment{*dag};
    // The separator decides whether seconds are expected: "2024-05-06 07:08:09" is read here and
    // "2024-05-06 07:08" is refused, while after a T the clock has to stop at the minutes.
    if (s[10] == ' ') {
        if (auto k = klokVan(s, 11, true)) return Moment{*dag + *k};
    } else if (s[10] == 'T') {
        if (auto k = klokVan(s, 11, false)) return Moment{*dag + *k};
    }
    return std::nullopt;
}

namespace {

// A running ticket whose stored or entered time lies before `nu`; false when it cannot be read.
bool lopendEnVoorbij(TicketStatus status, std::string_view tijd, Moment nu) {
    // The status goes first, so a ticket that no longer runs is never late, whatever its times
    // say. The comparison is strict: a time equal to `nu` has not passed yet. An empty time cannot
    // be read and so gives false.
    if (!StatusIn(status, LopendeStatussen)) return false;
    auto m = parseTicketTijd(tijd);
    return m && *m < nu;
}

}  // namespace

bool Ticket::Lopend() const {
    return StatusIn(Status, LopendeStatussen);
}

// Late against the planned moment; OverDeadline applies the same rule to the resolution deadline,
// so a ticket can be one without the other.
bool Ticket::TeLaat(Moment nu) const {
    return lopendEnVoorbij(Status, GeplandOp, nu);
}

bool Ticket::OverDeadline(Moment nu) const {
    return lopendEnVoorbij(Status, OplossingVervalt, nu);
}

// Shares its helper with Ticket, so a row in the queue and the ticket itself give the same answer
// for the same values.
bool WachtrijRij::TeLaat(Moment nu) const {
    return lopendEnVoorbij(Status, GeplandOp, nu);
}

bool WachtrijRij::OverDeadline(Moment nu) const {
    return lopendEnVoorbij(Status, OplossingVervalt, nu);
}

// Works on the connection it is given, so it can also read inside a caller's open transaction. An
// id without a ticket comes back as the error of queryOne, not as an empty Ticket.
Uitkomst<Ticket> haalID(sqlite::Database& db, int64_t id) {
    auto st = PROBEER(db.queryOne(std::string(TicketSelect) + " WHERE t.id = ?", id));
    return scanTicket(st);
}

Uitkomst<Ticket> HaalID(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) { return haalID(db, id); });
}

Uitkomst<Ticket> Haal(Store& opslag, std::string_view nummer) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<Ticket> {
        auto st = PROBEER(db.queryOne(std::string(TicketSelect) + " WHERE t.nummer = ?", nummer));
        return scanTicket(st);
    });
}

namespace {

// NULL for a text that is blank after trimming, else the text unchanged.
std::optional<std::string_view> tekstOfNull(std::string_view s) {
    // The result is a view into the caller's text, which has to live until the statement has run.
    if (!nietLeeg(s)) return std::nullopt;
    return s;
}

}  // namespace

// Checks the input and fills in defaults, works out the deadlines, then writes the ticket and its
// creation event in one transaction and reads the result back. An error in any of these steps is
// returned to the caller.
Uitkomst<Ticket> Maak(Store& opslag, const NieuwTicket& n) {
    const std::string onderwerp = trimSpatie(n.Onderwerp);
    if (onderwerp.empty()) return fout("een onderwerp is verplicht", FoutSoort::ongeldig);
    // The texts are checked as they were given, before the trimmed subject or any other value is
    // stored.
    PROBEER(geldigeTeksten({n.Onderwerp, n.Beschrijving, n.MelderNaam, n.MelderEmail, n.HerkomstNaam}));
    const std::string soort(SoortTekstOfStandaard(n.Soort));
    const std::string kanaal = n.Kanaal.empty() ? std::string("portaal") : n.Kanaal;
    // A priority outside 1 to 3 is no error but becomes 2: both 0 and 7 are stored as 2.
    const int64_t prioriteit = n.Prioriteit >= 1 && n.Prioriteit <= 3 ? n.Prioriteit : 2;
    // The default team is asked for only when none was given, and failing to find it ends the
    // creation before anything is written.
    const int64_t team = n.TeamID > 0 ? n.TeamID : PROBEER(StandaardTeam(opslag));

    // Everything that reads settings comes before the write connection is held.
    const Moment nu = opslag.NuMoment();
    // One moment serves the number, the deadlines and both timestamps, so a new ticket has
    // created_at equal to updated_at.
    const std::string nuTekst = TijdTekst(nu);
    std::optional<std::string> reactie, oplossing;
    // Without automatic terms both values stay empty and the deadline columns are stored as NULL,
    // which TicketSelect later returns as empty texts.
    if (TermijnenAutomatisch(opslag)) {
        const auto [r, o] = Kalender(opslag).Bereken(nu, TermijnMinuten(opslag, "reactie", prioriteit),
                                                     TermijnMinuten(opslag, "oplossing", prioriteit));
        reactie = TijdTekst(r);
        oplossing = TijdTekst(o);
    }
    const store::NummerFormaat formaat = HaalNummerFormaat(opslag);

    // The number is chosen and taken inside one transaction that holds the
    // write connection: no other creation can choose it meanwhile.
    auto id = opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        const std::string nummer = PROBEER(neemNummer(db, formaat, nu));
        PROBEER(db.run(
            "INSERT INTO tickets (nummer, soort, onderwerp, beschrijving, melder_id, melder_naam, melder_email, "
            "categorie_id, locatie_id, team_id, prioriteit, kanaal, reactie_vervalt_op, oplossing_vervalt_op, "
            "mail_account_id, bot_conversation_id, bot_service_url, bot_message_id, herkomst_naam, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            nummer, soort, onderwerp, n.Beschrijving, idOfNull(n.MelderID), tekstOfNull(n.MelderNaam),
            tekstOfNull(n.MelderEmail), idOfNull(n.CategorieID), idOfNull(n.LocatieID), team, prioriteit, kanaal,
            reactie, oplossing, idOfNull(n.MailAccountID), tekstOfNull(n.BotConversationID),
            tekstOfNull(n.BotServiceURL), tekstOfNull(n.BotMessageID), tekstOfNull(n.HerkomstNaam), nuTekst, nuTekst));
        // Read straight after the insert: the event written below is an insert of its own and
        // would replace this id.
        const int64_t nieuw = db.lastInsertId();
        RaakAan(opslag, n.MelderID);  // on the same connection, inside this transaction
        logEvent(db, nieuw, "aangemaakt", CodeRegel({"aangemaakt", {{"kanaal", kanaal}}}));
        return nieuw;
    });
    if (!id) return fout(std::move(id).error());
    // Reading the ticket back fills what the insert did not have at hand, such as the names from
    // the joined tables and the columns left to their defaults.
    return HaalID(opslag, *id);
}

// Moves updated_at along with the change, unlike ZetAntwoordVoorkeur below. An id that matches no
// ticket updates no row, which SQL does not count as an error.
Leeg ZetCC(Store& opslag, int64_t id, std::string_view cc) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE tickets SET cc = ?, updated_at = ? WHERE id = ?", cc, nu, id);
    });
}

// Leaves updated_at alone, so setting the preference does not make the ticket look recently
// changed.
Leeg ZetAntwoordVoorkeur(Store& opslag, int64_t id, std::string_view voorkeur) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE tickets SET antwoord_voorkeur = ? WHERE id = ?", voorkeur, id);
    });
}

}  // namespace orvanta::store
