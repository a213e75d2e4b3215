/*
 * Drives the settings code from the lenient number parser up through cached reads, typed readers,
 * checked writes and seeding, and then the calendar and term functions that read their values from
 * it. The StoreTest cases start from a store that is already seeded, so a key the test did not
 * write may still hold a seeded value. Values that ZetInstelling would refuse go into the table by
 * SQL, which leaves the cache as it was. Such a value is seen only after VergeetInstellingen, a
 * write through ZetInstelling, or a move of the test clock `nu` past the cache's five seconds.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "log/log.h"
#include "store/kalender.h"
#include "store/store.h"
#include "store/testhulp.h"

namespace orvanta::store {
namespace {

using test::StoreTest;
namespace chr = std::chrono;

// Reading stops at the first character that is no digit, so "1.5" gives 1 and "0x10" gives 0. The
// sign must touch its digits, which is why "+ 5" and "--5" are unreadable.
TEST(InstellingInt, LeesregelsAlsTabel) {
    struct Geval {
        const char* tekst;
        // std::nullopt stands for unreadable, which differs from a readable 0: InstellingInt
        // replaces only the former by its caller's fallback.
        std::optional<int64_t> verwacht;
    } gevallen[] = {
        {"24", 24},
        {" 7", 7},
        {"\t\r 8", 8},
        {"\xC2\xA0"
         "9",
         9},  // a no-break space is white space too
        {"-3", -3},
        {"+5", 5},
        {"12 woord", 12},
        {"1.5", 1},
        {"0x10", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"woord", std::nullopt},
        {"-", std::nullopt},
        {"+ 5", std::nullopt},
        {"--5", std::nullopt},
        {"99999999999999999999", std::nullopt},  // beyond 64 bits
        {"9223372036854775808", std::nullopt},
        {"\n5", std::nullopt},  // a line feed before the number
        {" \n5", std::nullopt},
        {"\r\n5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Geval& g : gevallen) EXPECT_EQ(LeesGeheelGetal(g.tekst), g.verwacht) << "\"" << g.tekst << "\"";
}

// The fallback comes from the caller here, not from the catalogue. A missing key and a stored
// empty text behave alike, because Instelling returns "" for both.
TEST_F(StoreTest, LezenMetTerugval) {
    ASSERT_TRUE(store_->ZetInstelling("leeg", ""));
    ASSERT_TRUE(store_->ZetInstelling("getal", "12 uur"));
    ASSERT_TRUE(store_->ZetInstelling("tekst", "abc"));
    EXPECT_EQ(store_->Instelling("bestaat_niet"), "");
    EXPECT_EQ(store_->InstellingOf("bestaat_niet", "x"), "x");
    EXPECT_EQ(store_->InstellingOf("leeg", "x"), "x");
    EXPECT_EQ(store_->InstellingOf("tekst", "x"), "abc");
    // "12 uur" counts as a number, since the digits before the space suffice; "abc" has no leading
    // digit and gives the fallback.
    EXPECT_EQ(store_->InstellingInt("getal", 5), 12);
    EXPECT_EQ(store_->InstellingInt("tekst", 5), 5);
    EXPECT_EQ(store_->InstellingInt("leeg", 5), 5);
    EXPECT_EQ(store_->InstellingInt("bestaat_niet", -1), -1);
}

// Collects the log lines written while it lives.
class LogVanger : public log::Sink {
  public:
    // The view is copied into a string, so the collected lines stay valid after the logger's own
    // buffer is gone.
    void WriteLine(std::string_view regel) override { regels.emplace_back(regel); }
    std::vector<std::string> regels;
};

// Getal, Aan and Tekst have no error result: a stored value that does not fit its entry turns into
// a usable one, the default or, for a clamped number, the nearest bound.
TEST_F(StoreTest, GetypteLezersBlijvenBinnenDeCatalogus) {
    // What an older version or a hand-edited table left: ZetInstelling refuses these.
    const auto ruw = [&](std::string_view sleutel, const std::string& waarde) {
        // Writing through Schrijf directly skips both the Toets check and the dropping of the
        // cache that ZetInstelling does.
        ASSERT_TRUE(store_->Schrijf([&](sqlite::Database& db) {
            return db.run("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", sleutel, waarde);
        }));
        // The test clock stands still, so without this the cached table would never age and the
        // next read would return the previous case's value.
        store_->VergeetInstellingen();
    };
    auto vanger = std::make_shared<LogVanger>();
    log::SetSink(vanger);
    // The declared default differs from the seeded value: Seed writes 180 for this key, but an
    // unusable value reads as 0.
    const InstellingDef& dagen = inst::BewaarTijdlijnDagen;  // 0 to 3650, default 0
    const InstellingDef& lengte = inst::NummerLengte;        // 3 to 10, default 6, clamped
    struct Geval {
        std::string waarde;
        const InstellingDef& def;
        int64_t verwacht;
    } gevallen[] = {
        {"", dagen, 0},          {"abc", dagen, 0},   {"0", dagen, 0},
        {" 3650 ", dagen, 3650}, {"3651", dagen, 0},  {"-1", dagen, 0},
        {"1e308", dagen, 0},     {"12abc", dagen, 0}, {"99999999999999999999", dagen, 0},
        {"2", lengte, 3},        {"15", lengte, 10},  {"7", lengte, 7},
        {"zeven", lengte, 6},
    };
    // Getal is stricter than LeesGeheelGetal: "12abc" gives the default instead of 12, though
    // white space around " 3650 " is accepted. Clamping needs a number to start from: "2" becomes
    // 3 and "15" becomes 10, but "zeven" becomes the default 6.
    for (const auto& g : gevallen) {
        ruw(g.def.sleutel, g.waarde);
        EXPECT_EQ(store_->Getal(g.def), g.verwacht) << g.def.sleutel << "=" << g.waarde;
    }

    // The default of this switch is on, so the empty text and "ja" both read as true; only "0"
    // turns it off.
    for (const auto& [waarde, aan] :
         std::vector<std::pair<std::string, bool>>{{"1", true}, {"0", false}, {"", true}, {"ja", true}}) {
        ruw(inst::SyncUitschakelen.sleutel, waarde);
        EXPECT_EQ(store_->Aan(inst::SyncUitschakelen), aan) << waarde;
    }
    // This choice has no empty option, so an empty value reads as "jaar" and not as "".
    for (const auto& [waarde, gelezen] :
         std::vector<std::pair<std::string, std::string>>{{"dag", "dag"}, {"", "jaar"}, {"week", "jaar"}}) {
        ruw(inst::NummerDatum.sleutel, waarde);
        EXPECT_EQ(store_->Tekst(inst::NummerDatum), gelezen) << waarde;
    }
    // One character over the limit of 200. The whole text gives way to the default; it is not cut
    // to length.
    ruw(inst::OrganisatieNaam.sleutel, std::string(201, 'x'));
    EXPECT_EQ(store_->Tekst(inst::OrganisatieNaam), "Mijn organisatie");

    // Each unusable value is logged once, however often it is read.
    vanger->regels.clear();
    // Logged values are remembered as "key=value": three reads of 200000 give one line, and 300000
    // under the same key gives a second.
    ruw(dagen.sleutel, "200000");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store_->Getal(dagen), 0);
    ruw(dagen.sleutel, "300000");
    EXPECT_EQ(store_->Getal(dagen), 0);
    // The sink is put back before the ASSERT below, which can leave the test early and would
    // otherwise keep the catcher installed for later tests.
    log::SetSink(nullptr);
    ASSERT_EQ(vanger->regels.size(), 2u);
    EXPECT_NE(vanger->regels[0].find(
                  "instelling bewaar_tijdlijn_dagen = 200000 ligt buiten 0 tot en met 3650; 0 wordt gebruikt"),
              std::string::npos)
        << vanger->regels[0];
}

// A write takes only what the catalogue lets through; empty, the default, always fits.
TEST_F(StoreTest, SchrijvenVolgtDeCatalogus) {
    struct Geval {
        const InstellingDef& def;
        std::string waarde;
        bool past;
    } gevallen[] = {
        {inst::BewaarTijdlijnDagen, "3650", true}, {inst::BewaarTijdlijnDagen, "3651", false},
        {inst::BewaarTijdlijnDagen, "abc", false}, {inst::BewaarTijdlijnDagen, "", true},
        {inst::SyncUitschakelen, "0", true},       {inst::SyncUitschakelen, "ja", false},
        {inst::NummerDatum, "dag", true},          {inst::NummerDatum, "week", false},
        {inst::PrivacyURL, "javascript:x", false}, {inst::MededelingStart, "morgen", false},
        {inst::OrganisatieNaam, std::string(200, 'x'), true},
        {inst::OrganisatieNaam, std::string(201, 'x'), false},
    };
    for (const auto& g : gevallen) {
        // Emptying the key first is always allowed and gives a known old value. Without it, the
        // refused "3651" would leave the "3650" of the case before it, and the check for "" would
        // fail.
        ASSERT_TRUE(store_->ZetInstelling(g.def.sleutel, "")) << g.def.sleutel;
        auto gezet = store_->ZetInstelling(g.def, g.waarde);
        EXPECT_EQ(gezet.has_value(), g.past) << g.def.sleutel << "=" << g.waarde;
        if (!gezet) {
            // The kind tells a refused value from a failed database write; the refusal comes
            // before the database is touched.
            EXPECT_TRUE(gezet.error().is(FoutSoort::ongeldig));
            EXPECT_EQ(store_->Instelling(g.def), "") << "the old value stays";
        }
    }
    // A sealed secret's stored text is not the value: it is not checked.
    ASSERT_TRUE(store_->ZetGeheim(inst::AiSleutel, std::string(2000, 's')));
    EXPECT_EQ(store_->Geheim(inst::AiSleutel), std::string(2000, 's'));
}

// Every declared default fits its own declaration, and every key is declared once.
TEST(Catalogus, StandaardenPassenEnSleutelsZijnUniek) {
    // A duplicate key would make one of its two entries unreachable, since ZoekInstelling returns
    // a single entry per key.
    std::set<std::string_view> gezien;
    for (const InstellingDef* def : Catalogus()) {
        EXPECT_TRUE(gezien.insert(def->sleutel).second) << def->sleutel;
        // A family's bare prefix is no key of its own.
        EXPECT_EQ(ZoekInstelling(def->sleutel), def->familie ? nullptr : def);
        // Readers return the default without a further fallback, so it must itself be valid. Toets
        // is called directly here, so empty defaults are checked too, which ZetInstelling would
        // let pass unchecked.
        EXPECT_EQ(Toets(*def, def->standaard), Weigering::geen) << def->sleutel;
    }
    EXPECT_EQ(ZoekInstelling("bestaat_niet"), nullptr);
}

// Covers the three ways a cached table stops being valid: a write through the store, age, and a
// clock set back.
TEST_F(StoreTest, CacheLeeftVijfSeconden) {
    ASSERT_TRUE(store_->ZetInstelling("poort", "8484"));
    EXPECT_EQ(store_->Instelling("poort"), "8484");

    // A write through ZetInstelling is seen at once.
    ASSERT_TRUE(store_->ZetInstelling("poort", "8080"));
    EXPECT_EQ(store_->Instelling("poort"), "8080");

    // A write on the table itself is seen once the cache is 5 seconds old.
    sql("UPDATE settings SET value = '9090' WHERE key = 'poort'");
    // The age is compared with a strict less-than: at 4999 ms the table still counts as fresh, and
    // at exactly 5000 ms it is read again.
    nu += chr::milliseconds{4999};
    EXPECT_EQ(store_->Instelling("poort"), "8080");
    nu += chr::milliseconds{1};
    EXPECT_EQ(store_->Instelling("poort"), "9090");

    // A clock that jumps back does not keep the cache alive.
    sql("UPDATE settings SET value = '7070' WHERE key = 'poort'");
    // The age is now minus one hour, which is also below five seconds. Only the separate check for
    // a negative age forces the reload.
    nu -= chr::hours{1};
    EXPECT_EQ(store_->Instelling("poort"), "7070");
}

TEST_F(StoreTest, MislukteLaadbeurtHoudtVorigeWaarden) {
    ASSERT_TRUE(store_->ZetInstelling("audit_aan", "1"));
    EXPECT_EQ(store_->Instelling("audit_aan"), "1");

    // With the table renamed, both loading and writing fail, while the rows survive for the
    // recovery further down.
    sql("ALTER TABLE settings RENAME TO settings_weg");
    // Six seconds make the cache too old, so the next read really tries to load and has to fall
    // back on the values last read.
    nu += chr::seconds{6};
    EXPECT_EQ(store_->Instelling("audit_aan"), "1");  // not the empty default
    EXPECT_EQ(store_->Instelling("sync_uitschakelen"), "1");

    // A failed write is reported, the old value stays.
    auto r = store_->ZetInstelling("audit_aan", "0");
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(store_->Instelling("audit_aan"), "1");
    // AlleInstellingen reads the table itself and has no kept copy to fall back on, so a failure
    // gives an empty map.
    EXPECT_TRUE(store_->AlleInstellingen().empty());

    sql("ALTER TABLE settings_weg RENAME TO settings");
    sql("UPDATE settings SET value = 'Nieuw' WHERE key = 'organisatie_naam'");
    // The clock need not move: a failed load does not mark the cache as fresh again.
    EXPECT_EQ(store_->Instelling("organisatie_naam"), "Nieuw");  // the next read loads again
}

// Readers in several threads while one task writes: every read sees a value
// that was written, and after the last write every reader sees that one.
TEST_F(StoreTest, GelijktijdigLezenEnSchrijven) {
    store_->ZetKlok({});  // the real clock: the cache ages while the threads run
    ASSERT_TRUE(store_->ZetInstelling("teller", "0"));
    std::atomic<bool> klaar{false};
    std::atomic<int> vreemd{0};
    std::vector<std::thread> lezers;
    for (int i = 0; i < 4; ++i) {
        lezers.emplace_back([&] {
            while (!klaar) {
                // The fallback -1 lies outside 0 to 200, so a missing or unreadable value is
                // counted as strange too.
                const int64_t n = store_->InstellingInt("teller", -1);
                if (n < 0 || n > 200) ++vreemd;
            }
        });
    }
    for (int i = 1; i <= 200; ++i) ASSERT_TRUE(store_->ZetInstelling("teller", std::to_string(i)));
    klaar = true;
    for (auto& t : lezers) t.join();
    EXPECT_EQ(vreemd, 0);
    // Holds only if no reader's load put back a table read before the last write. Loading and
    // dropping the cache both happen while the write connection is held, which rules that out.
    EXPECT_EQ(store_->Instelling("teller"), "200");
}

TEST_F(StoreTest, SeedSchrijftStandaardwaardenEenmaal) {
    auto alle = store_->AlleInstellingen();
    // Beside the 49 defaults, the seeding steps record their one-time steps (migratie_*) and
    // the preferred caller template of each event and audience (melder_<event>_<audience>).
    const auto eigenStap = [](const std::string& k) {
        return k.starts_with("migratie_") || k.starts_with("melder_nieuw_") || k.starts_with("melder_antwoord_") ||
               k.starts_with("melder_gesloten_");
    };
    // The same 49 is asserted at compile time beside the list of defaults, so a new default
    // changes both numbers.
    EXPECT_EQ(std::count_if(alle.begin(), alle.end(), [&](const auto& kv) { return !eigenStap(kv.first); }), 49);
    EXPECT_EQ(alle["organisatie_naam"], "Mijn organisatie");
    EXPECT_EQ(alle["team_standaard"], "ICT Servicedesk");
    EXPECT_EQ(alle["tijdzone"], "Europe/Amsterdam");
    EXPECT_EQ(alle["werkdag_tot"], "17:30");
    EXPECT_EQ(alle["sla_oplossing_3"], "2400");
    EXPECT_EQ(alle["prioriteit_1"], "Spoed");
    EXPECT_EQ(alle["ai_endpoint"], StandaardAIAdres);
    EXPECT_EQ(alle["melding_over_dagen"], "3");
    // This default is an empty text, so its presence is checked with count; operator[] would give
    // "" for a missing key as well.
    EXPECT_EQ(alle.count("organisatie_email"), 1u);
    EXPECT_EQ(alle.count("melder_volglink"), 0u);

    // Three states before seeding again: changed, emptied and deleted. Seeding skips keys that
    // exist, so "30" and "" stay and only the deleted key returns, with 365.
    ASSERT_TRUE(store_->ZetInstelling("backup_aantal", "30"));
    ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", ""));
    sql("DELETE FROM settings WHERE key = 'audit_bewaar_dagen'");
    // Seeding removes this key only when it holds exactly the former default address; the other
    // address set below survives.
    ASSERT_TRUE(store_->ZetInstelling("update_manifest", std::string(VorigManifestAdres)));
    ASSERT_TRUE(store_->Seed());
    alle = store_->AlleInstellingen();
    EXPECT_EQ(alle["backup_aantal"], "30");
    EXPECT_EQ(alle["organisatie_naam"], "");
    EXPECT_EQ(alle["audit_bewaar_dagen"], "365");
    EXPECT_EQ(alle.count("update_manifest"), 0u);

    ASSERT_TRUE(store_->ZetInstelling("update_manifest", "https://intern.example/latest.json"));
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(store_->AlleInstellingen()["update_manifest"], "https://intern.example/latest.json");
}

TEST_F(StoreTest, MislukteSeedLaatNietsAchter) {
    sql("DELETE FROM settings");
    // This key is the last in the list of defaults, so the others are already inserted when the
    // trigger aborts. RAISE(ABORT) undoes only its own statement; the earlier rows vanish because
    // Seed runs in one transaction.
    sql("CREATE TRIGGER weiger BEFORE INSERT ON settings WHEN new.key = 'melding_over_dagen' "
        "BEGIN SELECT RAISE(ABORT, 'geweigerd'); END");
    auto r = store_->Seed();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().tekst().find("geweigerd"), std::string::npos) << r.error().tekst();
    EXPECT_TRUE(store_->AlleInstellingen().empty());
}

TEST_F(StoreTest, HeeftLogoAlleenVoorEenBestandInDeLogomap) {
    const auto logo = map_.pad() / "logo";
    std::filesystem::create_directories(logo / "sub");
    std::ofstream(logo / "logo.png") << "png";
    std::ofstream(logo / "sub" / "b.png") << "png";
    // A real file just outside the logo folder, so "../secret.key" is refused for its name and not
    // because nothing is there; "sub/b.png" exists for the same reason.
    std::ofstream(map_.pad() / "secret.key") << std::string(32, 'k');
    struct Geval {
        const char* waarde;
        bool verwacht;
    } gevallen[] = {
        {"logo.png", true}, {"", false},          {"   ", false},           {"ander.png", false},
        {"sub", false},     {"sub/b.png", false}, {"../secret.key", false}, {"..", false},
        {".", false},       {" logo.png", false},
    };
    // "sub" passes the name check but is a folder, not a regular file. Trimming serves only to
    // detect a blank name, so " logo.png" is looked up with its space and not found.
    for (const Geval& g : gevallen) {
        ASSERT_TRUE(store_->ZetInstelling("organisatie_logo", g.waarde));
        EXPECT_EQ(store_->HeeftLogo(), g.verwacht) << "\"" << g.waarde << "\"";
    }
}

TEST_F(StoreTest, KalenderUitInstellingen) {
    sla::Kalender k = store::Kalender(*store_);
    EXPECT_EQ(k.Loc.Naam(), "Europe/Amsterdam");
    EXPECT_EQ(k.Dagen, (std::vector<int>{1, 2, 3, 4, 5}));
    // Times are minutes since midnight: 08:00 is 8 × 60 = 480 and 17:30 is 17 × 60 + 30 = 1050.
    EXPECT_EQ(k.Van, 480);
    EXPECT_EQ(k.Tot, 1050);

    ASSERT_TRUE(store_->ZetInstelling("werkdagen", "1,2,3"));
    ASSERT_TRUE(store_->ZetInstelling("werkdag_van", "07:30"));
    ASSERT_TRUE(store_->ZetInstelling("tijdzone", ""));  // empty: the default zone
    k = store::Kalender(*store_);
    EXPECT_EQ(k.Dagen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(k.Van, 450);
    EXPECT_EQ(k.Loc.Naam(), "Europe/Amsterdam");
    // The zone follows every change of the setting, also back to an earlier one.
    for (const char* zone : {"America/New_York", "UTC", "Europe/Amsterdam"}) {
        ASSERT_TRUE(store_->ZetInstelling("tijdzone", zone));
        EXPECT_EQ(store::Tijdzone(*store_).Naam(), zone);
    }

    EXPECT_FALSE(store::TermijnenAutomatisch(*store_));
    ASSERT_TRUE(store_->ZetInstelling("termijn_automatisch", "1"));
    EXPECT_TRUE(store::TermijnenAutomatisch(*store_));
}

// A priority outside 1 to 3 gets the standard term of its kind. The unknown kind "iets" reads as a
// solution term: 240 for priority 1, where a reaction term would be 60.
TEST_F(StoreTest, TermijnMinuten) {
    ASSERT_TRUE(store_->ZetInstelling("sla_reactie_2", "0"));
    struct Geval {
        const char* soort;
        int64_t prioriteit;
        int64_t verwacht;
    } gevallen[] =
        {
            {"reactie", 1, 60},  {"oplossing", 1, 240},  {"iets", 1, 240},
            {"reactie", 3, 960}, {"oplossing", 3, 2400}, {"reactie", 0, 240},
            {"reactie", 4, 240}, {"oplossing", 4, 960},  {"reactie", 2, 240},  // "0" falls back to the standard value
        };
    for (const Geval& g : gevallen) EXPECT_EQ(store::TermijnMinuten(*store_, g.soort, g.prioriteit), g.verwacht);

    // The standard reaction term and the seeded term of priority 2 are both 240, so the table
    // cannot tell them apart. With 100 as the standard, the result for priority 2 shows that its
    // "0" really leads to the standard.
    ASSERT_TRUE(store_->ZetInstelling("sla_reactie_standaard", "100"));
    EXPECT_EQ(store::TermijnMinuten(*store_, "reactie", 0), 100);
    EXPECT_EQ(store::TermijnMinuten(*store_, "reactie", 2), 100);
}

}  // namespace
}  // namespace orvanta::store
