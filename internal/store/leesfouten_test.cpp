// A reader whose table cannot be read answers with an error, never with an empty list,
// false, zero or "none": a failing database must not look like "nothing there".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/categorieen.h"
#include "store/kennis.h"
#include "store/meldingen.h"
#include "store/teksten.h"
#include "store/testgegevens.h"
#include "store/tickets.h"

namespace orvanta::store {
namespace {

class LeesFouten : public test::GegevensTest {};

// Whether the result is an error other than "no such row".
template <class T>
bool faalt(const Uitkomst<T>& u) {
    // "No such row" is a proper answer of a look-up, so it does not count as failing. Without this
    // exception, look-ups of an id that does not exist would already fail the check made with the
    // table in place.
    return !u && !u.error().is(FoutSoort::geenRijen);
}

// Takes away one table at a time by renaming it and calls a reader that needs it, once before and
// once after. The reader must work the first time and give an error the second.
TEST_F(LeesFouten, EenOnleesbareTabelIsEenFoutGeenLeegAntwoord) {
    const int64_t ik = gebruiker("Ik", "ik@x.nl");
    const int64_t t = ticket("T-1");
    struct Geval {
        std::string tabel;
        std::string lezer;
        std::function<bool()> faalt;
    };
    // Each case names the table to take away, the reader for the failure text, and the call
    // itself. The calls are closures because each runs twice, against two states of the database;
    // they use the user and ticket made above.
    const std::vector<Geval> gevallen = {
        {"berichten", "Berichten", [&] { return faalt(Berichten(*store_, 0)); }},
        {"berichten", "Bericht", [&] { return faalt(Bericht(*store_, "mail_antwoord", 0)); }},
        {"melder_sjablonen", "LijstMelderSjablonen", [&] { return faalt(LijstMelderSjablonen(*store_)); }},
        {"melder_sjablonen", "SjabloonVoorMelderInTaal",
         [&] { return faalt(SjabloonVoorMelderInTaal(*store_, "nieuw", "extern", 0, "en")); }},
        {"meldingsregels", "Regel", [&] { return faalt(Regel(*store_, "nieuw_ticket")); }},
        {"user_meldingsregels", "WilMelding", [&] { return faalt(WilMelding(*store_, ik, 1)); }},
        {"user_meldingsregels", "MeldingsregelsVoorGebruiker",
         [&] { return faalt(MeldingsregelsVoorGebruiker(*store_, ik)); }},
        {"team_meldingsregels", "TeamRegelAfwijking", [&] { return faalt(TeamRegelAfwijking(*store_, 1, 1)); }},
        {"comments", "RecenteReacties", [&] { return faalt(RecenteReacties(*store_, 10)); }},
        {"notificaties", "TelOngelezen", [&] { return faalt(TelOngelezen(*store_, ik)); }},
        {"notificaties", "MaakNotificatie", [&] { return faalt(MaakNotificatie(*store_, ik, t, "x", "y")); }},
        {"users", "TeamsChatVan", [&] { return faalt(TeamsChatVan(*store_, ik)); }},
        {"users", "AccountJongerDan", [&] { return faalt(AccountJongerDan(*store_, ik, "2000-01-01")); }},
        {"knowledge_bestanden", "TelWachtendeKennis", [&] { return faalt(TelWachtendeKennis(*store_)); }},
        {"knowledge_wijzigingen", "WachtendeKennisWijzigingVoor",
         [&] { return faalt(WachtendeKennisWijzigingVoor(*store_, 1)); }},
        {"problem_tickets", "ProbleemVanTicket", [&] { return faalt(ProbleemVanTicket(*store_, t)); }},
        {"problem_tickets", "ProbleemImpact", [&] { return faalt(ProbleemImpact(*store_, 1)); }},
        {"problems", "VergelijkbareProblemen", [&] { return faalt(VergelijkbareProblemen(*store_, "printer", 5)); }},
        {"locations", "LocatieOpNaam", [&] { return faalt(LocatieOpNaam(*store_, "Kantoor")); }},
        {"tickets", "MeldingenUit", [&] { return faalt(MeldingenUit(*store_, t)); }},
        {"tickets", "TicketsZonderMeldingen", [&] { return faalt(TicketsZonderMeldingen(*store_)); }},
        {"tickets", "AantalVerwijderd", [&] { return faalt(AantalVerwijderd(*store_)); }},
        // Counts are kept per ticket version, so each call asks for a series not asked before.
        {"tickets", "TelNummersInReeks",
         [&, n = 0]() mutable { return faalt(TelNummersInReeks(*store_, "T-" + std::to_string(n++))); }},
        {"tickets", "LeegPrullenbakHelemaal", [&] { return faalt(LeegPrullenbakHelemaal(*store_)); }},
        {"users", "MeldersZonderTickets", [&] { return faalt(MeldersZonderTickets(*store_)); }},
    };
    for (const auto& g : gevallen) {
        // Without this first call, a reader that fails for another reason would pass the test.
        EXPECT_FALSE(g.faalt()) << g.lezer << " leest niet eens met de tabel op zijn plaats";
        // A renamed table makes the reader's query fail on an unknown name, while its rows are
        // kept for the cases that follow.
        sql("ALTER TABLE " + g.tabel + " RENAME TO weg");
        EXPECT_TRUE(g.faalt()) << g.lezer << " zonder " << g.tabel;
        // Puts the table back for the next case. The checks above are EXPECT and not ASSERT, so
        // this line is reached after a failed check too and one bad reader does not spoil the
        // rest.
        sql("ALTER TABLE weg RENAME TO " + g.tabel);
    }
}

// An import that fails part-way adds none of its names and says so, instead of counting
// the ones that got in.
TEST_F(LeesFouten, ImporterenIsAllesOfNiets) {
    // The trigger refuses only 'Zolder', the second name of the list, so that the import fails
    // after 'Kelder' has had its turn.
    sql("CREATE TRIGGER geen_zolder BEFORE INSERT ON locations WHEN NEW.naam = 'Zolder' "
        "BEGIN SELECT RAISE(ABORT, 'geweigerd'); END");
    auto uitslag = ImporteerLocaties(*store_, {"Kelder", "Zolder"});
    EXPECT_FALSE(uitslag);
    // Zero rows shows that the first name was undone as well; an import that kept what it had
    // would leave 1 here.
    EXPECT_EQ(tel("SELECT count(*) FROM locations WHERE naam = 'Kelder'"), 0);
}

}  // namespace
}  // namespace orvanta::store
