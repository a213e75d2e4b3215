/*
 * Tests the text readers and the chunker through their public functions, mostly with tables of
 * cases that name the failing case in the message. The documents are built in memory by the
 * helpers of testbestanden.h, so no sample files are needed. Office and PDF cases enter through
 * Tekst and therefore also cover the way through Afgeschermd, with its cap on the text.
 */
#include "knowledge/tekst.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "knowledge/testbestanden.h"
#include "text/text.h"

namespace orvanta::knowledge {
namespace {

using namespace knowledge::test;

// The fixed seed gives the same bytes in each run, so a failure on noise can be repeated.
std::string ruis(size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Only the wrapping that the reader needs, not a complete Word document.
std::string woord(const std::string& xml) {
    return "<w:document><w:body>" + xml + "</w:body></w:document>";
}
std::string dia(const std::string& tekst) {
    return "<p:sld><a:p><a:r><a:t>" + tekst + "</a:t></a:r></a:p></p:sld>";
}

TEST(Kan, ExtensieNaDeLaatstePunt) {
    struct Geval {
        const char* naam;
        bool kan;
    } gevallen[] = {
        {"Handleiding.PDF", true},  {".md", true},
        {"LEESMIJ", false},         {"map.v2/bestand", false},
        {"map.v2\\bestand", false}, {"C:\\Docs\\uitleg.txt", true},
        {"begroting.xlsx", false},  {"oud.doc", false},
        {"dia's.pptx", true},       {"tabel.ods", true},
    };
    for (const auto& g : gevallen) EXPECT_EQ(Kan(g.naam), g.kan) << g.naam;
}

// The whole text is compared, so white space counts as well. In "opbouw.htm" the heading's end and
// the three line feeds after it make four, which shrink to the two between "Kop" and "a".
TEST(Tekst, PerSoort) {
    struct Geval {
        const char* naam;
        std::string bytes;
        std::string tekst;
    } gevallen[] = {
        {"notitie.TXT", " \n woord \n", "woord"},
        {"a.docx",
         zip({{"word/document.xml", woord("<w:p w:rsidR=\"1\"><w:r><w:t>Een</w:t></w:r></w:p>"
                                          "<w:p w:rsidR=\"2\"><w:r><w:t>Twee &amp; drie</w:t></w:r></w:p>")}}),
         "Een\nTwee & drie"},
        // Paragraphs written without attributes still end a line.
        {"b.docx",
         zip({{"word/document.xml", woord("<w:p><w:r><w:t>Een</w:t></w:r></w:p><w:p><w:t>Twee</w:t></w:p>")}}),
         "Een\nTwee"},
        // An escaped ampersand is decoded once: the text keeps "&lt;".
        {"c.docx", zip({{"word/document.xml", woord("<w:p><w:t>a &amp;lt; b &lt; c&#39;s\xC2\xA0z</w:t></w:p>")}}),
         "a &lt; b < c's z"},
        {"d.odt",
         zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
              {"content.xml", "<office:text><text:h>Kop</text:h><text:p>Alinea</text:p></office:text>"}}),
         "Kop\nAlinea"},
        // Slides in the order of their numbers, never past 200; an empty slide adds nothing.
        {"e.pptx",
         zip({{"ppt/slides/slide10.xml", dia("Tien")},
              {"ppt/slides/slide2.xml", dia("Twee")},
              {"ppt/slides/slide205.xml", dia("Ver weg")},
              {"ppt/slides/slide3.xml", "<p:sld/>"},
              {"ppt/slides/slide1.xml", dia("Een")},
              {"ppt/slides/slide01.xml", dia("Nul-een")}}),
         "Een\n\nTwee\n\nTien"},
        {"leeg.pptx", zip({{"ppt/presentation.xml", "<p:presentation/>"}}), ""},
        {"pagina.html",
         "<p>Een</p><script>var x = '<p>weg</p>';</script><p>drie&nbsp;losse&#160;woorden</p><!-- ook weg -->",
         "Een\ndrie losse woorden"},
        {"opbouw.htm", "<h1>Kop</h1>\n\n\n<div>a<br>b</div><nav>menu</nav><ul><li>x &amp; y</li></ul>",
         "Kop\n\na\nb\nx & y"},
        {"tekst.pdf", pdf("Hallo wereld"), "Hallo wereld"},
    };
    for (const auto& g : gevallen) {
        auto t = Tekst(g.naam, g.bytes);
        // The message is built only when the check fails, so error() is not called on a success.
        ASSERT_TRUE(t) << g.naam << ": " << t.error().tekst();
        EXPECT_EQ(*t, g.tekst) << g.naam;
    }
}

TEST(Tekst, Fouten) {
    struct Geval {
        const char* naam;
        std::string bytes;
        // Only the start is compared, because in the wrapped cases a detail from the parser may
        // follow the colon.
        std::string begin;
    } gevallen[] = {
        {"begroting.xlsx", zip({{"xl/workbook.xml", "<x/>"}}), "dit bestandstype kan ik niet lezen"},
        {"zonder.odt", zip({{"styles.xml", "<s/>"}}), "dit bestand heeft geen tekst"},
        {"ruis.odt", ruis(4000), "geen geldig Office-bestand: "},
        {"ruis.docx", ruis(300), "geen geldig Office-bestand: "},
        {"ruis.pptx", ruis(300), "geen geldige presentatie: "},
        {"ruis.pdf", ruis(3000), "geen geldige pdf: "},
        {"scan.pdf", pdf(""), "dit pdf heeft geen leesbare tekst (waarschijnlijk een scan)"},
    };
    for (const auto& g : gevallen) {
        auto t = Tekst(g.naam, g.bytes);
        ASSERT_FALSE(t) << g.naam;
        EXPECT_TRUE(t.error().tekst().starts_with(g.begin)) << g.naam << ": " << t.error().tekst();
    }
}

TEST(Tekst, ZipLidVoorbijTweeMiBWordtAfgekapt) {
    std::string groot = "<w:p><w:t>" + std::string(3u << 20, 'x') + "</w:t></w:p>";
    auto t = Tekst("groot.docx", zip({{"word/document.xml", groot}}));
    ASSERT_TRUE(t) << t.error().tekst();
    // The cap counts bytes of XML, not of text: the first 2097152 bytes include the ten of the two
    // start tags, which leaves 2097142 letters. The closing tags lie beyond the cap and are never
    // read.
    EXPECT_EQ(t->size(), (2u << 20) - std::string("<w:p><w:t>").size());
}

// A presentation that lists one slide forty times, a megabyte each: the slide is
// read once, and no document gives more than the text cap.
TEST(Tekst, EenDiaDieVaakInHetArchiefStaatTeltEenKeer) {
    const std::string groot = dia(std::string(1u << 20, 'x'));
    Leden leden;
    for (int i = 0; i < 40; ++i) leden.emplace_back("ppt/slides/slide1.xml", groot);
    // Stored after the forty copies, so it is found only if the copies did not use up the text
    // limit.
    leden.emplace_back("ppt/slides/slide2.xml", dia("Twee"));
    auto t = Tekst("herhaald.pptx", zip(leden));
    ASSERT_TRUE(t) << t.error().tekst();
    EXPECT_EQ(*t, std::string(1u << 20, 'x') + "\n\nTwee");

    Leden veel;
    for (int i = 1; i <= 8; ++i) veel.emplace_back("ppt/slides/slide" + std::to_string(i) + ".xml", groot);
    auto lang = Tekst("veel.pptx", zip(veel));
    ASSERT_TRUE(lang) << lang.error().tekst();
    // Reading stops after four slides, when the total reaches 4194304 bytes. The three separators
    // add six more, and the cap on the child's text cuts those off again.
    EXPECT_EQ(lang->size(), maxDocumentTekst);
}

// Comparing sizes keeps a failure readable: it prints a few numbers instead of chunks of 900
// bytes.
std::vector<size_t> maten(const std::vector<std::string>& brokken) {
    std::vector<size_t> m;
    for (const auto& b : brokken) m.push_back(b.size());
    return m;
}

TEST(Brokken, Grenzen) {
    // Makes 1200 bytes with a single line feed at the given index. At 450 the line feed is not
    // past the minimum, so the cut falls at 900 and leaves 300. At 451 it is used: 451 bytes go
    // first, and the remaining 749 lose the line feed and become 748.
    auto metRegel = [](size_t positie) {
        std::string s(1200, 'a');
        s[positie] = '\n';
        return s;
    };
    struct Geval {
        const char* wat;
        std::string tekst;
        std::vector<size_t> maten;
    } gevallen[] = {
        {"leeg", "", {}},
        {"alleen wit", " \n\t ", {}},
        {"precies 900", std::string(900, 'a'), {900}},
        {"2000 zonder regeleinde", std::string(2000, 'a'), {900, 900, 200}},
        {"regeleinde op 450: knip op 900", metRegel(450), {900, 300}},
        {"regeleinde op 451: knip daar", metRegel(451), {451, 748}},
        {"wit rond het knippunt valt weg", std::string(600, 'a') + " \n  " + std::string(400, 'b'), {600, 400}},
    };
    for (const auto& g : gevallen) EXPECT_EQ(maten(Brokken(g.tekst)), g.maten) << g.wat;
}

// The text has no line feeds, so each cut is made near byte 900, where it can meet a two-byte
// letter.
TEST(Brokken, KnipNooitInEenLetter) {
    std::string tekst;
    while (tekst.size() < 20000) tekst += "één coöperatie café ruïne ";
    std::string zonderWit;
    for (const auto& b : Brokken(tekst)) {
        EXPECT_LE(b.size(), 900u);
        EXPECT_TRUE(text::ValidUtf8(b));
        EXPECT_EQ(b, text::Trim(b));
        // Trimming drops the spaces at the cuts, so the joined chunks can be compared with the
        // source only after the spaces are taken out of both.
        zonderWit += b;
    }
    std::string verwacht(text::Trim(tekst));
    std::erase(verwacht, ' ');
    std::erase(zonderWit, ' ');
    EXPECT_EQ(zonderWit, verwacht);  // nothing lost, nothing doubled
}

}  // namespace
}  // namespace orvanta::knowledge

// The PDF fixtures draw text through cairo, whose fontconfig keeps its font list
// for the life of the process by design; the sanitizer build's leak checker is
// told so. Other builds never call this.
extern "C" const char* __lsan_default_suppressions() {
    // The sanitizer matches this against the call stack of a leak, so leaks from the tests' own
    // code are still reported.
    return "leak:libfontconfig.so\n";
}
