// The second sign-in step through the whole desk: enrolment with a QR code that
// an outside reader decodes and a code an outside generator computes, replay,
// recovery codes, the lockout, the choice page and its refusal to step down, and
// the administrator's reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "crypto/crypto.h"
#include "store/audit.h"
#include "store/gebruikers.h"
#include "totp/totp.h"
#include "web/account/account_testhulp.h"
#include "web/nepsmtp_testhulp.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;

// The output of a shell command, or nothing when it failed.
std::optional<std::string> uitvoer(const std::string& opdracht) {
    FILE* p = ::popen(opdracht.c_str(), "r");
    if (!p) return std::nullopt;
    std::string uit;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) uit.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    while (!uit.empty() && (uit.back() == '\n' || uit.back() == '\r')) uit.pop_back();
    return uit;
}

class TfaTest : public test::AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        // A unique address per test: the lockout table lives as long as the process.
        email_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "@example.nl";
        for (char& c : email_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        sessie("Tom Twee", email_, "agent", {}, &id_);
    }

    // Signs in with the password from another machine; the pending cookie.
    std::string eersteStap() {
        auto a = aanmelden(email_);
        EXPECT_EQ(a.headers.Get("Location"), "/login/2fa");
        return koekje(a, "or_2fa");
    }
    http::ClientResponse code(const std::string& pending, std::string_view c, std::string_view herstel = "") {
        http::Values v;
        v.Set("code", std::string(c));
        v.Set("herstelcode", std::string(herstel));
        return post("/login/2fa", v, pending);
    }
    // A six-digit code that no step around now accepts.
    std::string foutCode() {
        const std::string geheim = store::TotpGeheim(*db_, id_).value();
        for (int i = 0;; ++i) {
            const std::string c = std::to_string(100000 + i * 7919 % 900000);
            if (!totp::Controleer(geheim, c)) return c;
        }
    }
    // Enrols the authenticator through the pages; the recovery codes shown.
    std::vector<std::string> inschrijven(const std::string& pending) {
        auto pagina = get("/login/2fa", pending);
        EXPECT_EQ(pagina.status, 200);
        auto geheim = store::TotpGeheim(*db_, id_).value();
        auto c = totp::Code(geheim, std::chrono::system_clock::now());
        EXPECT_TRUE(c);
        auto a = code(pending, c.value_or(""));
        EXPECT_EQ(a.status, 200) << a.headers.Get("Location");
        std::vector<std::string> codes;
        static const std::regex rij("<li>([0-9a-f]{10})</li>");
        for (std::sregex_iterator it(a.body.begin(), a.body.end(), rij), eind; it != eind; ++it)
            codes.push_back((*it)[1]);
        return codes;
    }

    std::string email_;
    int64_t id_ = 0;
};

