/*
 * Runs the snapshot read, the load and the sign-in data against the fixture's store, and judges
 * them by what the database holds afterwards. The main path is a round trip: rows go out through
 * LeesMomentopname, come back through LaadInstallatie and must keep their kind, from NULL to text.
 * The table of failing loads shares one store, so each case also depends on the one before it
 * having left nothing behind. Helpers of the fixture copy rows out, count through SQL and build
 * load callbacks that the tests combine.
 */
#include "store/installatiegegevens.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "store/store.h"
#include "store/testhulp.h"

namespace orvanta::store {
namespace {

// A scratch table with one column of each stored kind, and the first administrator.
class Installatiegegevens : public test::StoreTest {
  protected:
    // The columns of proef have no declared type, so SQLite applies no conversion and a value
    // keeps the kind it was stored with. The doubled quote in the last name makes it e"f, which
    // only works if names are escaped when they are quoted. User 1 is the one administrator whom a
    // load accepts as already present.
    void SetUp() override {
        StoreTest::SetUp();
        sql("CREATE TABLE proef (a, b, c, d, \"e\"\"f\")");
        sql("INSERT INTO users (id, naam, email, rol) VALUES (1, 'Eerste', 'eerste@a.nl', 'beheerder')");
    }
    // Loads the Microsoft 365 application and its chosen functions as settings.
    static std::function<Leeg(Lader&)> microsoft365(std::string functies) {
        // The returned function runs after microsoft365 has ended, so it keeps its own copy of the
        // text; the string_view handed to Voeg points into that copy.
        return [functies](Lader& l) -> Leeg {
            auto in = PROBEER(l.Invoegen("settings", {"key", "value"}));
            PROBEER(in.Voeg({std::string_view("ms_client"), std::string_view("app-1")}));
            return in.Voeg({std::string_view("ms_functies"), std::string_view(functies)});
        };
    }
    // In SQLite foreign_keys is set per connection, so asking through Schrijf asks the connection
    // that writes use.
    int64_t tel(const std::string& tekst) {
        return store_->Schrijf([&](sqlite::Database& db) { return db.queryInt(tekst); }).value();
    }
    // The rows of the scratch table, their texts copied out of the read.
    using Waarde = std::variant<std::monostate, int64_t, double, std::string>;
    std::vector<std::vector<Waarde>> rijen(const std::vector<std::string>& kolommen) {
        std::vector<std::vector<Waarde>> uit;
        auto r = LeesMomentopname(*store_, [&](Momentopname& m) {
            return m.Rijen("proef", kolommen, [&](const std::vector<Veldwaarde>& rij) -> Leeg {
                auto& kopie = uit.emplace_back();
                for (const Veldwaarde& w : rij)
                    kopie.push_back(std::visit(
                        [](const auto& v) -> Waarde {
                            // Only a string_view needs converting; the other kinds pass through as
                            // they are, so a whole number stays int64_t and compares unequal to a
                            // double with the same value.
                            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>)
                                return std::string(v);
                            else
                                return v;
                        },
                        w));
                return {};
            });
        });
        // EXPECT and not ASSERT, because an ASSERT returns without a value and this function must
        // return its rows.
        EXPECT_TRUE(r) << r.error().tekst();
        return uit;
    }
};

TEST_F(Installatiegegevens, EenMomentopnameLeestElkeSoortEnLadenZetHemTerug) {
    sql("INSERT INTO proef VALUES (NULL, 7, 2.5, 'tekst', 'x')");
    std::vector<std::string> kolommen;
    ASSERT_TRUE(LeesMomentopname(*store_, [&](Momentopname& m) -> Leeg {
        kolommen = PROBEER(m.Kolommen("proef"));
        // An unknown table gives an empty list and no error; with an error PROBEER would leave the
        // lambda and the outer ASSERT would fail.
        EXPECT_TRUE(PROBEER(m.Kolommen("bestaat_niet")).empty());
        return {};
    }));
    EXPECT_EQ(kolommen, (std::vector<std::string>{"a", "b", "c", "d", "e\"f"}));
    // The same row twice: verwacht holds views, as Voeg takes them, and rij holds owned strings,
    // as rijen returns them.
    const std::vector<Veldwaarde> verwacht{std::monostate{}, int64_t{7}, 2.5, std::string_view("tekst"),
                                           std::string_view("x")};
    const std::vector<Waarde> rij{std::monostate{}, int64_t{7}, 2.5, "tekst", "x"};
    ASSERT_EQ(rijen(kolommen), (std::vector<std::vector<Waarde>>{rij}));

    // Loading the row back (with a quoted name and a value left out) keeps each kind.
    auto geladen = LaadInstallatie(*store_, {"proef"}, false, [&](Lader& l) -> Leeg {
        auto in = PROBEER(l.Invoegen("proef", kolommen));
        PROBEER(in.Voeg(verwacht));
        // One value for five columns: a gets 1 and the other four must end up NULL, which is the
        // row leeg below.
        return in.Voeg({int64_t{1}});
    });
    ASSERT_TRUE(geladen) << geladen.error().tekst();
    const std::vector<Waarde> leeg{int64_t{1}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}};
    // Exactly two rows: the one inserted at the start was emptied before the load, otherwise it
    // would appear here a second time.
    EXPECT_EQ(rijen(kolommen), (std::vector<std::vector<Waarde>>{rij, leeg}));
    EXPECT_EQ(tel("SELECT typeof(c) = 'real' FROM proef WHERE b = 7"), 1);
    // users was not among the tables given, so the first administrator is still there.
    EXPECT_EQ(tel("SELECT count(*) FROM users"), 1);
    EXPECT_EQ(tel("PRAGMA foreign_keys"), 1);
}

