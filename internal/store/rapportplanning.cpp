// Report schedules: the table rapport_planning and the rules of their due moments.
#include "store/rapportplanning.h"

#include <algorithm>
#include <chrono>

#include "store/lezen_intern.h"
#include "store/store.h"
#include "store/tijd.h"

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

// Keeps report schedules in the database and works out from the local clock whether one is due.
// Moment turns frequency, day and time into the latest planned moment not after now, with 07:00
// where the time cannot be read. MoetNu sets that moment against the schedule's creation and its
// last recorded run, so after ZetRapportVerstuurd the schedule must be read again before it is
// asked anew. Recipients are one text, which Stukken splits and Adressen filters before
// BewaarRapportPlanning stores it.
constexpr Klokslag kStandaardTijd{7, 0};

bool isScheiding(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

int cijfer(char c) {
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

// The moment the clock in `zone` reads `tijd` on `datum`.
sla::Moment op(chr::year_month_day datum, Klokslag tijd, const sla::Zone& zone) {
    const chr::local_seconds lokaal = chr::local_days{datum} + chr::hours{tijd.uur} + chr::minutes{tijd.minuut};
    return UitLokaal(lokaal, zone);
}

// Steps by calendar days and not by 24 hours, so the clock time stays the same when the zone's
// offset changes in between.
chr::year_month_day plusDagen(chr::year_month_day d, int dagen) {
    return chr::year_month_day{chr::sys_days{d} + chr::days{dagen}};
}

}  // namespace

// Accepts one or two digits for the hour and exactly two for the minutes: "7:05" and "07:05" are
// read, "07:5" and "24:00" are not. A text without a colon fails the first test too, as npos is
// neither 1 nor 2.
std::optional<Klokslag> LeesPlanTijd(std::string_view t) {
    const size_t dubbelepunt = t.find(':');
    if (dubbelepunt != 1 && dubbelepunt != 2) return std::nullopt;
    if (t.size() != dubbelepunt + 3) return std::nullopt;
    int uur = 0;
    for (size_t i = 0; i < dubbelepunt; ++i) {
        if (cijfer(t[i]) < 0) return std::nullopt;
        uur = uur * 10 + cijfer(t[i]);
    }
    const int m1 = cijfer(t[dubbelepunt + 1]), m2 = cijfer(t[dubbelepunt + 2]);
    if (m1 < 0 || m2 < 0) return std::nullopt;
    const int minuut = m1 * 10 + m2;
    if (uur > 23 || minuut > 59) return std::nullopt;
    return Klokslag{uur, minuut};
}

// An unknown frequency counts as weekly, just as in Moment.
int64_t RapportPlanning::Periode() const {
    if (Frequentie == "dag") return 1;
    if (Frequentie == "maand") return 30;
    return 7;
}

std::vector<std::string> RapportPlanning::Adressen() const {
    std::vector<std::string> uit;
    for (std::string& stuk : Stukken())
        if (stuk.find('@') != std::string::npos) uit.push_back(std::move(stuk));
    return uit;
}

// Runs of separators count as one, so "a,; b" gives "a" and "b". Separators at the end give an
// empty piece, which is skipped, and the rest is then empty.
std::vector<std::string> RapportPlanning::Stukken() const {
    std::vector<std::string> uit;
    std::string_view rest = Ontvangers;
    while (!rest.empty()) {
        size_t begin = 0;
        while (begin < rest.size() && isScheiding(rest[begin])) ++begin;
        size_t eind = begin;
        while (eind < rest.size() && !isScheiding(rest[eind])) ++eind;
        const std::string_view stuk = rest.substr(begin, eind - begin);
        if (!stuk.empty()) uit.emplace_back(stuk);
        rest.remove_prefix(eind);
    }
    return uit;
}

sla::Moment RapportPlanning::Moment(sla::Moment nu, const sla::Zone& zone) const {
    const Klokslag tijd = LeesPlanTijd(Tijd).value_or(kStandaardTijd);
    const chr::year_month_day vandaag = LokaleDatum(nu, zone);

    if (Frequentie == "dag") {
        const sla::Moment m = op(vandaag, tijd, zone);
        // Before today's time the latest moment is yesterday's: at 06:30 a 07:00 schedule gives
        // yesterday 07:00. At 07:00 exactly it is today's.
        return m <= nu ? m : op(plusDagen(vandaag, -1), tijd, zone);
    }
    if (Frequentie == "maand") {
        // Days stop at 28 so that the date exists in every month; any other value becomes the 1st.
        const unsigned dag = Dag >= 1 && Dag <= 28 ? static_cast<unsigned>(Dag) : 1u;
        const chr::year_month_day deze{vandaag.year(), vandaag.month(), chr::day{dag}};
        const sla::Moment m = op(deze, tijd, zone);
        if (m <= nu) return m;
        const chr::year_month vorige = chr::year_month{vandaag.year(), vandaag.month()} - chr::months{1};
        return op(chr::year_month_day{vorige.year(), vorige.month(), chr::day{dag}}, tijd, zone);
    }
    const int gewenst = Dag >= 1 && Dag <= 7 ? static_cast<int>(Dag) : 1;
    const int weekdag = static_cast<int>(chr::weekday{chr::sys_days{vandaag}}.iso_encoding());
    // Weekdays run from Monday 1 to Sunday 7. On a Wednesday, day 1 gives two days back and day 5
    // two days ahead; the latter is still to come, so the last line goes back a week.
    const chr::year_month_day deze = plusDagen(vandaag, gewenst - weekdag);
    const sla::Moment m = op(deze, tijd, zone);
    return m <= nu ? m : op(plusDagen(deze, -7), tijd, zone);
}

bool RapportPlanning::MoetNu(sla::Moment nu, std::optional<sla::Moment> aangemaakt, const sla::Zone& zone) const {
    const sla::Moment m = Moment(nu, zone);
    // A schedule made after its latest moment waits for the next one.
    if (aangemaakt && *aangemaakt > m) return false;
    const auto laatst = LeesTijd(LaatstOp);
    // An empty or unreadable LaatstOp counts as never run. Only the latest moment is looked at, so
    // several missed ones lead to one run.
    return !laatst || *laatst < m;
}

Uitkomst<std::vector<RapportPlanning>> LijstRapportPlanning(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) {
        return alleRijen(
            db,
            "SELECT id, naam, frequentie, dag, tijd, ontvangers, COALESCE(team_id, 0), COALESCE(laatst_op, ''), "
            "COALESCE(fout, '') FROM rapport_planning ORDER BY naam, id",
            [](const sqlite::Statement& r) {
                // The values fill the fields by position, so the SELECT must keep the order in
                // which RapportPlanning declares them.
                return RapportPlanning{r.columnInt(0), r.columnText(1), r.columnText(2),
                                       r.columnInt(3), r.columnText(4), r.columnText(5),
                                       r.columnInt(6), r.columnText(7), r.columnText(8)};
            });
    });
}

