/*
 * Tests the mail writer from two sides: the exact bytes it puts out, and what a separate MIME
 * parser, GMime, reads back from them. The message tests build a Uitgaand, write it with a fixed
 * clock and look at the parsed result. Three layouts are also held against golden files, which
 * stay valid only because clock and time zone are fixed. The other tests call the layout helpers
 * directly on small inputs.
 */
#include "mail/mime.h"
#include "testhulp/bestand.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvanta::mail {
namespace {

using namespace std::chrono;

// 3 March 2026 08:05 UTC; every reading is one microsecond later than the last.
Klok vasteKlok() {
    // The counter sits behind a shared_ptr so that copies of the std::function go on counting
    // together. Readings within a message differ, and so do its boundaries, yet a fresh clock
    // starts at 0 again and gives the same bytes in every run.
    auto tik = std::make_shared<int>(0);
    return [tik] { return sys_days(2026y / March / 3) + 8h + 5min + microseconds((*tik)++); };
}

// Sets the zone before each test, since Date is in local time and the golden files hold it. The
// setting outlives the test, so one that changes TZ itself relies on SetUp running again before
// the next.
class MetZone : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "Europe/Amsterdam", 1);
        tzset();
    }
};

// Compares with testdata/<naam>; ORVANTA_UPDATE_GOLDEN=1 writes the file instead.
void vergelijkGolden(const std::string& naam, const std::string& uit) {
    auto pad = std::filesystem::path(ORVANTA_TEST_DATA) / "testdata" / naam;
    // Only the presence of the variable counts, so the value 0 rewrites the file too.
    if (std::getenv("ORVANTA_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(pad, std::ios::binary) << uit;
        return;
    }
    EXPECT_EQ(uit, testhulp::leesBestand(pad)) << "golden " << naam;
}

// Every line ends in CR LF, is at most 78 characters and holds only 7-bit bytes.
void controleerRegels(const std::string& bericht) {
    // An ASSERT in here ends only this helper; the calling test carries on.
    std::size_t begin = 0;
    while (begin < bericht.size()) {
        auto eind = bericht.find("\r\n", begin);
        ASSERT_NE(eind, std::string::npos) << "last line without CR LF";
        std::string_view regel(bericht.data() + begin, eind - begin);
        EXPECT_LE(regel.size(), 78u) << regel;
        // eind is the first CR LF, so a CR or LF still inside regel stands alone: "a\r\r\n" gives
        // the line "a\r", which fails the CR check.
        EXPECT_EQ(regel.find('\n'), std::string_view::npos) << "bare LF in " << regel;
        EXPECT_EQ(regel.find('\r'), std::string_view::npos) << "bare CR in " << regel;
        // With a signed char, the byte 0xC3 would be negative and pass this comparison.
        for (unsigned char c : regel) ASSERT_LT(c, 0x80) << regel;
        begin = eind + 2;
    }
}

// Repeatable data with control and high bytes: 3, 10, 17 and so on, modulo 256. As 7 is odd, no
// value repeats within 256 bytes.
std::string bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 + 3);
    return s;
}

// 120 bytes become 160 base64 characters: two full lines of 76 and one of 8.
Logo testLogo() {
    return Logo{"logo.png", "image/png", bytes(120)};
}

struct GMime {
    GMime() { g_mime_init(); }
};

// The message read back by GMime; null when it does not parse.
GMimeMessage* parse(const std::string& bericht) {
    // Built on the first call only, so g_mime_init runs once, ahead of the GMime calls below.
    static GMime eenmalig;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bericht.data(), bericht.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return msg;
}

std::string typeVan(GMimeObject* deel) {
    GMimeContentType* t = g_mime_object_get_content_type(deel);
    return std::string(g_mime_content_type_get_media_type(t)) + "/" + g_mime_content_type_get_media_subtype(t);
}

