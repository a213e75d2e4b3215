// Caller messages through the whole desk to real mail servers: postfix takes
// the mail over SMTP with STARTTLS and a sign-in, dovecot delivers it into
// maildirs, and the test reads the delivered message back from disk. run.sh
// starts the servers and exports their settings as MAILPEERS_* variables.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "web/desk_testhulp.h"
#include "web/melderbericht.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string env(const char* naam) {
    const char* w = std::getenv(naam);
    if (w == nullptr) {
        ADD_FAILURE() << naam << " is not set: run through tests/nieuwpeers/run.sh";
        return "";
    }
    return w;
}

struct Gelezen {
    std::string onderwerp, aan, cc, tekst;
};

// The message as a reader sees it: headers decoded, the text part without its transfer encoding.
Gelezen leesTerug(const std::string& ruw) {
    static bool klaar = (g_mime_init(), true);
    (void)klaar;
    Gelezen g;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(ruw.data(), ruw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (msg == nullptr) return g;
    if (const char* s = g_mime_message_get_subject(msg)) g.onderwerp = s;
    auto adressen = [](InternetAddressList* lijst) {
        char* s = internet_address_list_to_string(lijst, nullptr, FALSE);
        std::string uit = s != nullptr ? s : "";
        g_free(s);
        return uit;
    };
    g.aan = adressen(g_mime_message_get_to(msg));
    g.cc = adressen(g_mime_message_get_cc(msg));
    GMimeObject* deel = g_mime_message_get_body(msg);
    if (deel != nullptr && GMIME_IS_PART(deel)) {
        GMimeStream* uit = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(deel)), uit);
        GByteArray* buf = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(uit));
        for (guint i = 0; i < buf->len; ++i)
            if (buf->data[i] != '\r') g.tekst += static_cast<char>(buf->data[i]);
        g_object_unref(uit);
    }
    g_object_unref(msg);
    return g;
}

class NieuwPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        setenv("SSL_CERT_FILE", env("MAILPEERS_CA").c_str(), 1);
        DeskTest::SetUp();
        ASSERT_FALSE(HasFailure());
        for (auto [sleutel, waarde] : {std::pair{"smtp_host", std::string("localhost")},
                                       {"smtp_poort", env("MAILPEERS_SMTP_PORT")},
                                       {"smtp_gebruiker", std::string("afzender@test.local")},
                                       {"smtp_van", std::string("desk@test.local")},
                                       {"organisatie_naam", std::string("Servicedesk Zuid")}})
            ASSERT_TRUE(db_->ZetInstelling(sleutel, waarde));
        ASSERT_TRUE(db_->ZetGeheim("smtp_geheim", env("MAILPEERS_PASSWORD")));
    }

    // The one message delivered to `gebruiker`, waited for within reason (delivery is asynchronous).
    static Gelezen bezorgd(const std::string& gebruiker) {
        const fs::path map = fs::path(env("MAILPEERS_DIR")) / "mail" / gebruiker / "new";
        const auto tot = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < tot) {
            std::error_code ec;
            for (auto it = fs::directory_iterator(map, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                std::ifstream in(it->path(), std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                return leesTerug(ss.str());
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no delivery to " << gebruiker;
        return {};
    }
};

// A new ticket's caller message in the seeded English template, with the follow line, to the
// caller and the ticket's CC.
TEST_F(NieuwPeers, NewTicketMessageArrivesWithTheFollowLine) {
    ASSERT_TRUE(db_->ZetInstelling("publieke_url", "https://desk.test.local"));
    ASSERT_TRUE(db_->ZetInstelling("melder_volglink", "1"));
    store::NieuwTicket n;
    n.Onderwerp = "Beamer in zaal 3";
    n.Beschrijving = "Geeft geen beeld";
    n.MelderNaam = "Marie Jansen";
    n.MelderEmail = "melder@test.local";
    n.Kanaal = "web";
    store::Ticket t = ticket(n);
    ASSERT_TRUE(db_->ZetCC(t.ID, "kopie@test.local; geen-adres"));
    auto geladen = db_->HaalID(t.ID);
    ASSERT_TRUE(geladen);

    melderMelding(*web_, "nieuw", geladen->Beschrijving, *geladen);
    EXPECT_EQ(db_->Instelling("laatste_verzend_fout"), "");
    Gelezen g = bezorgd("melder");
    EXPECT_EQ(g.onderwerp, "[" + t.Nummer + "] We have received your report");
    EXPECT_EQ(g.aan, "melder@test.local");
    EXPECT_EQ(g.cc, "kopie@test.local");
    EXPECT_NE(g.tekst.find("Hello Marie Jansen,\n\nWe have received your report under number " + t.Nummer +
                           ": Beamer in zaal 3."),
              std::string::npos)
        << g.tekst;
    EXPECT_NE(g.tekst.find("Servicedesk Zuid\n\nFollow your report or reply: " + db_->VolgLink(t.Nummer)),
              std::string::npos)
        << g.tekst;
    EXPECT_EQ(bezorgd("kopie").onderwerp, g.onderwerp);
}

// The administrator's test mail of a template, filled against the sample ticket.
TEST_F(NieuwPeers, TemplateTestMailArrives) {
    const std::string beheer = sessie("Beheer", "beheer@voorbeeld.nl", "beheerder");
    auto id = db_->ZetMelderSjabloon(0, "antwoord", "extern", 0, "Proef", "Over {{onderwerp}} ({{status}})",
                                     "Beste {{melder}},\n\n{{tekst}}\n\n{{link}}{{organisatie}}", false);
    ASSERT_TRUE(id);
    http::Values v;
    v.Add("id", std::to_string(*id));
    v.Add("naar", " ticket@test.local ");
    auto a = post("/instellingen/melder-sjabloon/test", v, beheer);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=testmail#berichten")
        << db_->Instelling("laatste_verzend_fout");
    Gelezen g = bezorgd("ticket");
    EXPECT_EQ(g.onderwerp, "[TEST] Over Voorbeeldticket (In behandeling)");
    EXPECT_EQ(g.aan, "ticket@test.local");
    EXPECT_TRUE(g.tekst.starts_with("Beste Testmelder,\n\nDit is een voorbeeld van het antwoord.\n\nServicedesk Zuid"))
        << g.tekst;
}

}  // namespace
}  // namespace orvanta::web
