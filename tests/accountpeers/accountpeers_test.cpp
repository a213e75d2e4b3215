// The sign-in mails through a real SMTP server: a mailed sign-in code, the
// interval between two codes, a password reset and an invitation, each read back
// from the receiving maildir and used on the desk's pages. run.sh of
// tests/mailpeers starts the servers and exports MAILPEERS_*.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "web/account_testhulp.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string env(const char* naam) {
    const char* w = std::getenv(naam);
    if (w == nullptr) {
        ADD_FAILURE() << naam << " is not set: run through tests/mailpeers/run.sh";
        return "";
    }
    return w;
}

// The raw messages in a user's maildir, in order of delivery. File names only order by the
// second, so the delivery time of the file decides.
std::vector<std::string> berichten(const std::string& gebruiker) {
    std::vector<fs::path> paden;
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(fs::path(env("MAILPEERS_DIR")) / "mail" / gebruiker / sub, ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            paden.push_back(it->path());
    }
    auto geleverd = [](const fs::path& p) {
        std::error_code ec;
        return std::pair{fs::last_write_time(p, ec), p};
    };
    std::ranges::sort(paden, {}, geleverd);
    std::vector<std::string> uit;
    for (const auto& p : paden) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        uit.push_back(s.str());
    }
    return uit;
}

// Delivery is asynchronous: wait for `aantal` messages, within reason.
std::vector<std::string> wachtOp(const std::string& gebruiker, std::size_t aantal) {
    auto tot = std::chrono::steady_clock::now() + 20s;
    auto b = berichten(gebruiker);
    while (b.size() < aantal && std::chrono::steady_clock::now() < tot) {
        std::this_thread::sleep_for(20ms);
        b = berichten(gebruiker);
    }
    EXPECT_GE(b.size(), aantal) << "no delivery to " << gebruiker;
    return b;
}

// A stored message without carriage returns (maildirs may keep either line end).
std::string zonderCR(const std::string& bericht) {
    std::string uit;
    for (char c : bericht)
        if (c != '\r') uit.push_back(c);
    return uit;
}

// The text of a single-part quoted-printable message, decoded.
std::string tekstVan(const std::string& ruw) {
    const std::string bericht = zonderCR(ruw);
    auto scheiding = bericht.find("\n\n");
    std::string body = scheiding == std::string::npos ? bericht : bericht.substr(scheiding + 2);
    std::string uit;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '=' && i + 1 < body.size() && body[i + 1] == '\n') {
            i += 1;
        } else if (body[i] == '=' && i + 2 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(body[i + 2]))) {
            uit.push_back(static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            uit.push_back(body[i]);
        }
    }
    return uit;
}

std::string onderwerp(const std::string& bericht) {
    std::smatch m;
    const std::string b = zonderCR(bericht);
    return std::regex_search(b, m, std::regex("\nSubject: ([^\n]*)")) ? m[1].str() : "";
}

std::string code(const std::string& tekst) {
    std::smatch m;
    return std::regex_search(tekst, m, std::regex("\\b([0-9]{6})\\b")) ? m[1].str() : "";
}

class AccountPeers : public test::AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        setenv("SSL_CERT_FILE", env("MAILPEERS_CA").c_str(), 1);
        for (auto [k, w] : {std::pair{"smtp_host", std::string("localhost")},
                            {"smtp_poort", env("MAILPEERS_SMTP_PORT")},
                            {"smtp_gebruiker", std::string("afzender@test.local")},
                            {"smtp_van", std::string("desk@test.local")}})
            ASSERT_TRUE(db_->ZetInstelling(k, w));
        ASSERT_TRUE(db_->ZetGeheim("smtp_geheim", env("MAILPEERS_PASSWORD")));
    }
    http::ClientResponse formulier(std::string_view pad,
                                   std::initializer_list<std::pair<std::string_view, std::string_view>> v,
                                   const std::string& cookie = {}, std::string_view proto = "http") {
        http::Values velden;
        for (auto [k, w] : v) velden.Set(k, std::string(w));
        return post(pad, velden, cookie, proto);
    }
};

TEST_F(AccountPeers, MailedCodeSignsInAndASecondRequestWithinTheIntervalSendsNothing) {
    int64_t id = 0;
    const std::string oud = sessie("Kim Kopie", "kopie@test.local", "agent", {}, &id);
    EXPECT_EQ(formulier("/login/code", {{"email", "Kopie@test.local"}}).headers.Get("Location"),
              "/login/code?melding=verstuurd&email=Kopie%40test.local");
    auto b = wachtOp("kopie", 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(onderwerp(b[0]), "Inlogcode Orvanta") << b[0];
    const std::string tekst = tekstVan(b[0]);
    const std::string c = code(tekst);
    ASSERT_FALSE(c.empty()) << tekst;
    EXPECT_EQ(tekst.substr(0, 24), "Je inlogcode is " + c + ".\n");

    // Again within ten minutes: the same answer, no new mail, the first code still good.
    formulier("/login/code", {{"email", "kopie@test.local"}});
    auto binnen = formulier("/login/code/verifieer", {{"email", "kopie@test.local"}, {"code", c}});
    EXPECT_EQ(binnen.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(binnen, "or_sessie").empty());

    // A password reset by mail; it is delivered after anything queued before it, so
    // the maildir then shows whether the second request sent a code.
    formulier("/wachtwoord", {{"email", "kopie@test.local"}});
    b = wachtOp("kopie", 2);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(onderwerp(b[1]), "Nieuw wachtwoord Orvanta");
    const std::string reset = code(tekstVan(b[1]));
    ASSERT_FALSE(reset.empty());
    EXPECT_EQ(formulier("/wachtwoord/opslaan",
                        {{"email", "kopie@test.local"}, {"code", reset}, {"wachtwoord", "via-de-mail-1"}})
                  .headers.Get("Location"),
              "/login");
    // Every session of the user ended: the old one and the one the code opened.
    EXPECT_EQ(get("/profiel", oud).headers.Get("Location"), "/login");
    EXPECT_EQ(get("/profiel", koekje(binnen, "or_sessie")).headers.Get("Location"), "/login");
    EXPECT_TRUE(db_->ControleerWachtwoord("kopie@test.local", "via-de-mail-1"));
    EXPECT_EQ(berichten("kopie").size(), 2u);
}

TEST_F(AccountPeers, InvitationLinkUsesTheSchemeAndHostOfTheRequest) {
    auto nieuw = db_->MaakGebruiker("Sam Stapel", "stapel@test.local", "agent", "");
    ASSERT_TRUE(nieuw);
    // The administrator's page came in over HTTPS through the proxy.
    auto a = formulier("/agents/" + std::to_string(*nieuw) + "/uitnodigen", {}, beheerder_, "https");
    EXPECT_EQ(a.headers.Get("Location"), "/agents?melding=uitgenodigd");
    auto b = wachtOp("stapel", 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(onderwerp(b[0]), "Uitnodiging Orvanta");
    const std::string tekst = tekstVan(b[0]);
    const std::string link = "https://127.0.0.1:" + std::to_string(poort_) + "/aanmelden";
    EXPECT_NE(tekst.find("Open " + link + " en vul je e-mailadres en deze code in:\n\n"), std::string::npos) << tekst;
    const std::string c = code(tekst);
    ASSERT_FALSE(c.empty());
    auto binnen = formulier("/aanmelden", {{"email", "stapel@test.local"}, {"code", c}});
    EXPECT_EQ(binnen.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(binnen, "or_sessie").empty());
}

}  // namespace
}  // namespace orvanta::web