TEST_F(TfaTest, EnrolWithTheQrCodeAndAnOutsideCodeGenerator) {
    ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Acme:Zorg"));  // ":" would end the label's issuer
    const std::string pending = eersteStap();
    ASSERT_FALSE(pending.empty());
    // No mail is set up: straight to the authenticator, no choice.
    auto pagina = get("/login/2fa", pending);
    ASSERT_EQ(pagina.status, 200);
    EXPECT_EQ(pagina.body.find("/login/2fa/kies"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(pagina.body, m, std::regex("src=\"data:image/png;base64,([A-Za-z0-9+/=]+)\"")))
        << pagina.body;
    auto png = crypto::Base64Decode(m[1].str());
    ASSERT_TRUE(png);
    const fs::path bestand = map_.pad() / "qr.png";
    std::ofstream(bestand, std::ios::binary) << *png;

    const std::string geheim = store::TotpGeheim(*db_, id_).value();
    ASSERT_EQ(geheim.size(), 32u);
    // The same secret on a reload.
    EXPECT_NE(get("/login/2fa", pending).body.find(geheim), std::string::npos);
    auto gelezen = uitvoer("zbarimg --quiet --raw " + bestand.string());
    ASSERT_TRUE(gelezen) << "zbarimg failed";
    EXPECT_EQ(*gelezen, "otpauth://totp/Acme%20Zorg:" + email_ + "?secret=" + geheim +
                            "&issuer=Acme%20Zorg&algorithm=SHA1&digits=6&period=30");

    auto app = uitvoer("oathtool --totp --base32 " + geheim);
    ASSERT_TRUE(app) << "oathtool failed";
    auto herstel = code(pending, *app);
    ASSERT_EQ(herstel.status, 200);
    EXPECT_NE(herstel.body.find("/login/2fa/klaar"), std::string::npos);
    auto klaar = post("/login/2fa/klaar", {}, pending);
    EXPECT_EQ(klaar.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(klaar, "or_sessie").empty());
    EXPECT_TRUE(store::HaalGebruiker(*db_, id_)->TotpAan);
    EXPECT_EQ(store::TfaMethode(*db_, id_).value(), "authenticator");

    // The next sign-in: the enrolled secret is no longer in the page, and the code
    // that was just accepted cannot be used again.
    const std::string tweede = eersteStap();
    auto daarna = get("/login/2fa", tweede);
    EXPECT_EQ(daarna.body.find(geheim), std::string::npos);
    EXPECT_EQ(daarna.body.find("data:image/png"), std::string::npos);
    auto opnieuw = code(tweede, *app);
    EXPECT_EQ(opnieuw.headers.Get("Location"), "/login/2fa?fout=gebruikt");
    EXPECT_NE(get(std::string(opnieuw.headers.Get("Location")), tweede).body.find("Deze code is al gebruikt."),
              std::string::npos);
}

TEST_F(TfaTest, RecoveryCodesAreShownOnlyWhenTheAuthenticatorWasSwitchedOn) {
    const std::string pending = eersteStap();
    ASSERT_EQ(get("/login/2fa", pending).status, 200);
    // The store refuses to switch the authenticator on.
    ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) {
        return d.run(
            "CREATE TRIGGER weiger_totp BEFORE UPDATE OF totp_aan ON users "
            "BEGIN SELECT RAISE(ABORT, 'weigering voor de test'); END");
    }));
    auto c = totp::Code(store::TotpGeheim(*db_, id_).value(), std::chrono::system_clock::now());
    ASSERT_TRUE(c);
    auto a = code(pending, *c);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/login/2fa?fout=1");
    EXPECT_EQ(a.body.find("<li>"), std::string::npos);
    EXPECT_FALSE(store::HaalGebruiker(*db_, id_)->TotpAan);
    EXPECT_EQ(store::TfaMethode(*db_, id_).value(), "authenticator");
}