// Writing the data wrapper to a stream undoes the transfer encoding, so this returns the decoded
// content. deel must be a leaf part, as a multipart has no content of its own.
std::string inhoud(GMimeObject* deel) {
    GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(deel));
    GMimeStream* uit = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(w, uit);
    GByteArray* buf = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(uit));
    // The array belongs to the stream, so copy the bytes before uit is released.
    std::string s(reinterpret_cast<const char*>(buf->data), buf->len);
    g_object_unref(uit);
    return s;
}

TEST_F(MetZone, PlainTextWithCcAndPrintableSubject) {
    Uitgaand u{"servicedesk@example.org",
               "Orvanta \"Desk\"",
               "jan@example.org",
               {"a@example.org", "b@example.org"},
               "[2026-0042] Printer doet het niet",
               "Hallo Jan,\n\nDe printer is gerepareerd.\n.punt aan het begin\n",
               "",
               std::nullopt,
               {}};
    std::string uit = SchrijfMime(u, vasteKlok());
    vergelijkGolden("tekst.eml", uit);
    controleerRegels(uit);

    GMimeMessage* msg = parse(uit);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(g_mime_message_get_subject(msg), "[2026-0042] Printer doet het niet");
    EXPECT_EQ(typeVan(g_mime_message_get_mime_part(msg)), "text/plain");
    // Each LF comes back as CR LF, and the writer's closing CR LF follows the text's own, hence
    // two at the end.
    EXPECT_EQ(inhoud(g_mime_message_get_mime_part(msg)),
              "Hallo Jan,\r\n\r\nDe printer is gerepareerd.\r\n.punt aan het begin\r\n\r\n");
    InternetAddressList* cc = g_mime_message_get_cc(msg);
    ASSERT_EQ(internet_address_list_length(cc), 2);
    InternetAddress* van = internet_address_list_get_address(g_mime_message_get_from(msg), 0);
    EXPECT_STREQ(internet_address_get_name(van), "Orvanta \"Desk\"");
    g_object_unref(msg);
}

TEST_F(MetZone, LongHtmlKeepsTheLineLimitAndComesBackWhole) {
    std::string rij;
    // The rows hold no line break and come to 15190 bytes, so only soft breaks can keep the line
    // limit.
    for (int i = 0; i < 300; ++i) rij += "<tr><td>Ticket " + std::to_string(i) + "</td><td>Één — twee</td></tr>";
    std::string html = Omlijst("<table>" + rij + "</table>", std::nullopt);
    ASSERT_GT(html.size(), 10000u);
    Uitgaand u{"servicedesk@example.org", "Orvanta", "jan@example.org", {}, "Overzicht", "", html, std::nullopt, {}};
    std::string uit = SchrijfMime(u, vasteKlok());
    controleerRegels(uit);
    GMimeMessage* msg = parse(uit);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(typeVan(g_mime_message_get_mime_part(msg)), "text/html");
    // This holds only while html has no bare LF, which the encoder would turn into CR LF.
    EXPECT_EQ(inhoud(g_mime_message_get_mime_part(msg)), html + "\r\n");
    g_object_unref(msg);
}

TEST_F(MetZone, LogoWithoutHtmlGivesRelatedPartsWithTheEscapedText) {
    Uitgaand u{"servicedesk@example.org",
               "Gemeente Zuid, afdeling IT",
               "jan@example.org",
               {},
               "Uw melding – ontvangen",
               "<b>niet vet</b> & \"zo\"",
               "",
               testLogo(),
               {}};
    std::string uit = SchrijfMime(u, vasteKlok());
    vergelijkGolden("logo.eml", uit);
    controleerRegels(uit);

    GMimeMessage* msg = parse(uit);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(g_mime_message_get_subject(msg), "Uw melding – ontvangen");
    GMimeObject* top = g_mime_message_get_mime_part(msg);
    ASSERT_EQ(typeVan(top), "multipart/related");
    GMimeMultipart* mp = GMIME_MULTIPART(top);
    ASSERT_EQ(g_mime_multipart_get_count(mp), 2);
    GMimeObject* html = g_mime_multipart_get_part(mp, 0);
    // The line end before a boundary belongs to the boundary.
    EXPECT_EQ(inhoud(html), Html("<b>niet vet</b> & \"zo\"", testLogo()));
    GMimeObject* logo = g_mime_multipart_get_part(mp, 1);
    EXPECT_STREQ(g_mime_object_get_content_id(logo), "logo@brennick");
    EXPECT_EQ(inhoud(logo), testLogo().Bytes);
    g_object_unref(msg);
}

