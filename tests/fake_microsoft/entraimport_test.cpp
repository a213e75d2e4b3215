// The directory import against the fake Graph: rules gathered, accounts made, promoted and
// switched off, invitations handed on, photos stored, and the outcome in the settings.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "crypto/crypto.h"
#include "entra/entra.h"
#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "msgegevens/directory.h"
#include "store/gebruikers.h"
#include "store/testhulp.h"
#include "store/toestand.h"
#include "web/koppelingen/entraimport.h"

namespace orvanta {
namespace {

using nlohmann::json;
using ::testing::UnorderedElementsAre;

constexpr const char* kScope = "User.Read.All|Group.Read.All";

// Makes an enabled member by default. The keys in extra replace the existing ones, so {"mail",
// nullptr} turns the address into a JSON null and not an empty string.
json gebruiker(std::string id, std::string naam, std::string mail, json extra = json::object()) {
    json g{{"id", id}, {"displayName", naam}, {"mail", mail}, {"accountEnabled", true}, {"userType", "Member"}};
    g.update(extra);
    return g;
}

// The tests share one small directory: a group whose members become callers (melder) and a
// department whose people become agents. Bob is in both, so he tests merging and promotion.
class Import : public store::test::StoreTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
        fake::stuur("account", {{"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}, {"oid", "o-1"}, {"upn", "a@c.nl"}});
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", t).has_value());
        zet("graph_basis", fake::adres() + "/v1.0");
        zet("graph_login", fake::adres());
        // The callback appends, so ids from several runs in one test pile up in uitgenodigd_. It
        // captures this, which is fine because the fixture outlives the runs.
        omgeving_ = {.OpNieuweAgents =
                         [this](const std::vector<int64_t>& ids) {
                             uitgenodigd_.insert(uitgenodigd_.end(), ids.begin(), ids.end());
                         },
                     .DataMap = map_.pad().string()};

        // The group of every caller (with a guest, one without any address and one blocked)
        // and the department whose people are agents.
        fake::stuur("collectie", {{"path", "/groups/g1/transitiveMembers/microsoft.graph.user"},
                                  {"scope", kScope},
                                  {"items",
                                   {gebruiker("u1", "Ann", "ann@c.nl"), gebruiker("u2", "Bob", "BOB@c.nl"),
                                    gebruiker("u3", "Gast", "gast@ander.nl", {{"userType", "Guest"}}),
                                    gebruiker("u4", "Niemand", "", {{"mail", nullptr}}),
                                    gebruiker("u5", "Weg", "weg@c.nl", {{"accountEnabled", false}})}}});
        fake::stuur("collectie", {{"path", "/users"},
                                  {"scope", kScope},
                                  {"items",
                                   {gebruiker("u2", "Bob", "bob@c.nl", {{"department", "ICT"}}),
                                    gebruiker("u6", "Cor", "cor@c.nl", {{"department", "ICT"}})}}});
        // The caller rule is stored first on purpose for the order check: the import still handles
        // the agent rule before it.
        ASSERT_TRUE(store::VoegEntraBronToe(*store_, "groep", "g1", "Iedereen", "melder").has_value());
        ASSERT_TRUE(store::VoegEntraBronToe(*store_, "afdeling", "ICT", "", "agent").has_value());
    }
    void zet(std::string_view k, std::string_view w) { ASSERT_TRUE(store_->ZetInstelling(k, w).has_value()); }
    // A status record; empty when there is none.
    store::Toestand toestand(std::string_view onderwerp) {
        return store::HaalToestand(*store_, onderwerp).value_or(store::Toestand{});
    }
    // The account is marked as coming from the directory right after it is made. The check is
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    int64_t bestaand(const std::string& naam, const std::string& email, const std::string& rol) {
        auto id = store::MaakGebruiker(*store_, naam, email, rol, "");
        EXPECT_TRUE(id.has_value());
        sql("UPDATE users SET bron = 'entra' WHERE id = " + std::to_string(*id));
        return *id;
    }
    // A failed query gives "<fout>", which cannot be mistaken for an empty result or a count of 0.
    std::string tekstVan(const std::string& q) {
        return store_->Lees([&](sqlite::Database& db) { return db.queryText(q); }).value_or("<fout>");
    }
    // Throws when there is no such account, which gtest reports as a failure of the test.
    store::Gebruiker lees(std::string_view email) { return store::GebruikerVoorEmail(*store_, email).value(); }

    std::vector<int64_t> uitgenodigd_;
    entra::Omgeving omgeving_;  // invites into uitgenodigd_, photos into the data folder
};

TEST_F(Import, GathersEachAddressOnceWithAgentsAndCounts) {
    auto v = entra::Verzamel(*store_);
    ASSERT_TRUE(v.has_value()) << v.error().tekst();
    std::vector<std::string> adressen;
    for (const auto& g : v->Gebruikers) adressen.push_back(g.Email);
    // Bob as the group gave him (first rule in the order: agent rules first).
    EXPECT_THAT(adressen, UnorderedElementsAre("bob@c.nl", "cor@c.nl", "ann@c.nl", "gast@ander.nl", "weg@c.nl"));
    EXPECT_EQ(v->Agents, (std::set<std::string>{"bob@c.nl", "cor@c.nl"}));
    ASSERT_EQ(v->Tellingen.size(), 2u);
    EXPECT_EQ(v->Tellingen[0].Naam, "ICT");
    EXPECT_EQ(v->Tellingen[0].Aantal, 2);
    EXPECT_EQ(v->Tellingen[1].Naam, "Iedereen");
    EXPECT_EQ(v->Tellingen[1].Aantal, 5) << "the user without an address still counts";
}

TEST_F(Import, RunImportsPromotesSwitchesOffInvitesAndFetchesPhotos) {
    const int64_t bob = bestaand("Bob", "bob@c.nl", "melder");
    const int64_t weg = bestaand("Weg", "weg@c.nl", "agent");
    const int64_t oud = bestaand("Oud", "oud@c.nl", "melder");
    zet("entra_fotos", "1");
    // The text is added separately because the a of "ann" is a hex digit and would be read as part
    // of the \xE0 escape.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "ann";
    // Bob and Cor get no photo here, yet the photo status further down stays without an error:
    // having none is not a failure.
    fake::stuur("foto", {{"id", "u1"}, {"base64", crypto::Base64Encode(jpeg)}});

    store::SyncResultaat r;
    auto gedaan = entra::VoerUit(*store_, omgeving_, r);
    ASSERT_TRUE(gedaan.has_value()) << gedaan.error().tekst();
    EXPECT_EQ(r.Nieuw, 2) << "Ann and Cor";
    EXPECT_EQ(lees("cor@c.nl").Rol, "agent");
    EXPECT_EQ(lees("ann@c.nl").Rol, "melder");
    EXPECT_EQ(lees("bob@c.nl").Rol, "agent") << "promoted by the agent rule";
    EXPECT_FALSE(store::GebruikerVoorEmail(*store_, "gast@ander.nl").has_value()) << "guests are skipped";
    EXPECT_FALSE(store::HaalGebruiker(*store_, oud)->Actief) << "a caller no longer delivered";
    EXPECT_FALSE(store::HaalGebruiker(*store_, weg)->Actief) << "blocked in the directory";
    // New agents are those who were no agent before this run: Cor as a new account, Bob by
    // promotion. Ann is new but a caller, so she is not invited.
    EXPECT_THAT(uitgenodigd_, UnorderedElementsAre(lees("cor@c.nl").ID, bob));

    const store::Gebruiker ann = lees("ann@c.nl");
    const std::string pad = "avatars/" + std::to_string(ann.ID) + "-entra.bin";
    // The database keeps a path relative to the data folder; the file itself is opened below with
    // that folder in front.
    EXPECT_EQ(tekstVan("SELECT foto || ' ' || foto_mime FROM users WHERE id = " + std::to_string(ann.ID)),
              pad + " image/jpeg");
    std::ifstream bestand(map_.pad() / pad, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bestand), {}), jpeg);