TEST_F(TfaTest, RecoveryCodesWorkOnceEachAndOnlyAsShown) {
    auto codes = inschrijven(eersteStap());
    ASSERT_EQ(codes.size(), 10u);
    EXPECT_EQ(post("/login/2fa/klaar", {}, eersteStap()).headers.Get("Location"), "/login/2fa");  // no codes shown here

    std::string pending = eersteStap();
    std::string hoofd = codes[0];
    for (char& c : hoofd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (hoofd != codes[0]) {
        EXPECT_EQ(code(pending, "", hoofd).headers.Get("Location"), "/login/2fa?fout=1");
    }
    auto goed = code(pending, "", " " + codes[0] + " ");
    EXPECT_EQ(goed.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(goed, "or_sessie").empty());
    EXPECT_EQ(code(eersteStap(), "", codes[0]).headers.Get("Location"), "/login/2fa?fout=1");
    EXPECT_EQ(store::TelHerstelcodes(*db_, id_).value(), 9);
}

TEST_F(TfaTest, TenWrongCodesLockTheSecondStepOnly) {
    inschrijven(eersteStap());
    std::string pending = eersteStap();
    const std::string fout = foutCode();
    for (int i = 1; i < 10; ++i) ASSERT_EQ(code(pending, fout).headers.Get("Location"), "/login/2fa?fout=1") << i;
    EXPECT_EQ(code(pending, fout).headers.Get("Location"), "/login?fout=blok");
    // The pending sign-in has ended.
    EXPECT_EQ(get("/login/2fa", pending).headers.Get("Location"), "/login");
    // The password itself is not locked; the second step stays locked, even with the right code.
    pending = eersteStap();
    auto goed = totp::Code(store::TotpGeheim(*db_, id_).value(), std::chrono::system_clock::now());
    EXPECT_EQ(code(pending, *goed).headers.Get("Location"), "/login?fout=blok");
}

TEST_F(TfaTest, ChoiceIsOfferedWhenMailCanBeSentButNeverStepsDown) {
    // SMTP settings make mail possible (nothing listens there: sending fails fast).
    ASSERT_TRUE(db_->ZetInstelling("smtp_host", "127.0.0.1"));
    ASSERT_TRUE(db_->ZetInstelling("smtp_poort", "1"));
    ASSERT_TRUE(db_->ZetInstelling("smtp_van", "desk@example.nl"));

    std::string pending = eersteStap();
    EXPECT_NE(get("/login/2fa", pending).body.find("/login/2fa/kies"), std::string::npos);
    // Choosing the app marks this sign-in: the page now enrols the authenticator.
    http::Values app;
    app.Set("methode", "authenticator");
    EXPECT_EQ(post("/login/2fa/kies", app, pending).headers.Get("Location"), "/login/2fa");
    EXPECT_NE(get("/login/2fa", pending).body.find("data:image/png"), std::string::npos);
    EXPECT_FALSE(store::TfaMethodeGekozen(*db_, id_).value());
    inschrijven(pending);
    ASSERT_TRUE(store::HaalGebruiker(*db_, id_)->TotpAan);

    // With the authenticator enrolled, a post to the choice holding only the password changes nothing.
    pending = eersteStap();
    http::Values mail;
    mail.Set("methode", "email");
    EXPECT_EQ(post("/login/2fa/kies", mail, pending).headers.Get("Location"), "/login/2fa");
    EXPECT_EQ(store::TfaMethode(*db_, id_).value(), "authenticator");
    auto pagina = get("/login/2fa", pending);
    EXPECT_NE(pagina.body.find("Code uit je authenticator-app"), std::string::npos);
    EXPECT_EQ(pagina.body.find("/login/2fa/opnieuw"), std::string::npos);
}

TEST_F(TfaTest, MailChoiceStoresTheMethodAndReportsAFailedMail) {
    ASSERT_TRUE(db_->ZetInstelling("smtp_host", "127.0.0.1"));
    ASSERT_TRUE(db_->ZetInstelling("smtp_poort", "1"));
    ASSERT_TRUE(db_->ZetInstelling("smtp_van", "desk@example.nl"));
    std::string pending = eersteStap();
    http::Values mail;
    mail.Set("methode", "email");
    EXPECT_EQ(post("/login/2fa/kies", mail, pending).headers.Get("Location"), "/login/2fa");
    EXPECT_EQ(store::TfaMethode(*db_, id_).value(), "email");
    // The code is made; the mail fails and the page says so.
    auto pagina = get("/login/2fa", pending);
    EXPECT_FALSE(store::LaatsteCodeTijd(*db_, id_, "tfa").value().empty());
    EXPECT_NE(pagina.body.find("/login/2fa/opnieuw"), std::string::npos);
    EXPECT_EQ(post("/login/2fa/opnieuw", {}, pending).headers.Get("Location"), "/login/2fa?melding=opnieuw");

    // A mailed code (made here, as the mail would carry it) finishes the sign-in.
    auto c = store::MaakCode(*db_, id_, "tfa", 10);
    ASSERT_TRUE(c);
    auto goed = code(pending, *c);
    EXPECT_EQ(goed.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(goed, "or_sessie").empty());
}

TEST_F(TfaTest, ProfileSwitchesOffWithACodeAndAdministratorResetsWithAnAuditEntry) {
    inschrijven(eersteStap());
    const std::string eigen = sessie("Zelf", "zelf-" + email_, "agent");
    auto token = store::MaakSessie(*db_, id_, 30);
    ASSERT_TRUE(token);
    const std::string cookie = "or_sessie=" + *token;
    http::Values uit;
    uit.Set("actie", "uitzetten");
    uit.Set("code", foutCode());
    EXPECT_EQ(post("/profiel/tfa", uit, cookie).headers.Get("Location"), "/profiel?fout=code");
    EXPECT_TRUE(store::HaalGebruiker(*db_, id_)->TotpAan);

    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    const std::string pad = "/agents/" + std::to_string(id_) + "/2fa-reset";
    EXPECT_EQ(post(pad, {}, eigen).status, 403);
    EXPECT_EQ(post("/agents/abc/2fa-reset", {}, beheerder_).status, 404);
    EXPECT_EQ(post(pad, {}, beheerder_).headers.Get("Location"), "/agents?melding=tfa");
    auto g = store::HaalGebruiker(*db_, id_);
    EXPECT_FALSE(g->TotpAan);
    EXPECT_TRUE(store::TotpGeheim(*db_, id_).value().empty());
    EXPECT_FALSE(store::TfaMethodeGekozen(*db_, id_).value());
    EXPECT_EQ(store::TelHerstelcodes(*db_, id_).value(), 0);
    auto regels = store::LijstAudit(*db_, "tfa.reset", 10).value();
    ASSERT_EQ(regels.size(), 1u);
    EXPECT_EQ(regels[0].UserID, beheerderID_);
    EXPECT_EQ(regels[0].ObjectID, id_);
}

TEST_F(TfaTest, ProfileLeavesTheAuthenticatorForMailOnlyWithACodeOfIt) {
    inschrijven(eersteStap());
    ASSERT_TRUE(db_->ZetInstelling("smtp_host", "127.0.0.1"));
    ASSERT_TRUE(db_->ZetInstelling("smtp_van", "desk@example.nl"));
    auto token = store::MaakSessie(*db_, id_, 30);
    ASSERT_TRUE(token);
    const std::string cookie = "or_sessie=" + *token;
    // A stolen session holds no code of the app: the method stays.
    for (std::string c : {std::string(), foutCode()}) {
        http::Values naarMail;
        naarMail.Set("actie", "methode");
        naarMail.Set("methode", "email");
        naarMail.Set("code", c);
        EXPECT_EQ(post("/profiel/tfa", naarMail, cookie).headers.Get("Location"), "/profiel?fout=code") << c;
        EXPECT_EQ(store::TfaMethode(*db_, id_).value(), "authenticator");
    }
    // The enrolment used the current step; the next one is still accepted.
    auto goed =
        totp::Code(store::TotpGeheim(*db_, id_).value(), std::chrono::system_clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(goed);
    http::Values naarMail;
    naarMail.Set("actie", "methode");
    naarMail.Set("methode", "email");
    naarMail.Set("code", *goed);
    EXPECT_EQ(post("/profiel/tfa", naarMail, cookie).headers.Get("Location"), "/profiel?melding=tfa");
    EXPECT_EQ(store::TfaMethode(*db_, id_).value(), "email");
}

// The mail worker of these tests tries a failed mail again at once.
class TfaMailTest : public TfaTest {
  protected:
    void SetUp() override {
        opties_.mailOpnieuw = std::chrono::seconds(0);
        TfaTest::SetUp();
    }
};

// The code's mail goes through the desk's mail queue; when the mail server refuses it, the
// page says so on every later view and never that a code was sent.
TEST_F(TfaMailTest, AFailedCodeMailIsNeverAnnouncedAsSent) {
    ASSERT_TRUE(db_->ZetInstelling("smtp_host", "127.0.0.1"));
    ASSERT_TRUE(db_->ZetInstelling("smtp_poort", std::to_string(test::NepSmtp::geslotenPoort())));
    ASSERT_TRUE(db_->ZetInstelling("smtp_van", "desk@example.nl"));
    const std::string pending = eersteStap();
    http::Values mail;
    mail.Set("methode", "email");
    ASSERT_EQ(post("/login/2fa/kies", mail, pending).headers.Get("Location"), "/login/2fa");
    const std::string gestuurd = "We hebben een code gestuurd";
    const std::string mislukt = "De mail met de code kon niet worden verstuurd";
    std::string pagina = get("/login/2fa", pending).body;
    EXPECT_EQ(pagina.find(gestuurd), std::string::npos);
    for (int i = 0; i < 2000 && pagina.find(mislukt) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pagina = get("/login/2fa", pending).body;
    }
    EXPECT_NE(pagina.find(mislukt), std::string::npos) << pagina;
    EXPECT_EQ(pagina.find(gestuurd), std::string::npos);
    EXPECT_EQ(pagina.find("onderweg"), std::string::npos);
    // One code, one mail: the views did not queue more.
    EXPECT_EQ(db_->Lees([](sqlite::Database& d) { return d.queryInt("SELECT count(*) FROM mail_rij"); }).value(), 1);
}

}  // namespace
}  // namespace orvanta::web