TEST_F(Installatiegegevens, EenMisluktLadenLaatAllesZoalsHetWas) {
    // This row marks the state before the load. Each case names proef among its tables, so the row
    // is emptied during the load and only a rollback brings it back.
    sql("INSERT INTO proef (a) VALUES ('oud')");
    struct Geval {
        const char* naam;
        std::vector<std::string> tabellen;
        std::function<Leeg(Lader&)> laad;
        const char* fout;
        bool metWachtwoorden = false;
    };
    // Loads one user 5 with base role `rol`, and then `verder`.
    const auto gebruiker = [](std::string_view rol, std::function<Leeg(Lader&)> verder = {}) {
        // Both are captured by value because the cases call the result later. An empty verder
        // tests as false, and then the user alone is loaded.
        return [rol, verder](Lader& l) -> Leeg {
            auto in = PROBEER(l.Invoegen("users", {"id", "naam", "email", "rol"}));
            PROBEER(in.Voeg({int64_t{5}, std::string_view("Vijf"), std::string_view("vijf@a.nl"), rol}));
            return verder ? verder(l) : Leeg{};
        };
    };
    // The cases run from errors of the callback itself to loads that insert well and fail the
    // closing checks. In the last two the administrator is active but lacks a hash: neither a
    // second-factor secret nor a Microsoft 365 set-up with only "mail,teams" makes up for that.
    const std::vector<Geval> gevallen = {
        {"an error of the load",
         {"proef"},
         [](Lader& l) -> Leeg {
             auto in = PROBEER(l.Invoegen("proef", {"a"}));
             PROBEER(in.Voeg({std::string_view("nieuw")}));
             return fout("kapot", FoutSoort::ongeldig);
         },
         "kapot"},
        {"an unknown column",
         {"proef"},
         [](Lader& l) -> Leeg {
             // The error comes from Invoegen, before there is a row to insert, and PROBEER passes
             // it on; the return below is not reached.
             PROBEER(l.Invoegen("proef", {"z"}));
             return {};
         },
         "no column named z"},
        {"no user left", {"users", "proef"}, [](Lader&) -> Leeg { return {}; }, "bevat geen gebruikers"},
        {"no active administrator", {"users", "proef"}, gebruiker("agent"), "bevat geen actieve beheerder"},
        // Administrators whom sign-in would turn away count as none.
        {"the only administrator has no address",
         {"users", "proef"},
         [](Lader& l) -> Leeg {
             // The role is right, but an address of one space counts as no address.
             auto in = PROBEER(l.Invoegen("users", {"id", "naam", "email", "rol"}));
             return in.Voeg(
                 {int64_t{5}, std::string_view("Vijf"), std::string_view(" "), std::string_view("beheerder")});
         },
         "bevat geen actieve beheerder die kan inloggen"},
        {"the only administrator's account has expired",
         {"users", "proef"},
         [](Lader& l) -> Leeg {
             // Role and address are right here, so the expiry date in 2001 alone causes the
             // refusal.
             auto in = PROBEER(l.Invoegen("users", {"id", "naam", "email", "rol", "vervalt_op"}));
             return in.Voeg({int64_t{5}, std::string_view("Vijf"), std::string_view("vijf@a.nl"),
                             std::string_view("beheerder"), std::string_view("2001-01-01T00:00:00Z")});
         },
         "bevat geen actieve beheerder die kan inloggen"},
        {"a reference to a missing row",
         {"users", "proef"},
         gebruiker("beheerder",
                   [](Lader& l) -> Leeg {
                       // User 5 exists and user 9 does not. With foreign keys off the insert
                       // itself succeeds, so the dangling reference surfaces in the check before
                       // the commit, which reports one row and names its table.
                       auto in = PROBEER(l.Invoegen("user_rollen", {"user_id", "rol"}));
                       return in.Voeg({int64_t{9}, std::string_view("agent")});
                   }),
         "verwijst naar rijen die er niet in staan (1×, de eerste: user_rollen"},
        {"passwords brought, but no administrator has one",
         {"users", "proef"},
         gebruiker(
             "beheerder",
             [](Lader& l) { return l.ZetAanmeldgegevens({{.GebruikerID = 5, .TotpGeheim = "x", .TotpAan = true}}); }),
         "geen beheerder uit het exportbestand heeft een wachtwoord",
         true},
        {"passwords brought, no administrator has one, Microsoft 365 set up without its sign-in",
         {"users", "settings", "proef"},
         gebruiker("beheerder", microsoft365("mail,teams")),
         "geen beheerder uit het exportbestand heeft een wachtwoord",
         true},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto r = LaadInstallatie(*store_, g.tabellen, g.metWachtwoorden, g.laad);
        // ASSERT stops the test here, since the error may only be read from a failed result.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().tekst().contains(g.fout)) << r.error().tekst();
        EXPECT_EQ(tel("SELECT count(*) FROM proef WHERE a = 'oud'"), 1);
        EXPECT_EQ(tel("SELECT count(*) FROM proef"), 1);
        // User 5 must be gone again and user 1 back, also in the cases that emptied users.
        EXPECT_EQ(tel("SELECT count(*) FROM users"), 1);
        EXPECT_EQ(tel("PRAGMA foreign_keys"), 1);
    }
}

