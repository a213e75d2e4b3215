#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "store/adressen.h"
#include "store/databasebestand.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/tickettest.h"

namespace orvanta::store {
namespace {

namespace chr = std::chrono;

using test::nieuwTicket;
using test::TicketTest;

TEST_F(TicketTest, NummerVormen) {
    struct Geval {
        std::string prefix, datum, lengte, scheiding;
        std::string eerste;
    };
    // The store's clock stands at 2026-03-02 09:00 UTC: the same date in every zone.
    const Geval gevallen[] = {
        {"", "jaar", "6", "-", "2026-000001"},
        {"", "", "", "", "2026-000001"},  // empty settings take the defaults
        {"T", "jaar", "6", "-", "T-2026-000001"},
        {" T ", "jaar", "4", "-", "T-2026-0001"},
        {"", "dag", "6", "-", "20260302-000001"},
        {"T", "dag", "3", "", "T-20260302-001"},
        {"T", "geen", "6", "-", "T-000001"},
        {"T", "jaar", "6", "/", "T2026000001"},      // anything but "-" means no separator
        {"", "maand", "6", "-", "000001"},           // an unknown date part means none
        {"", "jaar", "2", "-", "2026-001"},          // raised to 3 digits
        {"", "jaar", "15", "-", "2026-0000000001"},  // lowered to 10
        {"", "jaar", "x", "-", "2026-000001"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.prefix + "|" + g.datum + "|" + g.lengte + "|" + g.scheiding);
        // A fresh desk for each form: no tickets and no numbers handed out.
        sql("DELETE FROM tickets; DELETE FROM settings WHERE key LIKE 'nummer_reeks_%'");
        zet("nummer_prefix", g.prefix);
        zet("nummer_datum", g.datum);
        zet("nummer_lengte", g.lengte);
        zet("nummer_scheiding", g.scheiding);
        EXPECT_EQ(store::HaalNummerFormaat(*store_).Voorbeeld(nu), g.eerste);
        EXPECT_EQ(maak().Nummer, g.eerste);
        // The second number of the series is one higher, in the same form.
        const std::string tweede = maak().Nummer;
        EXPECT_EQ(tweede.size(), g.eerste.size());
        EXPECT_EQ(tweede.back(), '2');
    }
}

TEST_F(TicketTest, ANumberIsNeverHandedOutTwice) {
    const Ticket eerste = maak();
    Ticket tweede = maak();
    ASSERT_EQ(tweede.Nummer, "2026-000002");
    const std::string sleutel = store::VolgSleutel(*store_, tweede.Nummer).value();

    // The newest ticket wiped from the trash: its number stays spent.
    ASSERT_TRUE(store::ZetTicketVerwijderd(*store_, tweede.ID, 0));
    ASSERT_TRUE(store::WisTicket(*store_, tweede.ID, tweede.Nummer));
    EXPECT_EQ(maak().Nummer, "2026-000003");

    // Archived and later deleted from the archive: gone from both tables, still spent.
    sql("INSERT INTO tickets_archief (nummer, onderwerp, gearchiveerd_op) VALUES ('2026-000004', 'x', 'x')");
    EXPECT_EQ(maak().Nummer, "2026-000005");
    sql("DELETE FROM tickets WHERE nummer = '2026-000005'");
    sql("DELETE FROM tickets_archief");

    // After a restart.
    ASSERT_TRUE(store_->Close());
    auto opnieuw = Store::Open((map_.pad() / store::kDatabaseBestand).string());
    ASSERT_TRUE(opnieuw) << opnieuw.error().tekst();
    store_ = std::move(*opnieuw);
    store_->ZetKlok([this] { return nu; });
    EXPECT_EQ(maak().Nummer, "2026-000006");
    // The follow key of a number stays what it was: links already mailed keep their meaning.
    EXPECT_EQ(store::VolgSleutel(*store_, "2026-000002").value(), sleutel);
    EXPECT_EQ(eerste.Nummer, "2026-000001");

    // Another series keeps its own count.
    nu = chr::sys_days{chr::year{2027} / 1 / 15} + chr::hours{12};
    EXPECT_EQ(maak().Nummer, "2027-000001");
}

TEST_F(TicketTest, VolgendNummerInDeReeks) {
    sql("INSERT INTO tickets (nummer, onderwerp) VALUES ('2026-000041', 'a'), ('2025-000900', 'b')");
    EXPECT_EQ(store::volgendNummer(*store_).value(), "2026-000042");
    // Archived numbers count too.
    sql("INSERT INTO tickets_archief (nummer, onderwerp, gearchiveerd_op) VALUES ('2026-000050', 'c', 'x')");
    EXPECT_EQ(store::volgendNummer(*store_).value(), "2026-000051");
    // A new year starts a new series.
    nu = chr::sys_days{chr::year{2027} / 1 / 15} + chr::hours{12};
    EXPECT_EQ(store::volgendNummer(*store_).value(), "2027-000001");
    // The front part is matched exactly: a lower-case prefix is another series.
    zet("nummer_prefix", "T");
    sql("INSERT INTO tickets (nummer, onderwerp) VALUES ('t-2027-000007', 'd')");
    EXPECT_EQ(store::volgendNummer(*store_).value(), "T-2027-000001");
    EXPECT_EQ(store::TelNummersInReeks(*store_, "T-2027-"), 1);  // LIKE ignores ASCII case
    // The count is kept between reads and follows the next ticket at once.
    sql("INSERT INTO tickets (nummer, onderwerp) VALUES ('T-2027-000001', 'e')");
    EXPECT_EQ(store::TelNummersInReeks(*store_, "T-2027-"), 2);
}

TEST_F(TicketTest, ReeksVoorbijZijnBreedteBlijftWerken) {
    zet("nummer_lengte", "3");
    sql("INSERT INTO tickets (nummer, onderwerp) VALUES ('2026-998', 'a'), ('2026-999', 'b')");
    // "2026-999" stays the highest text while the numbers grow past it.
    std::set<std::string> nummers;
    for (int i = 0; i < 40; ++i) {
        auto t = store::Maak(*store_, nieuwTicket("nummer " + std::to_string(i)));
        ASSERT_TRUE(t.has_value()) << i << ": " << t.error().tekst();
        nummers.insert(t->Nummer);
        EXPECT_EQ(t->Nummer, "2026-" + std::to_string(1000 + i));
    }
    EXPECT_EQ(nummers.size(), 40u);

    // Without any front part every number is in the series.
    zet("nummer_datum", "geen");
    sql("DELETE FROM tickets");
    sql("INSERT INTO tickets (nummer, onderwerp) VALUES ('999', 'a'), ('1000', 'b'), ('1001', 'c')");
    EXPECT_EQ(maak().Nummer, "1002");
    EXPECT_EQ(maak().Nummer, "1003");
}

TEST_F(TicketTest, GelijktijdigAanmakenVerliestNiets) {
    constexpr int draden = 4, perDraad = 25;
    std::vector<std::thread> werkers;
    std::atomic<int> fouten{0};
    for (int d = 0; d < draden; ++d) {
        werkers.emplace_back([&, d] {
            for (int i = 0; i < perDraad; ++i) {
                auto t = store::Maak(*store_, nieuwTicket("draad " + std::to_string(d)));
                if (!t) ++fouten;
            }
        });
    }
    for (auto& w : werkers) w.join();
    EXPECT_EQ(fouten.load(), 0);
    EXPECT_EQ(tel("SELECT count(DISTINCT nummer) FROM tickets"), draden * perDraad);
    EXPECT_EQ(tekst("SELECT max(nummer) FROM tickets"), "2026-000100");
}

TEST_F(TicketTest, MaakNormaliseert) {
    int64_t melder = store::ZoekOfMaakMelder(*store_, "Mel", "mel@x.nl").value();
    NieuwTicket n;
    n.Soort = "Storing";
    n.Onderwerp = "  Printer stuk  ";
    n.Beschrijving = "  lade 2  ";
    n.MelderID = melder;
    n.MelderNaam = " Mel ";
    n.MelderEmail = "   ";
    n.Prioriteit = 4;
    n.HerkomstNaam = "Kanaal A";
    auto t = store::Maak(*store_, n).value();
    EXPECT_EQ(t.Soort, "storing");
    EXPECT_EQ(t.Onderwerp, "Printer stuk");
    EXPECT_EQ(t.Beschrijving, "  lade 2  ");
    EXPECT_EQ(t.MelderNaam, " Mel ");  // kept as handed over
    EXPECT_EQ(tel("SELECT count(*) FROM tickets WHERE melder_email IS NULL"), 1);
    EXPECT_EQ(t.Prioriteit, 2);
    EXPECT_EQ(t.Kanaal, "portaal");
    EXPECT_EQ(t.Status, store::TicketStatus::nieuw);
    EXPECT_EQ(t.TeamID, store::StandaardTeam(*store_).value());
    EXPECT_EQ(t.Team, "ICT Servicedesk");
    EXPECT_EQ(t.HerkomstNaam, "Kanaal A");
    EXPECT_EQ(t.CreatedAt, TijdTekst(nu));
    EXPECT_TRUE(t.ReactieVervalt.empty());  // automatic deadlines are off
    EXPECT_FALSE(t.OverDeadline(nu));
    EXPECT_EQ(tekst("SELECT laatst_contact FROM users WHERE id = " + std::to_string(melder)), TijdTekst(nu));
    auto events = store::Events(*store_, t.ID).value();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Soort, "aangemaakt");
    EXPECT_EQ(events[0].Tekst, CodeRegel({"aangemaakt", {{"kanaal", "portaal"}}}));