Uitkomst<std::optional<sla::Moment>> RapportPlanningAangemaakt(Store& opslag, int64_t id) {
    const std::string tekst = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        return db.queryText("SELECT created_at FROM rapport_planning WHERE id = ?", id);
    }));
    return LeesTijd(tekst);
}

// Adds a new row at every call; the id in `p` is not used. Pieces without "@" are not stored, and
// a negative team becomes 0 and then NULL.
Uitkomst<int64_t> BewaarRapportPlanning(Store& opslag, const RapportPlanning& p) {
    std::string ontvangers;
    for (const std::string& a : p.Adressen()) ontvangers += (ontvangers.empty() ? "" : ", ") + a;
    // No team (0) is stored as NULL.
    const int64_t team = std::max<int64_t>(p.TeamID, 0);
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        PROBEER(
            db.run("INSERT INTO rapport_planning (naam, frequentie, dag, tijd, ontvangers, team_id, created_at) "
                   "VALUES (?, ?, ?, ?, ?, NULLIF(?, 0), ?)",
                   p.Naam, p.Frequentie, p.Dag, p.Tijd, ontvangers, team, opslag.Nu()));
        return db.lastInsertId();
    });
}

Leeg VerwijderRapportPlanning(Store& opslag, int64_t id) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM rapport_planning WHERE id = ?", id); });
}

// laatst_op is set after a failure as well, so a failed report waits for the next planned moment.
// An empty `fout` stores NULL and so clears an earlier error.
Leeg ZetRapportVerstuurd(Store& opslag, int64_t id, std::string_view fout) {
    const std::optional<std::string> tekst = fout.empty() ? std::nullopt : std::optional<std::string>(fout);
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE rapport_planning SET laatst_op = ?, fout = ? WHERE id = ?", opslag.Nu(), tekst, id);
    });
}

}  // namespace orvanta::store