    // The five found are Ann and Cor (new), Bob (updated), the guest (skipped) and Weg (switched
    // off). The second one switched off is Oud, who was not among the five.
    EXPECT_EQ(toestand(store::toestand::EntraSync).Waarde,
              "5 gevonden, 2 nieuw, 1 bijgewerkt, 1 overgeslagen, 2 uitgezet, 0 verwijderd");
    EXPECT_EQ(toestand(store::toestand::EntraSync).Detail, "");
    EXPECT_EQ(toestand(store::toestand::EntraFotos).Detail, "");
    EXPECT_EQ(toestand(store::toestand::EntraSync).GeluktOp, store_->Nu());

    // Blocked stays off on the next run.
    ASSERT_TRUE(entra::VoerUit(*store_, omgeving_, r).has_value());
    EXPECT_FALSE(store::HaalGebruiker(*store_, weg)->Actief);
}

TEST_F(Import, RefusedFirstPhotoStopsThePhotosNotTheImport) {
    zet("entra_fotos", "1");
    // These are the three active accounts the import leaves: Ann, Bob and Cor.
    for (const char* id : {"u1", "u2", "u6"}) fake::stuur("foto", {{"id", id}, {"status", 403}});
    store::SyncResultaat r;
    ASSERT_TRUE(entra::VoerUit(*store_, omgeving_, r).has_value());
    EXPECT_TRUE(toestand(store::toestand::EntraFotos).Detail.starts_with("Microsoft weigerde de foto (403): "))
        << toestand(store::toestand::EntraFotos).Detail;
    // One refusal with 403 ends the photo step, so the other two are not asked for. foto_op stays
    // empty for all three, which keeps them open for a later run.
    EXPECT_EQ(fake::verzoeken("/$value").size(), 1u);
    EXPECT_EQ(tekstVan("SELECT count(*) FROM users WHERE foto_op IS NOT NULL"), "0") << "nothing marked as tried";
    EXPECT_EQ(toestand(store::toestand::EntraSync).Detail, "");
}

TEST_F(Import, EveryPhotoRefusedByTheServerIsCountedAndMarked) {
    zet("entra_fotos", "1");
    // A 503 counts against one user, so all three are tried and each gets its foto_op, unlike
    // after a 403. The status text gives the number tried and the last error.
    for (const char* id : {"u1", "u2", "u6"}) fake::stuur("foto", {{"id", id}, {"status", 503}});
    store::SyncResultaat r;
    ASSERT_TRUE(entra::VoerUit(*store_, omgeving_, r).has_value());
    EXPECT_TRUE(toestand(store::toestand::EntraFotos).Detail
                    .starts_with("geen enkele foto kon worden opgehaald (3 geprobeerd); later opnieuw. Laatste fout: "
                                 "Microsoft weigerde de foto (503)"))
        << toestand(store::toestand::EntraFotos).Detail;
    EXPECT_EQ(tekstVan("SELECT count(*) FROM users WHERE foto_op IS NOT NULL"), "3");
}

TEST_F(Import, AFailingRuleFailsTheWholeRunWithItsNameAndRole) {
    // The fake has no group "weg", so reading this rule gives a 404 while the other two rules
    // would succeed.
    ASSERT_TRUE(store::VoegEntraBronToe(*store_, "groep", "weg", "Oude groep", "melder").has_value());
    store::SyncResultaat r;
    auto gedaan = entra::VoerUit(*store_, omgeving_, r);
    ASSERT_FALSE(gedaan.has_value());
    EXPECT_TRUE(
        toestand(store::toestand::EntraSync).Detail.starts_with("Oude groep (melder): Microsoft weigerde het verzoek (404)"))
        << toestand(store::toestand::EntraSync).Detail;
    // Ann comes from a rule that works, yet she is not imported. With part of the rules read,
    // people from the failed one would look like callers no longer delivered and be switched off.
    EXPECT_EQ(tekstVan("SELECT count(*) FROM users WHERE email = 'ann@c.nl'"), "0") << "no user imported";
    EXPECT_EQ(toestand(store::toestand::EntraSync).GeluktOp, "");
}

TEST_F(Import, PreviewCountsGuestsAndShowsWhoWouldBeSwitchedOff) {
    json leden = {gebruiker("u1", "Ann", "ann@c.nl")};
    // Seven guests, to go past the five names the preview shows while the count still gives all
    // seven.
    for (int i = 1; i <= 7; ++i)
        leden.push_back(gebruiker("g" + std::to_string(i), "Gast " + std::to_string(i),
                                  "gast" + std::to_string(i) + "@ander.nl", {{"userType", "Guest"}}));
    fake::stuur("collectie",
                {{"path", "/groups/g1/transitiveMembers/microsoft.graph.user"}, {"scope", kScope}, {"items", leden}});
    bestaand("Bob", "bob@c.nl", "melder");
    const int64_t oud = bestaand("Oud", "oud@c.nl", "melder");

    auto v = web::importVoorbeeld(*store_);
    ASSERT_TRUE(v.has_value()) << v.error().tekst();
    // Eight from the group (Ann and seven guests) plus Bob and Cor from the department. Without
    // the guests three rows remain: Ann and Cor are new, Bob exists, and Bob and Cor become
    // agents.
    EXPECT_EQ(v->Gevonden, 10);
    EXPECT_EQ(v->Gasten, 7);
    EXPECT_EQ(v->GastenNamen, (std::vector<std::string>{"Gast 1", "Gast 2", "Gast 3", "Gast 4", "Gast 5"}));
    EXPECT_EQ(v->AlsAgent, 2);
    EXPECT_EQ(v->Nieuw, 2);
    EXPECT_EQ(v->Bestaat, 1);
    EXPECT_EQ(v->Rijen.size(), 3u);
    ASSERT_EQ(v->NietGevonden.size(), 1u);
    EXPECT_EQ(v->NietGevonden[0].ID, oud);

    // Excluding Oud takes him off the list of people who would be switched off.
    store::ZetUitgesloten(*store_, {oud}, true);
    v = web::importVoorbeeld(*store_);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->NietGevonden.empty()) << "marked by hand: the import leaves him alone";
}