TEST_F(MetZone, AttachmentsGoAfterTheRelatedPartInAMixedBody) {
    // The first entry has no content type and must become application/octet-stream; the quotes in
    // its name are written as apostrophes. The second name is outside ASCII and must come back
    // unchanged.
    std::vector<Bijlage> bijlagen = {
        {"rapport \"maart\".bin", "", bytes(100)},
        {"überzicht.pdf", "application/pdf", bytes(3)},
    };
    Uitgaand u{"servicedesk@example.org", "Orvanta", "jan@example.org", {},      "Bijlagen",
               "Zie bijlagen.",           "",        testLogo(),        bijlagen};
    std::string uit = SchrijfMime(u, vasteKlok());
    vergelijkGolden("bijlagen.eml", uit);
    controleerRegels(uit);
    // 100 bytes give 136 base64 characters: a line of 76 and one of 60.
    std::string kop = "filename=\"rapport 'maart'.bin\"\r\n\r\n";
    // kop runs through the empty line after the headers, so begin lands on the first base64
    // character.
    auto begin = uit.find(kop);
    ASSERT_NE(begin, std::string::npos);
    begin += kop.size();
    auto eerste = uit.find("\r\n", begin), tweede = uit.find("\r\n", eerste + 2);
    EXPECT_EQ(eerste - begin, 76u);
    EXPECT_EQ(tweede - eerste - 2, 60u);
    EXPECT_EQ(uit.substr(tweede, 4), "\r\n--");

    GMimeMessage* msg = parse(uit);
    ASSERT_NE(msg, nullptr);
    GMimeObject* top = g_mime_message_get_mime_part(msg);
    ASSERT_EQ(typeVan(top), "multipart/mixed");
    GMimeMultipart* mp = GMIME_MULTIPART(top);
    ASSERT_EQ(g_mime_multipart_get_count(mp), 3);
    EXPECT_EQ(typeVan(g_mime_multipart_get_part(mp, 0)), "multipart/related");
    GMimeObject* eerstePart = g_mime_multipart_get_part(mp, 1);
    EXPECT_EQ(typeVan(eerstePart), "application/octet-stream");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(eerstePart)), "rapport 'maart'.bin");
    EXPECT_EQ(inhoud(eerstePart), bijlagen[0].Data);
    GMimeObject* tweedePart = g_mime_multipart_get_part(mp, 2);
    EXPECT_EQ(typeVan(tweedePart), "application/pdf");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(tweedePart)), "überzicht.pdf");
    g_object_unref(msg);
}

TEST(Regels76, CutsIntoLinesWithoutTrailingLineEnd) {
    EXPECT_EQ(regels76(""), "");
    EXPECT_EQ(regels76(std::string(76, 'A')), std::string(76, 'A'));
    EXPECT_EQ(regels76(std::string(136, 'A')), std::string(76, 'A') + "\r\n" + std::string(60, 'A'));
}

