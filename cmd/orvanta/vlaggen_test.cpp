#include "orvanta/vlaggen.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta::app {
namespace {

Ontleding ontleed(std::vector<std::string> args) { return ontleedVlaggen(args); }

TEST(Vlaggen, ValuesSwitchesAndPortFixing) {
    auto leeg = ontleed({});
    ASSERT_EQ(leeg.soort, Ontleding::ok);
    EXPECT_EQ(leeg.vlaggen.port, 8484);
    EXPECT_FALSE(leeg.vlaggen.poortVast);

    // "-port 8484" fixes the port although it is the default value.
    auto vast = ontleed({"-port", "8484"});
    EXPECT_EQ(vast.vlaggen.port, 8484);
    EXPECT_TRUE(vast.vlaggen.poortVast);

    auto alles = ontleed({"--data=/srv/desk", "-port=0x1F90", "-uit-vak", "-service", "herstart", "-install=false",
                          "-open=T", "-import", "", "-taal-export", "en", "-port", "9000", "rest", "-remove"});
    ASSERT_EQ(alles.soort, Ontleding::ok) << alles.melding;
    const Vlaggen& v = alles.vlaggen;
    EXPECT_EQ(v.data, "/srv/desk");
    EXPECT_EQ(v.port, 9000) << "the last value of a flag wins";
    EXPECT_TRUE(v.uitVak);
    EXPECT_EQ(v.service, "herstart");
    EXPECT_FALSE(v.install);
    EXPECT_TRUE(v.open);
    EXPECT_EQ(v.import, "") << "an empty text counts as not given";
    EXPECT_EQ(v.taalExport, "en");
    EXPECT_FALSE(v.remove) << "parsing stops at the first argument that is no flag";

    EXPECT_EQ(ontleed({"-port", "010"}).vlaggen.port, 8);
    EXPECT_EQ(ontleed({"-port=-1"}).vlaggen.port, -1);
    EXPECT_FALSE(ontleed({"--", "-install"}).vlaggen.install);
}

TEST(Vlaggen, ErrorsAndHelp) {
    struct Geval {
        std::vector<std::string> args;
        Ontleding::Soort soort;
        std::string melding;
    } gevallen[] = {
        {{"-h"}, Ontleding::hulp, ""},
        {{"--help"}, Ontleding::hulp, ""},
        {{"-poort", "9000"}, Ontleding::fout, "flag provided but not defined: -poort"},
        {{"-port", "abc"}, Ontleding::fout, "invalid value \"abc\" for flag -port: parse error"},
        {{"-port="}, Ontleding::fout, "invalid value \"\" for flag -port: parse error"},
        {{"-port", "99999999999999999999"}, Ontleding::fout,
         "invalid value \"99999999999999999999\" for flag -port: value out of range"},
        {{"-data"}, Ontleding::fout, "flag needs an argument: -data"},
        {{"-install=ja"}, Ontleding::fout, "invalid boolean value \"ja\" for -install: parse error"},
        {{"---port"}, Ontleding::fout, "bad flag syntax: ---port"},
        {{"-=x"}, Ontleding::fout, "bad flag syntax: -=x"},
    };
    for (const auto& g : gevallen) {
        auto o = ontleed(g.args);
        EXPECT_EQ(o.soort, g.soort) << g.args[0];
        EXPECT_EQ(o.melding, g.melding) << g.args[0];
    }
}

TEST(Vlaggen, FlagListNamesEveryFlagWithItsHelp) {
    std::string lijst = gebruik("orvanta");
    EXPECT_TRUE(lijst.starts_with("Usage of orvanta:\n  -port int\n    \tpoort waarop de app luistert (default 8484)\n"))
        << lijst;
    for (const char* naam : {"-data string", "-install\n", "-remove\n", "-import string", "-wachtwoord string",
                             "-open\n", "-taal-export string", "-taal-controle string", "-service string",
                             "-uit-vak\n"})
        EXPECT_NE(lijst.find(naam), std::string::npos) << naam;
    EXPECT_LT(lijst.find("-service"), lijst.find("-uit-vak")) << "in the order of registration";
}

}  // namespace
}  // namespace orvanta::app
