// The own profile and the photos through the whole desk.
#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "web/account/account.h"
#include "web/account/account_testhulp.h"
#include "web/account/profiel_logica.h"

namespace orvanta::web {
namespace {

// Drives the profile handlers over HTTP as a signed-in agent and checks each outcome twice: by the
// redirect's Location, whose "melding" or "fout" names the result, and by what the store holds
// afterwards. The fixture keeps one user's id and session cookie, and its two helpers send a form
// or a photo with them. Steps within a test build on each other, since a saved address, password
// or photo is the starting point of the next request. Requests through the inherited get and post
// each carry a client address of their own, so the request limiter does not add them up.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\0');
const std::string kJpeg = "\xFF\xD8\xFF\xE0 jfif";

class ProfielTest : public test::AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        cookie_ = sessie("Petra Profiel", "petra@example.nl", "agent", {}, &id_);
    }
    // Sends just the fields listed. A field left out is absent from the form, which the handler
    // treats differently from one sent empty, as the first-name checks show.
    http::ClientResponse opslaan(std::string_view pad,
                                 std::initializer_list<std::pair<std::string_view, std::string_view>> v,
                                 const std::string& cookie) {
        http::Values velden;
        for (auto [k, w] : v) velden.Set(k, std::string(w));
        return post(pad, velden, cookie);
    }
    // File name and content are passed separately so that a test can let them contradict each
    // other.
    http::ClientResponse foto(const std::string& naam, const std::string& bytes) {
        return upload("/profiel/foto", {{"foto", naam, bytes}}, {}, cookie_);
    }
    std::string cookie_;
    int64_t id_ = 0;
};

TEST_F(ProfielTest, DetailsFirstNameAndLanguage) {
    // Put straight into the store, so that the next post, which has no "voornaam", has something
    // to keep.
    ASSERT_TRUE(store::ZetVoornaam(*db_, id_, "Pet"));
    // Trimmed and in lower case this is the address the user already has, so it is saved without
    // the current password.
    auto a = opslaan("/profiel", {{"naam", " Petra de Vries "}, {"email", " Petra@Example.NL "}}, cookie_);
    EXPECT_EQ(a.headers.Get("Location"), "/profiel?melding=opgeslagen");
    auto g = store::HaalGebruiker(*db_, id_);
    EXPECT_EQ(g->Naam, "Petra de Vries");
    EXPECT_EQ(g->Email, "petra@example.nl");
    EXPECT_EQ(store::EigenVoornaam(*db_, id_).value(), "Pet");  // no field: kept
    opslaan("/profiel", {{"naam", "Petra"}, {"email", "petra@example.nl"}, {"voornaam", ""}}, cookie_);
    EXPECT_EQ(store::EigenVoornaam(*db_, id_).value(), "");  // an empty field clears it
    // The password is right here; the refusal comes from the address, which already belongs to the
    // administrator.
    EXPECT_EQ(
        opslaan("/profiel", {{"naam", "Petra"}, {"email", "bea@example.nl"}, {"huidig", "wachtwoord123"}}, cookie_)
            .headers.Get("Location"),
        "/profiel?fout=1");

    EXPECT_EQ(opslaan("/profiel/taal", {{"taal", "en"}}, cookie_).headers.Get("Location"), "/profiel?melding=taal");
    EXPECT_EQ(store::TaalVan(*db_, id_).value(), "en");
    // An unknown language is dropped without a message, and the earlier choice stays.
    EXPECT_EQ(opslaan("/profiel/taal", {{"taal", "xx"}}, cookie_).headers.Get("Location"), "/profiel");
    EXPECT_EQ(store::TaalVan(*db_, id_).value(), "en");
    // The page now speaks English and preselects it.
    auto pagina = get("/profiel", cookie_);
    EXPECT_EQ(pagina.status, 200);
    EXPECT_NE(pagina.body.find("<html lang=\"en\""), std::string::npos);
    EXPECT_NE(pagina.body.find("value=\"en\" selected"), std::string::npos);
    // Unlike an unknown code, the empty value is accepted and clears the user's own choice.
    opslaan("/profiel/taal", {{"taal", ""}}, cookie_);
    EXPECT_EQ(store::TaalVan(*db_, id_).value(), "");
}

