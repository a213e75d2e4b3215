/*
 * Runs raw mail text through Parse and compares the resulting record field by field, then tests
 * the helpers beneath it: blank-line clean-up, encoded words, addresses and header parameters. For
 * the sample mails the result is turned into JSON text, so that one string comparison covers each
 * exported field or the error message. The other tests build their messages in code to reach the
 * size caps, deep nesting, wrong character sets and use from several threads. Tables of input and
 * expected output carry most cases, and each failing row prints its own name or input.
 */
#include "mail/bericht.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "crypto/crypto.h"
#include "mail/adres.h"
#include "mail/parameter.h"
#include "mail/mime.h"
#include "mail/woorden.h"
#include "testhulp/bestand.h"
#include "text/text.h"

namespace orvanta::mail {
namespace {

namespace fs = std::filesystem;

// Renders a time as UTC text such as 2026-03-03T08:05:00Z. The clock's zero point comes out as an
// empty string, because Bericht uses it for a Date that is absent or unreadable.
std::string utc(std::chrono::system_clock::time_point t) {
    if (t == std::chrono::system_clock::time_point{}) return "";
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // The reentrant form is needed: alsJson runs in eight threads at once further down, and gmtime
    // would share one static buffer between them.
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The record as JSON; attachments by name, type, size and hash, or the error text.
nlohmann::ordered_json alsJson(const Uitkomst<Bericht>& r) {
    // A failed parse becomes an object with the single key "fout", so a sample that must be
    // refused gets a golden file like the others.
    if (!r) return {{"fout", r.error().tekst()}};
    const Bericht& b = *r;
    nlohmann::ordered_json bijlagen = nlohmann::ordered_json::array();
    for (const auto& x : b.Bijlagen) {
        // The hash and size take the place of the content: the golden file stays small, yet one
        // changed byte in an attachment still shows up.
        bijlagen.push_back({{"Naam", x.Naam},
                            {"Mime", x.Mime},
                            {"Grootte", x.Data.size()},
                            {"Sha256", crypto::HexEncode(crypto::Sha256(x.Data))}});
    }
    // An ordered_json keeps the keys in the order written here, so this order is part of the
    // golden text, and moving or adding a key changes the expected files. Dumping throws on a
    // string that is not valid UTF-8, which makes such a field fail the test.
    return {{"MessageID", b.MessageID},
            {"Van", b.Van},
            {"VanNaam", b.VanNaam},
            {"Onderwerp", b.Onderwerp},
            {"Tekst", b.Tekst},
            {"References", b.References},
            {"Datum", utc(b.Datum)},
            {"Bijlagen", bijlagen},
            {"Automatisch", b.Automatisch},
            {"Bounce", b.Bounce},
            {"KopAutomatisch", b.KopAutomatisch},
            {"ReplyTo", b.ReplyTo},
            {"ReplyToNaam", b.ReplyToNaam},
            {"TeGroteBijlagen", b.TeGroteBijlagen}};
}

// Every .eml under testdata/inkomend against the .json beside it; with
// ORVANTA_UPDATE_GOLDEN set the .json files are written instead.
TEST(Parse, GoldenFiles) {
    // Being set is enough, even to an empty value. In this mode the files are written without
    // comparison, so a wrong result is stored as the expected one and the changed files have to be
    // read by hand.
    const bool bijwerken = std::getenv("ORVANTA_UPDATE_GOLDEN") != nullptr;
    int aantal = 0;
    for (const auto& e : fs::directory_iterator(fs::path(ORVANTA_TEST_DATA) / "testdata" / "inkomend")) {
        if (e.path().extension() != ".eml") continue;
        ++aantal;
        std::string json = alsJson(Parse(testhulp::leesBestand(e.path()))).dump(2) + "\n";
        fs::path verwacht = fs::path(e.path()).replace_extension(".json");
        if (bijwerken) {
            std::ofstream(verwacht, std::ios::binary) << json;
            continue;
        }
        EXPECT_EQ(json, testhulp::leesBestand(verwacht)) << e.path().filename();
    }
    // Without a lower bound the test would pass on a directory that holds no samples, as the loop
    // would then compare nothing.
    EXPECT_GE(aantal, 14);
}

// Builds a mail with a short text part and one base64 attachment. `bytes` counts the decoded
// content, which is what kMaxBijlage limits; the encoded text in the message is about a third
// larger.
std::string enkeleBijlage(std::size_t bytes) {
    std::string data(bytes, 'x');
    return "From: jan@klant.example\r\nSubject: groot\r\nContent-Type: multipart/mixed; boundary=\"g\"\r\n\r\n"
           "--g\r\nContent-Type: text/plain\r\n\r\nZie bijlage.\r\n"
           "--g\r\nContent-Type: application/octet-stream; name=\"groot.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           regels76(crypto::Base64Encode(data)) + "\r\n--g--\r\n";
}

// The cap is inclusive: exactly 10 MiB (10,485,760 bytes) still arrives whole and is not listed as
// too large.
TEST(Parse, EenTeGroteBijlageKomtNietAlsOfHijHeelIs) {
    auto precies = Parse(enkeleBijlage(kMaxBijlage));
    ASSERT_TRUE(precies);
    ASSERT_EQ(precies->Bijlagen.size(), 1u);
    EXPECT_EQ(precies->Bijlagen[0].Data.size(), kMaxBijlage);
    EXPECT_TRUE(precies->TeGroteBijlagen.empty());

    // At 12 MiB the content is dropped and only the file name is reported. The mail itself still
    // parses and keeps its body text.
    auto groot = Parse(enkeleBijlage(12u << 20));
    ASSERT_TRUE(groot);
    EXPECT_TRUE(groot->Bijlagen.empty());
    EXPECT_EQ(groot->TeGroteBijlagen, std::vector<std::string>{"groot.bin"});
    EXPECT_EQ(groot->Tekst, "Zie bijlage.");
}

TEST(Parse, Bericht50MiBHoudtDeTekstBinnenDeGrens) {
    // Each line is 52 bytes, with an é of two bytes in it. The cut at 8 MiB may fall between those
    // two, which is why the result is also checked for valid UTF-8. Dropping one CR in 52 bytes
    // leaves about 98% of the cut content, above the 95% asked for below.
    std::string regel = "Een lange regel tekst met caf\xC3\xA9 erin, steeds weer.\r\n";
    std::string ruw = "From: jan@klant.example\r\nSubject: lang\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    while (ruw.size() < (50u << 20)) ruw += regel;
    auto b = Parse(ruw);
    ASSERT_TRUE(b);
    EXPECT_LE(b->Tekst.size(), kMaxTekst);
    EXPECT_GT(b->Tekst.size(), kMaxTekst / 100 * 95);  // the cut content less its CRs
    EXPECT_TRUE(text::ValidUtf8(b->Tekst));
}

// Many levels of multipart, with text at the bottom and an attachment beside
// each level: the parse ends, and no more than the caps are kept.
TEST(Parse, DiepGenesteMultipart) {
    constexpr int kDiepte = 3000;
    std::string ruw = "From: jan@klant.example\r\nSubject: diep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // Level i uses the boundary of level i-1 twice: first for a small named attachment, then for
    // the next multipart. Nothing is ever closed, so the parser also has to cope with 3000 open
    // levels at the end of the input. Boundaries such as b1 and b10 share a prefix and must be
    // compared in full to keep the levels apart.
    for (int i = 1; i <= kDiepte; ++i) {
        std::string vorige = "b" + std::to_string(i - 1);
        ruw += "--" + vorige + "\r\nContent-Type: text/plain; name=\"deel" + std::to_string(i) + ".txt\"\r\n\r\nx\r\n";
        ruw += "--" + vorige + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n";
    }
    ruw += "--b" + std::to_string(kDiepte) + "\r\nContent-Type: text/plain\r\n\r\nbodem\r\n";
    auto b = Parse(ruw);
    ASSERT_TRUE(b);
    // The range leaves the parser free to stop at a certain depth, but not before 1000 levels have
    // given their attachment. A text/plain part with a file name counts as an attachment here, not
    // as the body.
    EXPECT_GE(b->Bijlagen.size(), 1000u);
    EXPECT_LE(b->Bijlagen.size(), static_cast<std::size_t>(kDiepte));
    EXPECT_EQ(b->Bijlagen.front().Naam, "deel1.txt");
    EXPECT_LE(b->Tekst.size(), kMaxTekst);
}

// Several intake tasks may parse at once: each thread gets the same records as one alone.
TEST(Parse, GelijktijdigInVeelDraden) {
    // The expected records are made on one thread before the others start. After that both vectors
    // are only read, so the threads share no changing state of the test except the atomic counter.
    std::vector<std::string> mails, verwacht;
    for (const auto& e : fs::directory_iterator(fs::path(ORVANTA_TEST_DATA) / "testdata" / "inkomend")) {
        if (e.path().extension() != ".eml") continue;
        mails.push_back(testhulp::leesBestand(e.path()));
        verwacht.push_back(alsJson(Parse(mails.back())).dump());
    }
    std::atomic<int> afwijkend = 0;
    std::vector<std::thread> draden;
    for (int d = 0; d < 8; ++d) {
        draden.emplace_back([&] {
            for (int ronde = 0; ronde < 20; ++ronde) {
                for (std::size_t i = 0; i < mails.size(); ++i) {
                    if (alsJson(Parse(mails[i])).dump() != verwacht[i]) ++afwijkend;
                }
            }
        });
    }
    // The threads hold references to local variables, so they must end before this function does;
    // the counter is also final only after the last join.
    for (auto& t : draden) t.join();
    EXPECT_EQ(afwijkend.load(), 0);
}

TEST(Parse, LegeInvoerIsOnleesbaar) {
    auto b = Parse("");
    ASSERT_FALSE(b);
    // Just the prefix is fixed; the cause behind it may be worded differently without breaking the
    // test.
    EXPECT_TRUE(b.error().tekst().starts_with("onleesbare mail: ")) << b.error().tekst();
}

// A bad date must not cost the mail: Parse succeeds in each row and only Datum stays at zero. The
// readable rows check the zone, 09:05 at +0100 being 08:05 UTC and 09:05 EST being 14:05 UTC.
TEST(Parse, DatumDieNietTeLezenOfTeBewarenIsBlijftNul) {
    struct Geval {
        std::string datum, verwacht;
    } gevallen[] = {
        {"3 Mar 2026 09:05:00 +0100", "2026-03-03T08:05:00Z"},
        {"Tue, 3 Mar 2026 09:05:00 EST", "2026-03-03T14:05:00Z"},
        {"gisteren", ""},
        {"Tue, 3 Mar 8859 09:05:00 +0100", ""},  // beyond what the clock holds
    };
    for (const auto& g : gevallen) {
        auto b = Parse("From: a@b.example\r\nDate: " + g.datum + "\r\n\r\nx\r\n");
        ASSERT_TRUE(b);
        EXPECT_EQ(utc(b->Datum), g.verwacht) << g.datum;
    }
}

// Mails whose headers and texts are not what they declare: every field comes out valid UTF-8,
// read as UTF-8 where that fits and as windows-1252 otherwise.
TEST(Parse, TekensetenDieNietKloppenGevenGeldigeUtf8) {
    // Undeclared 8-bit header bytes are not guessed to be some other set but become windows-1252
    // letters. In the last row the base64 is split into 6, 2 and 4 characters; only joined do
    // these 12 form whole groups of four, giving the 9 bytes of "café.pdf".
    struct Geval {
        std::string naam, ruw, onderwerp, vanNaam, tekst, bijlage;
    } gevallen[] = {
        {"body zonder tekenset", "From: a@b.example\r\nSubject: x\r\n\r\nCaf\xE9\r\n", "x", "", "Café", ""},
        {"utf-8 dat latin-1 is",
         "From: a@b.example\r\nSubject: x\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nCaf\xE9\r\n", "x", "",
         "Café", ""},
        {"us-ascii met 8 bits",
         "From: a@b.example\r\nSubject: x\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n\x93ja\x94\r\n", "x", "",
         "“ja”", ""},
        {"kale 8-bit koppen", "From: \xB2\xE2\xCA\xD4 <a@b.example>\r\nSubject: \xB2\xE2\xCA\xD4 storing\r\n\r\nx\r\n",
         "²âÊÔ storing", "²âÊÔ", "x", ""},
        {"bestandsnaam over twee woorden",
         "From: a@b.example\r\nSubject: x\r\nContent-Type: multipart/mixed; boundary=g\r\n\r\n--g\r\n"
         "Content-Type: text/plain\r\n\r\nx\r\n--g\r\nContent-Type: application/pdf\r\n"
         "Content-Disposition: attachment;\r\n filename=\"=?utf-8?B?Y2Fmw6k=?=\r\n =?utf-8?B?LnBkZg===?=\"\r\n\r\n"
         "pdf\r\n--g--\r\n",
         "x", "", "x", "café.pdf"},
        {"bestandsnaam met een gesplitst kwantum",
         "From: a@b.example\r\nSubject: x\r\nContent-Type: multipart/mixed; boundary=g\r\n\r\n--g\r\n"
         "Content-Type: text/plain\r\n\r\nx\r\n--g\r\nContent-Type: application/pdf;\r\n"
         " name=\"=?utf-8?B?Y2Fmw6?= =?utf-8?B?ku?= =?utf-8?B?cGRm?=\"\r\n\r\npdf\r\n--g--\r\n",
         "x", "", "x", "café.pdf"},
    };
    for (const auto& g : gevallen) {
        auto b = Parse(g.ruw);
        ASSERT_TRUE(b) << g.naam << ": " << b.error().tekst();
        EXPECT_EQ(b->Onderwerp, g.onderwerp) << g.naam;
        EXPECT_EQ(b->VanNaam, g.vanNaam) << g.naam;
        EXPECT_EQ(b->Van, "a@b.example") << g.naam;
        EXPECT_EQ(b->Tekst, g.tekst) << g.naam;
        // An empty `bijlage` means that the row makes no claim about attachments, not that there
        // must be none.
        if (g.bijlage.empty()) continue;
        ASSERT_EQ(b->Bijlagen.size(), 1u) << g.naam;
        EXPECT_EQ(b->Bijlagen[0].Naam, g.bijlage) << g.naam;
    }
}

TEST(Schoon, Gevallen) {
    // The five line ends after "a" become two, which is one blank line. The space after "b" stays,
    // since white space is removed only at the two ends of the whole text.
    EXPECT_EQ(schoon("\r\n a\r\n\r\n\r\n\r\n\r\nb \n\n\n\nc\n\n"), "a\n\nb \n\nc");
    // A CR that is not followed by LF is no line end here and is kept.
    EXPECT_EQ(schoon("a\r\rb"), "a\r\rb");
    EXPECT_EQ(schoon(" \n\n "), "");
}

TEST(DecodeWoorden, Gevallen) {
    // Neighbouring words are joined as bytes before the character set is applied: C3 and A9 in two
    // words give "é", while C3 alone falls back to "Ã". Whatever is not a well-formed word stays
    // literal. The raw "défect" literal is split in two because a C++ hex escape would otherwise
    // swallow the letters "fec" as further digits.
    struct Geval {
        std::string kop, verwacht;
    } gevallen[] = {
        {"geen woorden", "geen woorden"},
        {"=?utf-8?q?caf=C3=A9?=", "café"},
        {"=?UTF-8?B?Y2Fmw6k=?=", "café"},
        {"=?iso-8859-1?q?a?= \r\n =?iso-8859-1?q?=E9?= b", "aé b"},  // white space between words dropped
        {"x =?utf-8?q?a?= y", "x a y"},
        {"=?windows-1252?Q?=80_=92?=", "€ ’"},
        {"=?ISO-8859-15?Q?=A4?=", "€"},
        {"=?utf-8*nl?q?ja?=", "ja"},
        {"=?x-onbekend?q?a?=", "=?x-onbekend?q?a?="},        // an unknown set stays as written
        {"=?utf-8?b?Y2Fmw6k===?= storing", "café storing"},  // surplus padding
        {"=?utf-8?B?Y2Fm?= =?utf-8?B?w6k=?=", "café"},
        {"=?utf-8?B?Y2Fmw6?= =?utf-8?B?k=?=", "café"},  // one base64 quantum over two words
        {"=?utf-8?q?=C3?= =?utf-8?q?=A9?=", "é"},       // one character over two words
        {"=?gb2312?B?suLK1A==?=", "测试"},
        {"=?utf-8?q?=C3?=", "Ã"},           // half a UTF-8 character: windows-1252
        {"=?us-ascii?q?caf=E9?=", "café"},  // wrongly declared: windows-1252
        {"Caf\xE9 d\xE9"
         "fect",
         "Café défect"},  // raw 8-bit outside any word
        {"Caf\xC3\xA9", "Café"},
        {"=?utf-8?q?=Z1?=", "=Z1"},
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},  // not an encoded word: literal
        {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
        {"=?", "=?"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(decodeWoorden(g.kop), g.verwacht) << g.kop;
}

TEST(LeesAdres, Gevallen) {
    // The outcome is all or nothing: text that is not exactly one address leaves both fields empty
    // instead of yielding a guess. A comma is therefore accepted in a quoted name but not in a
    // bare one. A comment in parentheses is dropped and does not become the name.
    struct Geval {
        std::string tekst, adres, naam;
    } gevallen[] = {
        {" jan@klant.example ", "jan@klant.example", ""},
        {"Jan de Vries <jan@klant.example>", "jan@klant.example", "Jan de Vries"},
        {"\"Vries, Jan \\\"JJ\\\"\" <jan@klant.example>", "jan@klant.example", "Vries, Jan \"JJ\""},
        {"=?utf-8?Q?J=C3=B6rg?= =?utf-8?Q?_V?= <j@klant.example>", "j@klant.example", "Jörg V"},
        {"=?x-onbekend?Q?J?= <j@klant.example>", "j@klant.example", "=?x-onbekend?Q?J?="},
        {"<jan@klant.example>", "jan@klant.example", ""},
        {"jan@klant.example (Jan (thuis))", "jan@klant.example", ""},
        {"Dhr. J. Jansen <\"j jansen\"@[10.0.0.1]>", "j jansen@[10.0.0.1]", "Dhr. J. Jansen"},
        {"Jansen, Piet <piet@klant.example>", "", ""},
        {"a@klant.example, b@klant.example", "", ""},
        {"Jan <jan@klant.example> extra", "", ""},
        {"Jan <jan@klant.example", "", ""},
        {"jan", "", ""},
        {"Jan (open <jan@klant.example>", "", ""},
        {"", "", ""},
    };
    for (const auto& g : gevallen) {
        auto a = leesAdres(g.tekst);
        EXPECT_EQ(a.Adres, g.adres) << g.tekst;
        EXPECT_EQ(a.Naam, g.naam) << g.tekst;
    }
}

}  // namespace
}  // namespace orvanta::mail

TEST(LeesParameter, Gevallen) {
    struct Geval {
        std::string_view kop, naam;
        // No value means that the parameter is absent, which differs from a parameter that is
        // present but empty.
        std::optional<std::string> bytes;
        std::string tekenset;
    };
    const Geval gevallen[] = {
        {"attachment; filename=\"a b.pdf\"", "filename", "a b.pdf", ""},
        {"attachment; FILENAME=plat.txt; size=3", "filename", "plat.txt", ""},
        {"attachment; filename=\"C:\\\\x\\\\y.txt\"", "filename", "C:\\x\\y.txt", ""},
        {"attachment; size=3", "filename", std::nullopt, ""},
        {"attachment; filename*=UTF-8''%C3%A9t%C3%A9.txt", "filename", "\xC3\xA9t\xC3\xA9.txt", "UTF-8"},
        // a quoted extended value, as some programs write it
        {"attachment; filename*=\"utf-8'nl'a%20b\"", "filename", "a b", "utf-8"},
        // the extended form wins over the plain one, in either order
        {"attachment; filename=oud.txt; filename*=utf-8''nieuw.txt", "filename", "nieuw.txt", "utf-8"},
        // continuations out of order, a character split over two segments, a plain last segment whose %
        // is not an escape
        {"a; filename*1*=%AC; filename*0*=utf-8''%E8%BD; filename*2=\"%20.pdf\"", "filename",
         "\xE8\xBD\xAC%20.pdf", "utf-8"},
        // a gap ends the run; a malformed escape stays as written
        {"a; name*0*=''x%ZZ; name*2=weg", "name", "x%ZZ", ""},
        {"a; name*0=\"plat \"; name*1=\"deel\"", "name", "plat deel", ""},
    };
    for (const auto& g : gevallen) {
        auto p = orvanta::mail::LeesParameter(g.kop, g.naam);
        // This must stop the test on a mismatch, because the row's optional is dereferenced below;
        // when both are absent there is nothing more to compare.
        ASSERT_EQ(p.has_value(), g.bytes.has_value()) << g.kop;
        if (!p) continue;
        // The bytes come back unconverted, with the character set beside them spelled as in the
        // header, so the caller has to do the decoding.
        EXPECT_EQ(p->bytes, *g.bytes) << g.kop;
        EXPECT_EQ(p->tekenset, g.tekenset) << g.kop;
    }
}