// A run started while another runs waits for it: the second gathers nothing until the first
// has handed on its new agents.
TEST_F(Import, TwoRunsNeverOverlap) {
    // inHaak tells the test that the first run has reached its callback; verder lets that run go
    // on. They are declared before the threads, so the threads are joined before the promises are
    // destroyed.
    std::promise<void> inHaak, verder;
    auto verderF = verder.get_future().share();
    bool eerste = true;
    omgeving_.OpNieuweAgents = [&](const std::vector<int64_t>&) {
        // Just the first call blocks. A second set_value on the same promise would throw.
        if (!std::exchange(eerste, false)) return;
        inHaak.set_value();
        verderF.wait();
    };
    store::SyncResultaat a, b;
    std::jthread een([&] { EXPECT_TRUE(entra::VoerUit(*store_, omgeving_, a).has_value()); });
    // Relies on the first run having new agents, here Bob and Cor; without them the callback would
    // not signal and this would wait forever.
    inHaak.get_future().wait();
    const size_t gelezen = fake::verzoeken("/microsoft.graph.user").size();
    std::jthread twee([&] { EXPECT_TRUE(entra::VoerUit(*store_, omgeving_, b).has_value()); });
    // Gives the second run time to go wrong. On a slow machine an overlap might go unseen, but a
    // correct run cannot fail on this delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake::verzoeken("/microsoft.graph.user").size(), gelezen) << "the second run started while the first ran";
    // Must come before the joins: the first run is held in its callback, and the second is waiting
    // for the first.
    verder.set_value();
    een.join();
    twee.join();
    // One more read of the group shows that the second run was delayed and not dropped.
    EXPECT_EQ(fake::verzoeken("/microsoft.graph.user").size(), gelezen + 1);
}

}  // namespace
}  // namespace orvanta