// 80 x's break after 75, because the soft break's own = brings the line to 76. After 74 x's the é
// needs six more characters, so both its escapes move to the next line. White space at a line end,
// a lone CR and a dot at a line start are escaped.
TEST(QuotedPrintable, Cases) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"gewoon", "gewoon"},
        {"a=b", "a=3Db"},
        {"spatie aan het eind \nvolgende", "spatie aan het eind=20\r\nvolgende"},
        {"tab\t", "tab=09"},
        {"crlf\r\nblijft", "crlf\r\nblijft"},
        {"los\rCR", "los=0DCR"},
        {"één", "=C3=A9=C3=A9n"},
        {".begin\n.ook", "=2Ebegin\r\n=2Eook"},
        {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
        // An escape is never split over a soft line break.
        {std::string(74, 'x') + "é", std::string(74, 'x') + "=\r\n=C3=A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(quotedPrintable(c.in), c.want) << c.in;
}

TEST(QWoorden, EncodeAndNeverSplitACharacter) {
    EXPECT_EQ(qWoorden("a – b_c=d?"), std::vector<std::string>{"=?utf-8?q?a_=E2=80=93_b=5Fc=3Dd=3F?="});
    std::string lang;
    for (int i = 0; i < 40; ++i) lang += "é";
    auto woorden = qWoorden(lang);
    ASSERT_GT(woorden.size(), 1u);
    // The frame around the text takes 12 characters and an escaped é six, so a word has room for
    // ten of them: 12 + 60 = 72.
    for (const auto& w : woorden) {
        EXPECT_LE(w.size(), 75u);
        ASSERT_TRUE(w.starts_with("=?utf-8?q?") && w.ends_with("?=")) << w;
        // Each word holds whole characters only: an even number of =XX escapes here.
        EXPECT_EQ((w.size() - 12) % 6, 0u) << w;
    }
}

// A printable ASCII name goes in quotes, with a backslash before each backslash and quote. Zoë
// becomes a q word, but with a comma in the name base64 is expected. An empty name leaves just the
// address.
TEST(VanKop, QuotedOrEncodedName) {
    struct Case {
        const char* naam;
        const char* want;
    } cases[] = {
        {"Orvanta", "\"Orvanta\" <d@example.org>"},
        {"Back\\slash \"q\"", "\"Back\\\\slash \\\"q\\\"\" <d@example.org>"},
        {"Zoë", "=?utf-8?q?Zo=C3=AB?= <d@example.org>"},
        {"Zoë, IT", "=?utf-8?b?Wm/DqywgSVQ=?= <d@example.org>"},
        {"", "<d@example.org>"},
    };
    for (const auto& c : cases) EXPECT_EQ(vanKop(c.naam, "d@example.org"), c.want) << c.naam;
}

TEST_F(MetZone, DateInLocalTimeWithEnglishNames) {
    EXPECT_EQ(datumKop(sys_days(2026y / March / 3) + 8h + 5min), "Tue, 03 Mar 2026 09:05:00 +0100");
    // Summer time carries 22:30:07 UTC into the next day, so weekday and day must come from the
    // local date.
    EXPECT_EQ(datumKop(sys_days(2026y / July / 19) + 22h + 30min + 7s), "Mon, 20 Jul 2026 00:30:07 +0200");
    setenv("TZ", "America/St_Johns", 1);
    tzset();
    // Midnight UTC at 3.5 hours behind falls in the previous year, and the offset needs both its
    // minutes and its minus sign.
    EXPECT_EQ(datumKop(sys_days(2026y / January / 1)), "Wed, 31 Dec 2025 20:30:00 -0330");
}

TEST_F(MetZone, SubjectWithLineBreakCannotAddAHeader) {
    Uitgaand u{"d@example.org", "D", "j@example.org", {}, "Hallo\r\nBcc: x@evil.example", "t", "", std::nullopt, {}};
    std::string uit = SchrijfMime(u, vasteKlok());
    // The subject's own CR LF must not end the header line; the parser's empty Bcc list then
    // confirms it from the reading side.
    EXPECT_EQ(uit.find("\r\nBcc:"), std::string::npos);
    GMimeMessage* msg = parse(uit);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(internet_address_list_length(g_mime_message_get_bcc(msg)), 0);
    g_object_unref(msg);
}

}  // namespace
}  // namespace orvanta::mail