// An administrator who signs in only through Microsoft 365 keeps the desk usable even
// when the archive brings passwords and he has none.
TEST_F(Installatiegegevens, EenBeheerderMetMicrosoftAanmeldenTeltZonderWachtwoord) {
    const auto geladen = LaadInstallatie(*store_, {"users", "settings"}, true, [](Lader& l) -> Leeg {
        auto in = PROBEER(l.Invoegen("users", {"id", "naam", "email", "rol"}));
        PROBEER(in.Voeg(
            {int64_t{5}, std::string_view("Vijf"), std::string_view("vijf@a.nl"), std::string_view("beheerder")}));
        // "inloggen" is what sets this load apart from the refused "mail,teams"; the space after
        // the comma must not keep it from being recognised.
        return microsoft365("mail, inloggen")(l);
    });
    ASSERT_TRUE(geladen) << geladen.error().tekst();
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE id = 5"), 1);
}

// A second user is enough to make the installation non-empty, even when the table to load has no
// rows. The flag shows that the refusal comes before the callback is called.
TEST_F(Installatiegegevens, AlleenInEenNieuweInstallatie) {
    sql("INSERT INTO users (id, naam, email, rol) VALUES (2, 'Tweede', 'tweede@a.nl', 'agent')");
    bool geladen = false;
    auto r = LaadInstallatie(*store_, {"proef"}, false, [&](Lader&) -> Leeg {
        geladen = true;
        return {};
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(FoutSoort::ongeldig));
    EXPECT_FALSE(geladen);
}

TEST_F(Installatiegegevens, AanmeldgegevensLegeWaardenWordenNull) {
    sql("INSERT INTO users (id, naam, email, rol) VALUES (2, 'Tweede', 'tweede@a.nl', 'agent')");
    // Both users ask for the second factor. User 1 has no secret, so it is stored as off; user 2
    // has one, so it stays on although there is no password hash.
    ASSERT_TRUE(ZetAanmeldgegevens(*store_, {{1, "hash-1", "", true}, {2, "", "verzegeld", true}}));
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE id = 1 AND totp_geheim IS NULL AND totp_aan = 0"), 1);
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE id = 2 AND wachtwoord_hash IS NULL AND totp_aan = 1"), 1);
    auto gelezen = LeesAanmeldgegevens(*store_);
    ASSERT_TRUE(gelezen);
    // ASSERT guards the indexing below, which also relies on the order by id.
    ASSERT_EQ(gelezen->size(), 2u);
    EXPECT_EQ((*gelezen)[0].WachtwoordHash, "hash-1");
    EXPECT_FALSE((*gelezen)[0].TotpAan);
    EXPECT_EQ((*gelezen)[1].TotpGeheim, "verzegeld");
    EXPECT_TRUE((*gelezen)[1].TotpAan);

    // All or none: a refused update of one user keeps the other's as it was.
    sql("CREATE TRIGGER weiger BEFORE UPDATE ON users WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'nee'); END");
    // RAISE(ABORT) undoes only the statement that fired the trigger. The new hash of user 1, given
    // first in the list, therefore disappears only when the whole call is rolled back.
    EXPECT_FALSE(ZetAanmeldgegevens(*store_, {{1, "hash-nieuw", "", false}, {2, "x", "", false}}));
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE wachtwoord_hash = 'hash-1'"), 1);
}

}  // namespace
}  // namespace orvanta::store
