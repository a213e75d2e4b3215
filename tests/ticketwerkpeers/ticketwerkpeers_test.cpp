// Replies and caller messages through the running desk (real HTTP server on
// 127.0.0.1) to the real SMTP server: postfix delivers into dovecot's maildirs,
// which the tests read back from disk. run.sh starts the servers and exports
// their ports as MAILPEERS_* variables.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "web/desk_testhulp.h"
#include "web/ticketwerk.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string env(const char* naam) {
    const char* w = std::getenv(naam);
    if (w == nullptr) {
        ADD_FAILURE() << naam << " is not set: run through tests/ticketwerkpeers/run.sh";
        return "";
    }
    return w;
}

http::Values V(std::initializer_list<std::pair<std::string, std::string>> paren) {
    http::Values v;
    for (const auto& [k, w] : paren) v.Add(k, w);
    return v;
}

// One delivered message, as far as the tests look at it.
struct Mail {
    std::string onderwerp, cc;
    std::vector<std::pair<std::string, std::string>> bijlagen;  // name, bytes
    std::string tekst;                                          // the text part, line ends as LF
};

std::string deelInhoud(GMimePart* deel) {
    GMimeStream* uit = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(deel), uit);
    GByteArray* buf = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(uit));
    std::string s(reinterpret_cast<const char*>(buf->data), buf->len);
    g_object_unref(uit);
    return s;
}

void loop(GMimeObject* deel, Mail& m) {
    if (GMIME_IS_MULTIPART(deel)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(deel)); ++i)
            loop(g_mime_multipart_get_part(GMIME_MULTIPART(deel), i), m);
        return;
    }
    if (!GMIME_IS_PART(deel)) return;
    if (const char* naam = g_mime_part_get_filename(GMIME_PART(deel))) {
        m.bijlagen.emplace_back(naam, deelInhoud(GMIME_PART(deel)));
    } else if (g_mime_content_type_is_type(g_mime_object_get_content_type(deel), "text", "plain")) {
        for (char c : deelInhoud(GMIME_PART(deel)))
            if (c != '\r') m.tekst += c;
    }
}

Mail lees(const fs::path& bestand) {
    static bool klaar = (g_mime_init(), true);
    (void)klaar;
    std::ifstream in(bestand, std::ios::binary);
    std::string ruw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Mail m;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(ruw.data(), ruw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (msg == nullptr) return m;
    if (const char* s = g_mime_message_get_subject(msg)) m.onderwerp = s;
    char* cc = internet_address_list_to_string(g_mime_message_get_cc(msg), nullptr, FALSE);
    m.cc = cc != nullptr ? cc : "";
    g_free(cc);
    loop(g_mime_message_get_mime_part(msg), m);
    g_object_unref(msg);
    return m;
}

// The messages in a test user's maildir, in order of arrival.
std::vector<Mail> postvak(const std::string& gebruiker) {
    std::vector<std::pair<fs::file_time_type, fs::path>> bestanden;
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(fs::path(env("MAILPEERS_DIR")) / "mail" / gebruiker / sub, ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            bestanden.emplace_back(it->last_write_time(), it->path());
    }
    std::sort(bestanden.begin(), bestanden.end());
    std::vector<Mail> uit;
    for (const auto& [_, pad] : bestanden) uit.push_back(lees(pad));
    return uit;
}

// Delivery is asynchronous: wait until the mailbox holds `aantal` messages, within reason.
std::vector<Mail> wachtOp(const std::string& gebruiker, size_t aantal) {
    auto tot = std::chrono::steady_clock::now() + 20s;
    auto p = postvak(gebruiker);
    while (p.size() < aantal && std::chrono::steady_clock::now() < tot) {
        std::this_thread::sleep_for(20ms);
        p = postvak(gebruiker);
    }
    EXPECT_EQ(p.size(), aantal) << "messages for " << gebruiker;
    return p;
}

std::string bytes(size_t n, int zaad) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 31 + zaad) & 0xff);
    return s;
}

class TicketWerkPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        setenv("SSL_CERT_FILE", env("MAILPEERS_CA").c_str(), 1);
        // One second of the follow-up delay lasts 50 ms here.
        opties_.vertraging.seconde = 50ms;
        DeskTest::SetUp();
        for (auto [sleutel, waarde] : {std::pair{"smtp_host", std::string("localhost")},
                                       {"smtp_poort", env("MAILPEERS_SMTP_PORT")},
                                       {"smtp_gebruiker", std::string("afzender@test.local")},
                                       {"smtp_van", std::string("desk@test.local")},
                                       {"organisatie_naam", std::string("Servicedesk Zuid")}})
            ASSERT_TRUE(db_->ZetInstelling(sleutel, waarde));
        ASSERT_TRUE(db_->ZetGeheim("smtp_geheim", env("MAILPEERS_PASSWORD")));
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {db_->StandaardTeam()}, &agentID_);
    }
    void TearDown() override {
        DeskTest::TearDown();
        unsetenv("SSL_CERT_FILE");
    }

    store::Ticket nieuw(const std::string& gebruiker) {
        return ticket({.Onderwerp = "Printer kapot", .MelderNaam = "Mia Melder", .MelderEmail = gebruiker + "@test.local"});
    }
    std::string pad(const store::Ticket& t, std::string_view rest) { return "/tickets/" + t.Nummer + std::string(rest); }

    std::string agent_;
    int64_t agentID_ = 0;
};