    for (int64_t p : {0, -1, 1, 3}) {
        auto u = store::Maak(*store_, nieuwTicket("p", p, "mail")).value();
        EXPECT_EQ(u.Prioriteit, p >= 1 ? p : 2);
        EXPECT_EQ(u.Kanaal, "mail");
    }

    auto leeg = store::Maak(*store_, nieuwTicket(" \t "));
    ASSERT_FALSE(leeg.has_value());
    EXPECT_EQ(leeg.error().tekst(), "een onderwerp is verplicht");
    // A team that does not exist is refused by the database.
    EXPECT_FALSE(store::Maak(*store_, nieuwTicket("x", 0, "", 999)).has_value());
}

// Texts that are not UTF-8 never reach the tables: every page showing them would be broken.
TEST_F(TicketTest, OngeldigeUtf8WordtGeweigerdEnLaatNietsAchter) {
    const std::string kapot = "Caf\xE9";
    auto metVeld = [&](std::string NieuwTicket::*veld) {
        NieuwTicket n = nieuwTicket("geldig");
        n.*veld = kapot;
        return store::Maak(*store_, n);
    };
    for (auto veld :
         {&NieuwTicket::Onderwerp, &NieuwTicket::Beschrijving, &NieuwTicket::MelderNaam, &NieuwTicket::MelderEmail}) {
        auto t = metVeld(veld);
        ASSERT_FALSE(t);
        EXPECT_TRUE(t.error().is(FoutSoort::ongeldig)) << t.error().tekst();
    }
    EXPECT_EQ(tel("SELECT count(*) FROM tickets"), 0);
    EXPECT_FALSE(store::ZoekOfMaakMelder(*store_, kapot, "a@x.nl"));
    auto t = store::Maak(*store_, nieuwTicket("geldig")).value();
    EXPECT_FALSE(store::VoegComment(*store_, t.ID, 0, "Jan", kapot, false));
    EXPECT_FALSE(store::VoegComment(*store_, t.ID, 0, kapot, "tekst", false));
    EXPECT_TRUE(store::VoegComment(*store_, t.ID, 0, "Jan", "Café", false));
    EXPECT_EQ(tel("SELECT count(*) FROM comments"), 1);
}

TEST_F(TicketTest, AutomatischeTermijnen) {
    zet("termijn_automatisch", "1");
    auto t = store::Maak(*store_, nieuwTicket("x", 1)).value();
    const auto kal = store::Kalender(*store_);
    EXPECT_EQ(t.ReactieVervalt, TijdTekst(kal.Plus(nu, 60)));
    EXPECT_EQ(t.OplossingVervalt, TijdTekst(kal.Plus(nu, 240)));
    EXPECT_FALSE(t.OverDeadline(nu));
    EXPECT_TRUE(t.OverDeadline(nu + chr::hours{24 * 7}));
}

TEST(TicketTijd, ZesVormen) {
    const Moment basis = chr::sys_days{chr::year{2026} / 3 / 5};
    struct Geval {
        const char* tekst;
        std::optional<Moment> verwacht;
    };
    const Geval gevallen[] = {
        {"2026-03-05T14:07:09.250Z", basis + chr::hours{14} + chr::minutes{7} + chr::milliseconds{9250}},
        {"2026-03-05T16:07:09+02:00", basis + chr::hours{14} + chr::minutes{7} + chr::seconds{9}},
        {"2026-03-05T14:07:09Z", basis + chr::hours{14} + chr::minutes{7} + chr::seconds{9}},
        {"2026-03-05 14:07:09", basis + chr::hours{14} + chr::minutes{7} + chr::seconds{9}},
        {"  2026-03-05T14:07 ", basis + chr::hours{14} + chr::minutes{7}},
        {"2026-03-05", basis},
        {"", std::nullopt},
        {"2026-03-05T14", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"2026-03-05 14:07", std::nullopt},
        {"2026-03-05T25:00", std::nullopt},
        {"05-03-2026", std::nullopt},
        {"2026-03-05x", std::nullopt},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.tekst);
        EXPECT_EQ(parseTicketTijd(g.tekst), g.verwacht);
    }