TEST_F(ProfielTest, AnotherAddressNeedsTheCurrentPassword) {
    // The refusals come before the success: once the address has changed, the checks for the old
    // values could no longer hold.
    struct Geval {
        std::string_view huidig, uit;
    } gevallen[] = {
        {"", "/profiel?fout=bewijs"},
        {"fout-wachtwoord", "/profiel?fout=bewijs"},
        {"wachtwoord123", "/profiel?melding=opgeslagen"},
    };
    for (const auto& g : gevallen) {
        auto a = opslaan("/profiel",
                         {{"naam", "Petra Nieuw"}, {"email", "petra.nieuw@example.nl"}, {"huidig", g.huidig}}, cookie_);
        EXPECT_EQ(a.headers.Get("Location"), g.uit) << g.huidig;
        if (g.uit != "/profiel?melding=opgeslagen") {
            EXPECT_EQ(store::HaalGebruiker(*db_, id_)->Email, "petra@example.nl");  // nothing saved, not even the name
            EXPECT_EQ(store::HaalGebruiker(*db_, id_)->Naam, "Petra Profiel");
        }
    }
    EXPECT_EQ(store::HaalGebruiker(*db_, id_)->Email, "petra.nieuw@example.nl");
    EXPECT_EQ(store::HaalGebruiker(*db_, id_)->Naam, "Petra Nieuw");
}

TEST_F(ProfielTest, WithoutAPasswordAnotherAddressNeedsACodeMailedToTheOldOne) {
    // An empty password makes an account that has none to confirm with, so its session is made
    // directly in the store.
    auto id = store::MaakGebruiker(*db_, "Otto Open", "otto@example.nl", "agent", "");
    ASSERT_TRUE(id);
    auto token = store::MaakSessie(*db_, *id, 30);
    ASSERT_TRUE(token);
    const std::string cookie = "or_sessie=" + *token;
    auto vraag = opslaan("/profiel", {{"naam", "Otto"}, {"email", "otto@elders.example"}}, cookie);
    EXPECT_EQ(vraag.headers.Get("Location"), "/profiel?melding=adrescode");
    EXPECT_FALSE(store::LaatsteCodeTijd(*db_, *id, "email").value().empty());
    // An address change with a wrong code is refused just as a wrong password is, and the old
    // address stays.
    EXPECT_EQ(opslaan("/profiel", {{"naam", "Otto"}, {"email", "otto@elders.example"}, {"code", "123456"}}, cookie)
                  .headers.Get("Location"),
              "/profiel?fout=bewijs");
    EXPECT_EQ(store::HaalGebruiker(*db_, *id)->Email, "otto@example.nl");
    auto code = store::MaakCode(*db_, *id, "email", 15);  // stands in for the mailed one
    ASSERT_TRUE(code);
    EXPECT_EQ(opslaan("/profiel", {{"naam", "Otto"}, {"email", "otto@elders.example"}, {"code", *code}}, cookie)
                  .headers.Get("Location"),
              "/profiel?melding=opgeslagen");
    EXPECT_EQ(store::HaalGebruiker(*db_, *id)->Email, "otto@elders.example");
    // The first post asked for a code by mail, so the queue is waited for before the fixture goes.
    wachtOpMailwachtrij();
}

TEST_F(ProfielTest, PasswordChangeEndsTheOtherSessionsOnly) {
    // A second session of the same user, as if signed in on another device.
    auto ander = store::MaakSessie(*db_, id_, 30);
    ASSERT_TRUE(ander);
    // Too short wins over a wrong current password.
    EXPECT_EQ(
        opslaan("/profiel/wachtwoord", {{"huidig", "fout"}, {"nieuw", "1234567"}}, cookie_).headers.Get("Location"),
        "/profiel?fout=2");
    // Eight characters pass the length check where seven did not, so now the wrong current
    // password is what refuses.
    EXPECT_EQ(opslaan("/profiel/wachtwoord", {{"huidig", "fout-wachtwoord"}, {"nieuw", "12345678"}}, cookie_)
                  .headers.Get("Location"),
              "/profiel?fout=1");
    // A refused change must not end any session.
    EXPECT_TRUE(store::Sessie(*db_, *ander));
    EXPECT_EQ(opslaan("/profiel/wachtwoord", {{"huidig", "wachtwoord123"}, {"nieuw", "nieuw-wachtwoord"}}, cookie_)
                  .headers.Get("Location"),
              "/profiel?melding=wachtwoord");
    EXPECT_FALSE(store::Sessie(*db_, *ander));
    EXPECT_EQ(get("/profiel", cookie_).status, 200);
    EXPECT_TRUE(store::ControleerWachtwoord(*db_, "petra@example.nl", "nieuw-wachtwoord"));
}

