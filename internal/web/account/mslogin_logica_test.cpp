/*
 * Checks four things: the tenant rule, the table of pending device sign-ins, the step from a
 * Microsoft account to a desk user, and the route list of the sign-in. The first two run on plain
 * values, with the moment passed in, so nothing waits for a real clock. The user test needs the
 * fixture's store: it makes its users through the store functions and puts expiry and directory id
 * straight into the rows by SQL. Table-driven cases print their input when they fail.
 */
#include "web/account/mslogin_logica.h"

#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "store/testhulp.h"
#include "web/account/mslogin.h"
#include "web/gebieden.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

// Written in lower case; a case below gives the same id in upper case with spaces around it, and
// it still has to match.
constexpr std::string_view kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";

TEST(MsLogin, TenantMustBeTheDesksOwnDirectory) {
    struct Geval {
        std::string instelling, tid;
        bool klopt;
    } gevallen[] = {
        {std::string(kTenant), std::string(kTenant), true},
        {" 72F988BF-86F1-41AF-91AB-2D7CD011DB47 ", std::string(kTenant), true},
        {std::string(kTenant), "9188040d-6c67-4c5b-b112-36a304b66dad", false},
        {std::string(kTenant), "", false},
        {"", "", false},
        {"organizations", "organizations", false},
        {"common", std::string(kTenant), false},
        {"contoso.onmicrosoft.com", "contoso.onmicrosoft.com", false},
    };
    for (const auto& g : gevallen) EXPECT_EQ(tenantKlopt(g.instelling, g.tid), g.klopt) << g.instelling << "|" << g.tid;
}

TEST(MsLogin, PendingSignInsExpireAndAreCleanedOnTheNextOne) {
    MsLoginTabel tabel;
    // A fixed start, from which every expiry below is counted.
    const store::Moment t0 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2};
    auto a = tabel.bewaar({"dc-a", "UC-A", "https://microsoft.com/devicelogin", {}}, t0);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->size(), 48u);
    // With a life of 900 seconds the record is still found at 899 and is gone at exactly 900: the
    // moment of expiry itself counts as expired.
    ASSERT_TRUE(tabel.haal(*a, t0 + std::chrono::seconds(899)).has_value());
    EXPECT_EQ(tabel.haal(*a, t0 + std::chrono::seconds(899))->DeviceCode, "dc-a");
    EXPECT_FALSE(tabel.haal(*a, t0 + std::chrono::seconds(900)).has_value());
    EXPECT_EQ(tabel.aantal(), 0u) << "an expired record goes at its look-up";

    // This record expires at t0 + 900 and is not looked up again, so only the storing of the next
    // one, at t0 + 1000, can have removed it.
    auto b = tabel.bewaar({"dc-b", "UC-B", "u", {}}, t0);
    auto c = tabel.bewaar({"dc-c", "UC-C", "u", {}}, t0 + std::chrono::seconds(1000));
    ASSERT_TRUE(b.has_value() && c.has_value());
    EXPECT_NE(*b, *c);
    EXPECT_EQ(tabel.aantal(), 1u) << "an expired record goes when a new one is made";
    tabel.vergeet(*c);
    EXPECT_EQ(tabel.aantal(), 0u);
}

class MsGebruiker : public store::test::StoreTest {
  protected:
    // A user that cannot be made is reported here, and the test goes on with id 0.
    int64_t gebruiker(std::string_view email, std::string_view rol) {
        auto id = store::MaakGebruiker(*store_, "Naam", email, rol, "wachtwoord123");
        EXPECT_TRUE(id.has_value()) << id.error().tekst();
        return id.value_or(0);
    }
};

TEST_F(MsGebruiker, OnlyActiveUnexpiredAgentsOfTheOwnTenant) {
    ASSERT_TRUE(store_->ZetInstelling("graph_tenant", kTenant).has_value());
    int64_t agent = gebruiker("agent@contoso.nl", "agent");
    gebruiker("melder@contoso.nl", "melder");
    int64_t inactief = gebruiker("inactief@contoso.nl", "agent");
    ASSERT_TRUE(store::ZetActief(*store_, inactief, false).has_value());
    int64_t verlopen = gebruiker("verlopen@contoso.nl", "agent");
    sql("UPDATE users SET vervalt_op = '2026-03-02T08:59:59.000Z' WHERE id = " + std::to_string(verlopen));
    int64_t metID = gebruiker("gekoppeld@contoso.nl", "agent");
    // Stored in upper case while the matching case passes "oid-1", so the object ids must compare
    // without regard to case.
    sql("UPDATE users SET entra_id = 'OID-1' WHERE id = " + std::to_string(metID));

    const std::string t(kTenant);
    struct Geval {
        MsIdentiteit id;
        int64_t verwacht;  // 0: refused
    } gevallen[] = {
        {{"agent@contoso.nl", t, "x"}, agent},
        {{" AGENT@Contoso.NL ", t, "x"}, agent},
        {{"agent@contoso.nl", "9188040d-6c67-4c5b-b112-36a304b66dad", "x"}, 0},  // another tenant
        {{"agent@contoso.nl", "", "x"}, 0},
        {{"", t, "x"}, 0},
        {{"onbekend@contoso.nl", t, "x"}, 0},
        {{"melder@contoso.nl", t, "x"}, 0},
        {{"inactief@contoso.nl", t, "x"}, 0},
        {{"verlopen@contoso.nl", t, "x"}, 0},
        {{"gekoppeld@contoso.nl", t, "oid-1"}, metID},
        {{"gekoppeld@contoso.nl", t, "OID-2"}, 0},  // the address, but another object
    };
    for (const auto& g : gevallen) {
        auto gevonden = msGebruiker(*store_, g.id);
        // Both outcomes fit one comparison: a refusal becomes 0, the value the table uses for it.
        EXPECT_EQ(gevonden ? gevonden->ID : 0, g.verwacht) << g.id.adres << "|" << g.id.tid << "|" << g.id.oid;
    }
    // The same identity was accepted above; only the setting has changed, so it has to be read
    // anew at the call.
    ASSERT_TRUE(store_->ZetInstelling("graph_tenant", "organizations").has_value());
    EXPECT_FALSE(msGebruiker(*store_, {"agent@contoso.nl", t, "x"}).has_value());
}

TEST(RouteTable, MicrosoftSignInArea) {
    using enum Bewaking;
    // A user who is signing in has no session yet, so each of these routes is expected to be open.
    test::RouteLijst verwacht = {
        {"POST /login/microsoft", open},      {"GET /login/microsoft", open},
        {"POST /login/microsoft/poll", open}, {"GET /login/microsoft/start", open},
        {"GET /login/microsoft/terug", open},
    };
    EXPECT_EQ(test::routesVan(routesMicrosoft), verwacht);
}

}  // namespace
}  // namespace orvanta::web