    Ticket t;
    t.Status = TicketStatus::nieuw;
    t.GeplandOp = "2026-03-05T14:07";  // a date-and-time field, read as UTC
    t.OplossingVervalt = "2026-03-05T14:07:00.000Z";
    EXPECT_TRUE(t.TeLaat(basis + chr::hours{15}));
    EXPECT_FALSE(t.TeLaat(basis + chr::hours{14}));
    EXPECT_TRUE(t.OverDeadline(basis + chr::hours{15}));
    for (const TicketStatus status : {TicketStatus::wacht, TicketStatus::opgelost, TicketStatus::gesloten}) {
        t.Status = status;
        EXPECT_FALSE(t.OverDeadline(basis + chr::hours{15})) << StatusTekst(status);
        EXPECT_FALSE(t.TeLaat(basis + chr::hours{15})) << StatusTekst(status);
    }
}

TEST_F(TicketTest, HaalEnKleineSetters) {
    auto t = maak();
    EXPECT_EQ(store::Haal(*store_, t.Nummer).value().ID, t.ID);
    EXPECT_TRUE(store::Haal(*store_, "2026-999999").error().is(FoutSoort::geenRijen));
    EXPECT_TRUE(store::HaalID(*store_, t.ID + 100).error().is(FoutSoort::geenRijen));
    // Archived numbers are not found.
    sql("INSERT INTO tickets_archief (nummer, onderwerp, gearchiveerd_op) VALUES ('2025-000001', 'a', 'x')");
    EXPECT_FALSE(store::Haal(*store_, "2025-000001").has_value());

    nu += chr::minutes{5};
    ASSERT_TRUE(store::ZetAntwoordVoorkeur(*store_, t.ID, "mail"));
    auto na = store::HaalID(*store_, t.ID).value();
    EXPECT_EQ(na.AntwoordVoorkeur, "mail");
    EXPECT_EQ(na.UpdatedAt, t.UpdatedAt);
    ASSERT_TRUE(store::ZetCC(*store_, t.ID, "a@x.nl,b@x.nl"));
    na = store::HaalID(*store_, t.ID).value();
    EXPECT_EQ(na.CC, "a@x.nl,b@x.nl");
    EXPECT_EQ(na.UpdatedAt, TijdTekst(nu));
}

}  // namespace
}  // namespace orvanta::store

namespace orvanta::store {
namespace {

using test::TicketTest;

TEST_F(TicketTest, NummerJaarVolgtDeZoneVanDeDesk) {
    // 23:30 UTC on New Year's Eve: New Year's Day in Amsterdam, still the old year in New York.
    nu = chr::sys_days{chr::year{2026} / 12 / 31} + chr::hours{23} + chr::minutes{30};
    EXPECT_EQ(maak().Nummer, "2027-000001");
    ASSERT_TRUE(store_->ZetInstelling("tijdzone", "America/New_York"));
    EXPECT_EQ(maak().Nummer, "2026-000001");
}

}  // namespace
}  // namespace orvanta::store
