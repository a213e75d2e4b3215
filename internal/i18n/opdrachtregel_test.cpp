/*
 * Runs the export and the check against a small in-memory source, with three Dutch keys and an
 * incomplete English file, and compares the output and exit codes. One test reads the shipped
 * files instead, so its outcome depends on their contents.
 */
#include "i18n/opdrachtregel.h"

#include <gtest/gtest.h>

#include <sstream>

#include "i18n/testhulp.h"

namespace orvanta::i18n {
namespace {

GeleverdeBron kleineBron() {
    return [] {
        return std::vector<std::pair<std::string, std::string>>{
            {"talen/nl.json", R"({"a": "A", "b": "B {x}", "c": "C"})"}, {"talen/en.json", R"({"a": "en A", "b": ""})"}};
    };
}

TEST(TaalExport, WritesACompleteFile) {
    std::ostringstream uit, fouten;
    EXPECT_EQ(TaalExport("en", uit, fouten, kleineBron()), 0);
    // The empty English "b" gets the Dutch text, just like "c", which the English file lacks.
    EXPECT_EQ(uit.str(), "{\n  \"a\": \"en A\",\n  \"b\": \"B {x}\",\n  \"c\": \"C\"\n}\n");
    EXPECT_EQ(fouten.str(), "");

    std::ostringstream fr;
    EXPECT_EQ(TaalExport("fr", fr, fouten, kleineBron()), 0);  // no file yet: the whole Dutch file
    EXPECT_EQ(fr.str(), "{\n  \"a\": \"A\",\n  \"b\": \"B {x}\",\n  \"c\": \"C\"\n}\n");
}

TEST(TaalExport, ShippedFilesFromTheProgram) {
    std::ostringstream uit, fouten;
    ASSERT_EQ(TaalExport("en", uit, fouten), 0) << fouten.str();
    auto c = Controleer("en", uit.str(),
                        *Controleer("nl", testhulp::leesBestand(testhulp::bronMap() / "talen/nl.json"), {}).bundel);
    EXPECT_TRUE(c.uitslag.Fouten.empty());
    EXPECT_TRUE(c.uitslag.Ontbreekt.empty());
    EXPECT_EQ(c.bundel->at("taal.naam").Gewoon, "English");

    // Only the language files themselves count as languages, not the manuals beside them.
    Catalogus cat;
    cat.Herlaad();
    auto talen = cat.Talen();
    ASSERT_EQ(talen.size(), 2u);
    EXPECT_EQ(talen[0].Code, "nl");
    EXPECT_EQ(talen[1].Code, "en");
    EXPECT_EQ(talen[1].Procent, 100);
}

TEST(ControleerTaalbestand, ReportAndExitCode) {
    testhulp::TijdelijkeMap map;
    auto pad = map.pad() / "pt-BR.json";
    // One finding for each key: "a" holds HTML, "b" lacks {x}, "z" is unknown in Dutch, and "c" is
    // left out.
    testhulp::schrijfBestand(pad, R"({"a": "<b>A</b>", "b": "B", "z": "?"})");
    std::ostringstream uit;
    EXPECT_EQ(ControleerTaalbestand(pad.string(), uit, kleineBron()), 1);
    EXPECT_EQ(uit.str(),
              "FOUT       a: HTML is niet toegestaan\n"
              "FOUT       b: andere placeholders dan het Nederlands ({x})\n"
              "onbekend   z (het Nederlands kent deze sleutel niet; wordt genegeerd)\n"
              "ontbreekt  c\n"
              "\n"
              "pt-BR: 3 teksten, 2 fouten, 1 ontbrekend, 1 onbekend\n");

    // missing and unknown keys alone are no failure
    auto goed = map.pad() / "de.json";
    // "q" counts among the two texts although Dutch lacks it; "b" and "c" are the two missing
    // ones.
    testhulp::schrijfBestand(goed, R"({"a": "A", "q": "Q"})");
    std::ostringstream uit2;
    EXPECT_EQ(ControleerTaalbestand(goed.string(), uit2, kleineBron()), 0);
    // The report ends in a newline, so the search for the last line starts one character before
    // it. From the very end, rfind would stop at that newline and leave an empty string.
    EXPECT_EQ(uit2.str().substr(uit2.str().rfind('\n', uit2.str().size() - 2) + 1),
              "de: 2 teksten, 0 fouten, 2 ontbrekend, 1 onbekend\n");

    // the code is the file name less ".json"; another name is taken whole
    auto anders = map.pad() / "en.txt";
    // An empty object has missing keys but no errors of its own, so the 1 comes from the file
    // name.
    testhulp::schrijfBestand(anders, "{}");
    std::ostringstream uit3;
    EXPECT_EQ(ControleerTaalbestand(anders.string(), uit3, kleineBron()), 1);
    EXPECT_EQ(uit3.str().substr(0, uit3.str().find('\n')),
              "FOUT       \"en.txt\" is geen taalcode (zoals nl, en of pt-BR)");

    std::ostringstream uit4;
    // This file is never written. The reason in the message comes from the system, so the test
    // looks for the name alone.
    EXPECT_EQ(ControleerTaalbestand((map.pad() / "weg.json").string(), uit4, kleineBron()), 1);
    EXPECT_NE(uit4.str().find("weg.json"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::i18n