TEST_F(TicketWerkPeers, ReplyWithCcAndTwoFilesArrivesAsOneMail) {
    auto t = nieuw("melder");
    const std::string a = bytes(1000, 1), b = bytes(40000, 2);
    auto antwoord = upload(pad(t, "/reactie"), {{"bijlage", "verslag.txt", a}, {"bijlage", "meting.bin", b}},
                           V({{"tekst", "Zie de bijlagen."},
                              {"bestemming", "mail"},
                              {"cc", "kopie@test.local; KOPIE@TEST.LOCAL,\tKopie@test.local"}}),
                           agent_);
    ASSERT_EQ(antwoord.status, 303);
    EXPECT_EQ(antwoord.headers.Get("Location"), pad(t, "?verzonden=1"));
    EXPECT_EQ(db_->HaalID(t.ID)->CC, "kopie@test.local");

    auto post = wachtOp("melder", 1);
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].onderwerp, "[" + t.Nummer + "] Printer kapot");
    EXPECT_EQ(post[0].cc, "kopie@test.local");
    EXPECT_EQ(post[0].bijlagen, (std::vector<std::pair<std::string, std::string>>{{"verslag.txt", a}, {"meting.bin", b}}));
    EXPECT_TRUE(post[0].tekst.starts_with("Zie de bijlagen.")) << post[0].tekst;
    wachtOp("kopie", 1);
}

TEST_F(TicketWerkPeers, FilesOverTheMailLimitGetTheFollowLinkNote) {
    ASSERT_TRUE(db_->ZetInstelling("publieke_url", "https://desk.test.local"));
    ASSERT_TRUE(db_->ZetInstelling("melder_volglink", "1"));
    auto t = nieuw("stapel");
    const std::string link = db_->VolgLink(t.Nummer);
    ASSERT_FALSE(link.empty());
    auto antwoord = upload(pad(t, "/reactie"), {{"bijlage", "een.bin", bytes(2 << 20, 3)}, {"bijlage", "twee.bin", bytes(2 << 20, 4)}},
                           V({{"tekst", "Te groot voor mail."}, {"bestemming", "mail"}}), agent_);
    EXPECT_EQ(antwoord.headers.Get("Location"), pad(t, "?verzonden=1"));
    auto post = wachtOp("stapel", 1);
    ASSERT_EQ(post.size(), 1u);
    EXPECT_TRUE(post[0].bijlagen.empty());
    const std::string noot = web_->talen().T("en", "ticket.bijlagen_via_link", {{"namen", "een.bin, twee.bin"}, {"link", link}});
    EXPECT_NE(post[0].tekst.find("Te groot voor mail.\n\n" + noot), std::string::npos) << post[0].tekst;
}

TEST_F(TicketWerkPeers, NotesAndRefusedCcListsSendNothing) {
    auto t = nieuw("pop");
    std::string elf;
    for (int i = 0; i < 11; ++i) elf += "a" + std::to_string(i) + "@test.local,";
    auto teVeel = post(pad(t, "/reactie"), V({{"tekst", "hallo"}, {"bestemming", "mail"}, {"cc", elf}}), agent_);
    EXPECT_EQ(teVeel.headers.Get("Location"), pad(t, "?verzendfout=Maximaal+tien+CC-adressen."));
    auto notitie = upload(pad(t, "/reactie"), {{"bijlage", "log.txt", "regel"}},
                          V({{"tekst", "alleen voor ons"}, {"intern", "on"}, {"bestemming", "mail"}}), agent_);
    EXPECT_EQ(notitie.headers.Get("Location"), pad(t, "?verzonden=1"));
    // A reply afterwards arrives as the only message: the two before sent nothing.
    post(pad(t, "/reactie"), V({{"tekst", "Het echte antwoord."}, {"bestemming", "mail"}, {"na", "houden"}}), agent_);
    auto post = wachtOp("pop", 1);
    ASSERT_EQ(post.size(), 1u);
    EXPECT_TRUE(post[0].tekst.starts_with("Het echte antwoord.")) << post[0].tekst;
}

TEST_F(TicketWerkPeers, ResolvingThenClosingWithinTheDelaySendsOnlyTheClosingMessage) {
    ASSERT_TRUE(db_->ZetInstelling("actie_vertraging", "4"));  // 200 ms here
    ASSERT_TRUE(db_->ZetBericht("mail", "mail_opgelost", 0, "[{{nummer}}] Opgelost: {{onderwerp}}",
                                "Uw melding {{nummer}} is opgelost.", true));
    // Resolving alone sends the resolved message after the delay.
    auto alleen = nieuw("ticket");
    EXPECT_EQ(post(pad(alleen, "/wijzig"), V({{"actie", "status"}, {"status", "opgelost"}}), agent_).status, 303);
    auto opgelost = wachtOp("ticket", 1);
    ASSERT_EQ(opgelost.size(), 1u);
    EXPECT_EQ(opgelost[0].onderwerp, "[" + alleen.Nummer + "] Opgelost: Printer kapot");

    auto t = nieuw("tls");
    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", "opgelost"}}), agent_).status, 303);
    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", "gesloten"}}), agent_).status, 303);
    auto eerst = wachtOp("tls", 1);
    ASSERT_EQ(eerst.size(), 1u);
    EXPECT_EQ(web_->vertrager().wachtend(), 0u);
    // A later reply arrives second: nothing else was on its way.
    post(pad(t, "/reactie"), V({{"tekst", "Nog een laatste woord."}, {"bestemming", "mail"}, {"na", "houden"}}), agent_);
    auto post = wachtOp("tls", 2);
    ASSERT_EQ(post.size(), 2u);
    EXPECT_TRUE(post[0].onderwerp.find("gesloten") != std::string::npos ||
                post[0].onderwerp.find("closed") != std::string::npos)
        << post[0].onderwerp;
    EXPECT_TRUE(post[1].tekst.starts_with("Nog een laatste woord.")) << post[1].tekst;
}

}  // namespace
}  // namespace orvanta::web
