// Both mail routes of the notifications through the desk's SMTP route into real
// mailboxes: the digest as framed HTML with the logo inline, and a plain text in the same
// frame.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "mailpeers/peerhulp.h"
#include "notify/bezorging.h"
#include "store/testhulp.h"

namespace orvanta::notify {
namespace {

// Every leaf part of a message by media type ("text/plain", "image/png", ...), decoded.
std::map<std::string, std::string> delen(const std::string& ruw) {
    std::map<std::string, std::string> uit;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(ruw.data(), ruw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (msg == nullptr) return uit;
    g_mime_message_foreach(
        msg,
        [](GMimeObject*, GMimeObject* deel, gpointer data) {
            if (!GMIME_IS_PART(deel)) return;
            GMimeContentType* t = g_mime_object_get_content_type(deel);
            const std::string soort =
                std::string(g_mime_content_type_get_media_type(t)) + "/" + g_mime_content_type_get_media_subtype(t);
            std::string inhoud = peers::detail::deelInhoud(GMIME_PART(deel));
            if (soort.starts_with("text/")) std::erase(inhoud, '\r');
            (*static_cast<std::map<std::string, std::string>*>(data))[soort] = inhoud;
        },
        &uit);
    g_object_unref(msg);
    return uit;
}

class DigestPeers : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        peers::vertrouwCa();
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*store_));
        catalogus_.Herlaad();
    }
    i18n::Catalogus catalogus_;
};

TEST_F(DigestPeers, OneFramedDigestWithLogoAndTextPerAddress) {
    std::filesystem::create_directories(map_.pad() / "logo");
    const std::string logo = peers::bytes(300, 7);
    std::ofstream(map_.pad() / "logo" / "logo.png", std::ios::binary) << logo;
    ASSERT_TRUE(store_->ZetInstelling("organisatie_logo", "logo.png"));
    ASSERT_TRUE(store_->ZetInstelling("publieke_url", "https://desk.example.nl/"));
    const Vertaler t{&catalogus_, "nl"};
    const std::vector<startMelding> meldingen = {
        {1, "melder@test.local", "a", "nieuw_ticket", "T-1", "Printer <stuk> & meer"},
        {2, "kopie@test.local", "b", "nieuw_ticket", "T-1", "Printer <stuk> & meer"},
        {1, "melder@test.local", "c", "op_deadline", "T-2", "Scherm"},
    };

    stuurMails(*store_, t, meldingen);

    const std::string ruw = peers::wachtOp("melder", 1).at(0);
    EXPECT_EQ(peers::leesTerug(ruw).onderwerp, "Orvanta: meldingen");
    auto d = delen(ruw);
    auto [tekst, html] = meldingenMail(t, {meldingen[0], meldingen[2]}, "https://desk.example.nl");
    EXPECT_FALSE(d.contains("text/plain")) << "the HTML mail carries the HTML alone";
    EXPECT_NE(d["text/html"].find(html), std::string::npos) << "the digest sits whole inside the frame";
    EXPECT_NE(d["text/html"].find("cid:logo@brennick"), std::string::npos);
    EXPECT_NE(d["text/html"].find("Printer &lt;stuk&gt; &amp; meer"), std::string::npos);
    EXPECT_EQ(d["image/png"], logo);
    EXPECT_EQ(peers::wachtOp("kopie", 1).size(), 1u) << "each address gets its own digest";

    // The plain-text route: the text in the same frame with the same logo.
    ASSERT_TRUE(stuurMail(*store_, "stapel@test.local", "Rapport", "Regel 1 <a>\nRegel 2"));
    auto r = delen(peers::wachtOp("stapel", 1).at(0));
    EXPECT_NE(r["text/html"].find("Regel 1 &lt;a&gt;"), std::string::npos) << r["text/html"];
    EXPECT_NE(r["text/html"].find("cid:logo@brennick"), std::string::npos);
    EXPECT_EQ(r["image/png"], logo);
}

}  // namespace
}  // namespace orvanta::notify
