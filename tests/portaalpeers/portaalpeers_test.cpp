// A report through the public form, without a session, against the whole desk
// and the real postfix and dovecot that run.sh starts: the confirmation page
// offers the follow page, and the caller's mailbox receives the "nieuw"
// message in the notification language, with the follow link that opens it.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string env(const char* naam) {
    const char* w = std::getenv(naam);
    if (w == nullptr) {
        ADD_FAILURE() << naam << " is not set: run through tests/portaalpeers/run.sh";
        return "";
    }
    return w;
}

// The first message delivered to a mailbox of the test domain, waiting for postfix.
std::string eersteBericht(const std::string& gebruiker) {
    auto tot = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < tot) {
        for (const char* sub : {"new", "cur"}) {
            std::error_code ec;
            for (auto it = fs::directory_iterator(fs::path(env("MAILPEERS_DIR")) / "mail" / gebruiker / sub, ec);
                 !ec && it != fs::directory_iterator(); it.increment(ec)) {
                std::ifstream in(it->path(), std::ios::binary);
                std::stringstream s;
                s << in.rdbuf();
                return s.str();
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

struct Mail {
    std::string onderwerp, tekst;
};

// Subject and plain text as a mail program shows them (decoded, line ends as LF).
Mail lees(const std::string& ruw) {
    static bool klaar = (g_mime_init(), true);
    (void)klaar;
    Mail m;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(ruw.data(), ruw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (msg == nullptr) return m;
    if (const char* s = g_mime_message_get_subject(msg)) m.onderwerp = s;
    GMimeObject* inhoud = g_mime_message_get_body(msg);
    if (inhoud != nullptr && GMIME_IS_TEXT_PART(inhoud)) {
        if (char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(inhoud))) {
            m.tekst = t;
            g_free(t);
        }
    }
    g_object_unref(msg);
    std::erase(m.tekst, '\r');
    return m;
}

class PortaalPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        setenv("SSL_CERT_FILE", env("MAILPEERS_CA").c_str(), 1);
        DeskTest::SetUp();
        if (HasFatalFailure()) return;
        for (auto [sleutel, waarde] : {std::pair{"smtp_host", std::string("localhost")},
                                       {"smtp_poort", env("MAILPEERS_SMTP_PORT")},
                                       {"smtp_gebruiker", std::string("afzender@test.local")},
                                       {"smtp_van", std::string("desk@test.local")},
                                       {"organisatie_naam", std::string("Servicedesk Zuid")},
                                       {"melder_volglink", std::string("1")},
                                       {"publieke_url", basisAdres() + "/"}})
            ASSERT_TRUE(db_->ZetInstelling(sleutel, waarde));
        ASSERT_TRUE(db_->ZetGeheim("smtp_geheim", env("MAILPEERS_PASSWORD")));
    }
};

TEST_F(PortaalPeers, AReportWithoutSessionIsConfirmedOnThePageAndByMailWithTheFollowLink) {
    http::Values v;
    v.Add("onderwerp", "Koffieautomaat lekt");
    v.Add("beschrijving", "Plas water bij de automaat op de tweede verdieping.");
    v.Add("naam", "Mila Melder");
    v.Add("email", "melder@test.local");
    auto a = upload("/meld", {}, v);
    ASSERT_EQ(a.status, 303) << a.body;
    const std::string klaarPad(a.headers.Get("Location"));
    ASSERT_TRUE(klaarPad.starts_with("/meld/klaar/")) << klaarPad;
    const std::string nummer = klaarPad.substr(12, klaarPad.find('?') - 12);
    const std::string volgPad = db_->VolgPad(nummer);
    ASSERT_FALSE(volgPad.empty());

    auto klaar = get(klaarPad);
    EXPECT_EQ(klaar.status, 200);
    EXPECT_NE(klaar.body.find(nummer), std::string::npos);
    EXPECT_NE(klaar.body.find("href=\"" + volgPad + "\""), std::string::npos) << klaar.body;

    // The notification language is unset, so English: the seeded English external template,
    // with the follow line added because the template does not hold the link itself.
    Mail m = lees(eersteBericht("melder"));
    EXPECT_EQ(m.onderwerp, "[" + nummer + "] We have received your report");
    EXPECT_NE(m.tekst.find("Hello Mila Melder,"), std::string::npos) << m.tekst;
    EXPECT_NE(m.tekst.find("number " + nummer + ": Koffieautomaat lekt."), std::string::npos) << m.tekst;
    const std::string link = basisAdres() + volgPad;
    EXPECT_NE(m.tekst.find("Follow your report or reply: " + link), std::string::npos) << m.tekst;
    EXPECT_EQ(db_->Instelling("laatste_verzend_fout"), "");

    // The link in the mail opens the caller's page.
    auto volg = get(volgPad);
    EXPECT_EQ(volg.status, 200);
    EXPECT_NE(volg.body.find("Koffieautomaat lekt"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::web