TEST_F(ProfielTest, PhotoIsJudgedByContentAndCapped) {
    // A PNG under another name is taken for what it is.
    EXPECT_EQ(foto("ik.jpg", kPng).headers.Get("Location"), "/profiel?melding=foto");
    // A snapshot of the record after the first upload; the later checks compare against its file
    // name.
    auto g = store::HaalGebruiker(*db_, id_);
    EXPECT_EQ(g->FotoMime, "image/png");
    // The stored name keeps the uploaded extension although the content is PNG, so the type has to
    // come from FotoMime and not from the name.
    EXPECT_TRUE(g->Foto.ends_with(".jpg.bin")) << g->Foto;

    // Content of an unaccepted kind gives 4; an empty, oversized or missing file gives 3.
    EXPECT_EQ(foto("ik.png", "GIF89a\x01\x00\x01\x00").headers.Get("Location"), "/profiel?fout=4");
    EXPECT_EQ(foto("leeg.png", "").headers.Get("Location"), "/profiel?fout=3");
    // Exactly kFotoMax bytes: the 9 of kJpeg plus kFotoMax - 9 of filler. One byte more is
    // refused, while this size itself is accepted further down, so the limit is inclusive.
    const std::string vol = kJpeg + std::string(kFotoMax - kJpeg.size(), 'x');
    EXPECT_EQ(foto("groot.jpg", vol + "x").headers.Get("Location"), "/profiel?fout=3");
    EXPECT_EQ(store::HaalGebruiker(*db_, id_)->Foto, g->Foto);  // the refused ones changed nothing
    EXPECT_EQ(upload("/profiel/foto", {}, {}, cookie_).headers.Get("Location"), "/profiel?fout=3");
    EXPECT_EQ(foto("groot.jpeg", vol).headers.Get("Location"), "/profiel?melding=foto");
    EXPECT_EQ(store::HaalGebruiker(*db_, id_)->FotoMime, "image/jpeg");
    EXPECT_FALSE(std::filesystem::exists(map_.pad() / g->Foto));  // the old file went after the record changed
}

TEST_F(ProfielTest, AvatarHeadersAndRefusals) {
    ASSERT_EQ(foto("ik.png", kPng).headers.Get("Location"), "/profiel?melding=foto");
    // Any signed-in user may fetch any photo.
    const std::string ander = sessie("Ander", "ander@example.nl", "agent");
    auto a = get("/avatar/" + std::to_string(id_), ander);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kPng);
    EXPECT_EQ(a.headers.Get("Content-Type"), "image/png");
    // A browser may keep the photo for a day (86400 seconds); the version in the profile page's
    // link gives a new photo another URL.
    EXPECT_EQ(a.headers.Get("Cache-Control"), "private, max-age=86400");
    // This header and the sandbox policy keep a browser from treating uploaded bytes as an active
    // page.
    EXPECT_EQ(a.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(a.headers.Get("Content-Security-Policy").find("sandbox"), std::string_view::npos);
    // The profile page links the photo with its version.
    EXPECT_NE(get("/profiel", cookie_).body.find("/avatar/" + std::to_string(id_) + "?v="), std::string::npos);

    int64_t zonder = 0;
    sessie("Zonder Foto", "zonder@example.nl", "agent", {}, &zonder);
    // Not a number, zero, negative, and an existing user without a photo all get the same answer.
    for (const std::string& pad :
         std::vector<std::string>{"/avatar/abc", "/avatar/0", "/avatar/-1", "/avatar/" + std::to_string(zonder)})
        EXPECT_EQ(get(pad, ander).status, 404) << pad;
    // Without a session the request goes to the sign-in page, even though this photo exists.
    EXPECT_EQ(get("/avatar/" + std::to_string(id_)).headers.Get("Location"), "/login");

    EXPECT_EQ(post("/profiel/foto/verwijderen", {}, cookie_).headers.Get("Location"), "/profiel?melding=foto");
    // After removal the user is answered like one who never had a photo.
    EXPECT_EQ(get("/avatar/" + std::to_string(id_), ander).status, 404);
    EXPECT_EQ(store::HaalGebruiker(*db_, id_)->Foto, "");
}

}  // namespace
}  // namespace orvanta::web
