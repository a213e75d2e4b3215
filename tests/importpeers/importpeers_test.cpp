// A directory import that makes agents invites them by mail through the desk's own outgoing
// path: the mail is read back from the receiving maildir, its link is the desk's public
// address and its code signs the new agent in. Callers get no mail.
// Started by tests/fake_microsoft/run.sh around tests/mailpeers/run.sh, which export
// ORVANTA_FAKE_MICROSOFT and MAILPEERS_*.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "entra/entra.h"
#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "mailpeers/peerhulp.h"
#include "store/entra.h"
#include "store/gebruikers.h"
#include "store/toestand.h"
#include "web/account/account.h"
#include "web/account/account_testhulp.h"
#include "web/koppelingen/entraimport.h"

namespace orvanta::web {
namespace {

using nlohmann::json;
using peers::code;

constexpr const char* kScope = "User.Read.All|Group.Read.All";
constexpr const char* kPubliek = "https://hulp.example.nl";

json lid(std::string id, std::string naam, std::string mail, json extra = json::object()) {
    json g{{"id", id}, {"displayName", naam}, {"mail", mail}, {"accountEnabled", true}, {"userType", "Member"}};
    g.update(extra);
    return g;
}

class ImportPeers : public test::AccountTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        AccountTest::SetUp();
        peers::vertrouwCa();
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
        ASSERT_TRUE(db_->ZetInstelling("publieke_url", std::string(kPubliek) + "/"));
        ASSERT_TRUE(db_->ZetInstelling("melding_taal", "nl"));  // invitations follow the messages' language

        fake::stuur("reset");
        fake::stuur("account", {{"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}, {"oid", "o-1"}, {"upn", "a@c.nl"}});
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        ASSERT_TRUE(db_->ZetGeheim("ms_refresh", t));
        ASSERT_TRUE(db_->ZetInstelling("graph_basis", fake::adres() + "/v1.0"));
        ASSERT_TRUE(db_->ZetInstelling("graph_login", fake::adres()));

        // The service desk group makes agents: one new, one an existing caller who is promoted.
        // The ICT department makes callers.
        fake::stuur(
            "collectie",
            {{"path", "/groups/g1/transitiveMembers/microsoft.graph.user"},
             {"scope", kScope},
             {"items", {lid("u1", "Nora Nieuw", "stapel@test.local"), lid("u2", "Kees Kopie", "Kopie@test.local")}}});
        fake::stuur("collectie", {{"path", "/users"},
                                  {"scope", kScope},
                                  {"items", {lid("u3", "Mel Melder", "melder@test.local", {{"department", "ICT"}})}}});
        ASSERT_TRUE(store::VoegEntraBronToe(*db_, "groep", "g1", "Servicedesk", "agent"));
        ASSERT_TRUE(store::VoegEntraBronToe(*db_, "afdeling", "ICT", "", "melder"));
        ASSERT_TRUE(store::MaakGebruiker(*db_, "Kees Kopie", "kopie@test.local", "melder", ""));
        // The mail servers serve every test of the run: count what earlier tests left.
        for (const char* p : {"stapel", "kopie", "melder"}) eerder_[p] = peers::bestanden(p).size();
    }

    // The one invitation that reached `postvak` in this test, with a code that signs its owner in.
    void uitgenodigd(const std::string& postvak, const std::string& email) {
        auto b = peers::postvak(postvak, eerder_[postvak] + 1);
        ASSERT_EQ(b.size(), eerder_[postvak] + 1);
        EXPECT_EQ(b.back().onderwerp, "Uitnodiging Orvanta");
        EXPECT_EQ(b.back().aan, email);
        const std::string tekst = b.back().tekst;
        EXPECT_NE(tekst.find("Open " + std::string(kPubliek) + "/aanmelden en vul je e-mailadres en deze code in:"),
                  std::string::npos)
            << tekst;
        const std::string c = code(tekst);
        ASSERT_FALSE(c.empty()) << tekst;
        http::Values aanmelden;
        aanmelden.Set("email", email);
        aanmelden.Set("code", c);
        auto binnen = post("/aanmelden", aanmelden);
        EXPECT_EQ(binnen.headers.Get("Location"), "/welkom");
        EXPECT_FALSE(koekje(binnen, "or_sessie").empty());
    }

    std::map<std::string, size_t> eerder_;
};

TEST_F(ImportPeers, ImportNowInvitesTheNewAndPromotedAgents) {
    auto a = post("/koppelingen/import/uitvoeren", {}, beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen/import?melding=geimporteerd");
    // The import runs on a task of its own.
    for (int i = 0; i < 500 && gebruikersImportBezig(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(gebruikersImportBezig());
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::EntraSync), "");
    ASSERT_EQ(store::GebruikerVoorEmail(*db_, "stapel@test.local")->Rol, "agent");

    uitgenodigd("stapel", "stapel@test.local");
    uitgenodigd("kopie", "kopie@test.local");
    EXPECT_EQ(peers::bestanden("melder").size(), eerder_["melder"]) << "a caller is not invited";
}

// The integrations page's import runs on a task of its own; the invitation still goes out.
TEST_F(ImportPeers, BackgroundImportInvitesToo) {
    auto a = post("/koppelingen/gebruikers/sync", {}, beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen#gebruikers");
    uitgenodigd("stapel", "stapel@test.local");
    // The task records its outcome after the invitations.
    const auto import = [&] {
        return store::HaalToestand(*db_, store::toestand::Gebruikers).value_or(store::Toestand{});
    };
    for (int i = 0; i < 500 && import().GeluktOp.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(import().Detail, "");
    EXPECT_EQ(import().Waarde, "2 nieuw, 1 bijgewerkt, 0 uitgezet");
}

}  // namespace
}  // namespace orvanta::web
