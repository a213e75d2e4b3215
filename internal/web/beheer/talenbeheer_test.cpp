/*
 * Sends language files and choices through the routes and checks what they leave behind: files in
 * the data folder, the catalogue's answers, the settings and the texts on the page. Outcome
 * messages are read by following the redirect, because the address holds only a code. Expected
 * counts are worked out from the size of the source bundle, so adding texts to the program does
 * not break them.
 */
#include "web/beheer/talenbeheer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "web/beheer/beheer_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Compares the complete list, so a new route or a changed guard has to be entered here as well.
TEST(RouteTable, LanguageFilesArea) {
    using enum Bewaking;
    test::RouteLijst verwacht = {
        {"GET /instellingen/talen/{code}/{soort}", agent},      {"POST /instellingen/talen/upload", agent},
        {"POST /instellingen/talen/{code}/verwijderen", agent}, {"POST /instellingen/talen/standaard", agent},
        {"POST /instellingen/talen/meldingen", agent},
    };
    EXPECT_EQ(test::routesVan(routesTalenbeheer), verwacht);
}

// A text as a page writes it: the five characters HTML gives a meaning escaped.
std::string html(std::string_view tekst) {
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
    // The result is compared as text, so the numeric forms for the quotes must be the ones the
    // page writes: "PT" in quotes becomes &#34;PT&#34;.
    std::string uit;
    for (char c : tekst) {
        switch (c) {
            case '&': uit += "&amp;"; break;
            case '<': uit += "&lt;"; break;
            case '>': uit += "&gt;"; break;
            case '"': uit += "&#34;"; break;
            case '\'': uit += "&#39;"; break;
            default: uit += c;
        }
    }
    return uit;
}

class TalenbeheerTest : public test::BeheerTest {
  protected:
    // The file name is fixed because the handler does not use it; language and layer come from the
    // form fields.
    http::ClientResponse stuurTaal(std::string_view code, std::string_view soort, const std::string& json) {
        return upload("/instellingen/talen/upload", {{"bestand", "taal.json", json}},
                      test::V({{"code", std::string(code)}, {"soort", std::string(soort)}}), beheerder_);
    }
    static const tmpl::Value& veld(const tmpl::Value& v, const std::string& naam) { return v.AsMap().at(naam); }
    // The result points into data, so the caller must keep data alive while using it; null means
    // the language is not listed.
    static const tmpl::Value* taal(const tmpl::Value& data, std::string_view code) {
        for (const auto& t : veld(data, "Lijst").AsList())
            if (veld(t, "Code").AsText() == code) return &t;
        return nullptr;
    }
};

TEST_F(TalenbeheerTest, CommunityLanguageIsStoredAndListedWithItsShare) {
    // Three keys, of which the source bundle knows two.
    const std::string json = R"j({"taal.naam": "Português (Brasil)", "algemeen.code_voor": "Código para {email}",
                                   "bestaat.niet": "x"})j";
    // The spaces around the code are deliberate: the file must still be named pt-BR.json.
    auto a = stuurTaal(" pt-BR ", "community", json);
    EXPECT_EQ(a.status, 303);
    EXPECT_TRUE(std::string(a.headers.Get("Location")).starts_with("/instellingen?melding=taal&bericht="));
    EXPECT_TRUE(fs::exists(map_.pad() / "talen" / "pt-BR.json"));
    const int bron = static_cast<int>(web_->talen().BronBundel()->size());
    // The unknown key is left out of the 2 texts and counted separately. With a source of 150
    // texts the message would report 148 not yet translated.
    EXPECT_THAT(volg(a, beheerder_), HasSubstr("Taalbestand opgeslagen: pt-BR (community): 2 teksten, " +
                                               std::to_string(bron - 2) +
                                               " nog niet vertaald, 1 onbekende sleutels "
                                               "genegeerd.</div>"));

    const tmpl::Value data = talenData(web_->talen(), *db_, "nl");
    const tmpl::Value* pt = taal(data, "pt-BR");
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(veld(*pt, "Naam").AsText(), "Português (Brasil)");
    // Multiplied before dividing, and rounded down: with 150 source texts 200 / 150 gives 1
    // percent.
    EXPECT_EQ(veld(*pt, "Procent").AsInt(), 2 * 100 / bron);
    EXPECT_TRUE(veld(*pt, "Community").AsBool());
    EXPECT_FALSE(veld(*pt, "Geleverd").AsBool());
    EXPECT_EQ(veld(veld(data, "Lijst").AsList().front(), "Code").AsText(), "nl");
    EXPECT_EQ(veld(data, "Standaard").AsText(), "nl");
    // Nobody chose the language of messages yet: the viewer's own is offered first.
    EXPECT_EQ(veld(data, "Meldingen").AsText(), "nl");
    // The page data is a temporary that lives until the end of this statement. Keeping the
    // reference from veld for later would leave it dangling.
    EXPECT_EQ(veld(talenData(web_->talen(), *db_, "en"), "Meldingen").AsText(), "en");
    // Once a choice is stored it wins over the viewer's language: the next line asks as "nl" and
    // gets "en".
    ASSERT_TRUE(db_->ZetInstelling("melding_taal", "en"));
    EXPECT_EQ(veld(talenData(web_->talen(), *db_, "nl"), "Meldingen").AsText(), "en");

    // The community layer comes back as sent, without the unknown key.
    auto d = get("/instellingen/talen/pt-BR/community", beheerder_);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.headers.Get("Content-Disposition"), "attachment; filename=pt-BR-community.json");
    auto terug = nlohmann::json::parse(d.body);
    EXPECT_EQ(terug.size(), 2u);
    EXPECT_EQ(terug["algemeen.code_voor"], "Código para {email}");
}

TEST_F(TalenbeheerTest, RefusedFilesChangeNothing) {
    // The cases fail on different checks: the form of the code, HTML in a text, a placeholder the
    // source text does not have, and broken JSON. The first has a valid text, so only its code can
    // be the reason.
    struct Geval {
        std::string code, json, reden;
    } gevallen[] = {
        {"PT", R"({"taal.naam": "X"})", "\"PT\" is geen taalcode (zoals nl, en of pt-BR)"},
        {"de", R"({"taal.naam": "Deutsch", "algemeen.code_voor": "<b>Code</b> für {email}"})",
         "algemeen.code_voor: HTML is niet toegestaan"},
        {"de", R"({"taal.naam": "Deutsch", "algemeen.code_voor": "Code für {adresse}"})",
         "algemeen.code_voor: andere placeholders dan het Nederlands"},
        {"de", "{kapot", "geen geldige JSON"},
    };
    for (const auto& g : gevallen) {
        auto a = stuurTaal(g.code, "community", g.json);
        EXPECT_TRUE(std::string(a.headers.Get("Location")).starts_with("/instellingen?fout=taal&bericht=")) << g.json;
        // Reasons can contain quotes, so they are looked for in their escaped form.
        EXPECT_THAT(volg(a, beheerder_), HasSubstr(html(g.reden)));
    }
    auto zonder = upload("/instellingen/talen/upload", {}, test::V({{"code", "de"}}), beheerder_);
    EXPECT_TRUE(std::string(zonder.headers.Get("Location")).starts_with("/instellingen?fout=taal&bericht="));
    EXPECT_THAT(volg(zonder, beheerder_), HasSubstr("Taalbestand geweigerd: Kies een bestand.</div>"));
    // Disk and catalogue are both checked, since a refused file must not end up in either of them.
    EXPECT_FALSE(fs::exists(map_.pad() / "talen" / "de.json"));
    EXPECT_FALSE(web_->talen().Bestaat("de"));
}

TEST_F(TalenbeheerTest, FullDownloadWithoutCommunityTexts) {
    auto d = get("/instellingen/talen/en/volledig", beheerder_);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(d.headers.Get("Content-Disposition"), "attachment; filename=en.json");
    auto bestand = nlohmann::json::parse(d.body);
    EXPECT_EQ(bestand.size(), web_->talen().BronBundel()->size());
    EXPECT_EQ(bestand["taal.naam"], "English");
    EXPECT_TRUE(d.body.ends_with("}\n"));

    // In turn: a layer that en does not have here, a code in capitals, a layer name that does not
    // exist, and a language that is not installed.
    for (std::string_view pad : {"/instellingen/talen/en/community", "/instellingen/talen/EN/volledig",
                                 "/instellingen/talen/en/alles", "/instellingen/talen/en-gb/volledig"})
        EXPECT_EQ(get(pad, beheerder_).status, 404) << pad;
}

TEST_F(TalenbeheerTest, RemovingALayerTwiceAndChoosingLanguages) {
    // The customisation changes the language's own name, so T shows at once whether the layer is
    // in force.
    ASSERT_TRUE(std::string(stuurTaal("en", "aanpassingen", R"({"taal.naam": "Engels"})").headers.Get("Location"))
                    .starts_with("/instellingen?melding=taal&bericht="));
    EXPECT_EQ(web_->talen().T("en", "taal.naam"), "Engels");
    // The second round finds nothing left to remove and must still report success, so a repeated
    // click does no harm.
    for (int i = 0; i < 2; ++i) {
        auto a = formulier("/instellingen/talen/en/verwijderen", {{"soort", "aanpassingen"}}, beheerder_);
        EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=taalweg#talen") << i;
    }
    EXPECT_EQ(web_->talen().T("en", "taal.naam"), "English");
    // The layer shipped with the program cannot be removed; the catalogue's finding reaches the
    // page through the one-time message.
    auto a = formulier("/instellingen/talen/en/verwijderen", {{"soort", "geleverd"}}, beheerder_);
    EXPECT_THAT(volg(a, beheerder_),
                HasSubstr("Taalbestand geweigerd: alleen community-talen en aanpassingen staan in de gegevensmap"));

    // The rows run in order against one database, and the last column is the setting after the
    // request. "fr" therefore leaves the "nl" of the row before it, and the empty choice leaves
    // "en".
    struct Keuze {
        std::string pad, taal, instelling, verwacht;
    } keuzes[] = {
        {"/instellingen/talen/meldingen", "nl", "melding_taal", "nl"},
        {"/instellingen/talen/meldingen", "fr", "melding_taal", "nl"},  // not installed: unchanged
        {"/instellingen/talen/standaard", "en", "taal", "en"},
        {"/instellingen/talen/standaard", "", "taal", "en"},
    };
    for (const auto& k : keuzes) {
        auto b = formulier(k.pad, {{"taal", k.taal}}, beheerder_);
        // Ignored choices get the same redirect as stored ones, so only the setting tells them
        // apart.
        EXPECT_EQ(b.headers.Get("Location"), "/instellingen#talen");
        EXPECT_EQ(db_->Instelling(k.instelling), k.verwacht) << k.pad << " " << k.taal;
    }

    // An agent passes the routes' guard but lacks the settings right, so reading a file and
    // changing the default are both refused by the handlers.
    std::string agent = sessie("Ab Agent", "ab@example.nl", "agent");
    EXPECT_EQ(get("/instellingen/talen/en/volledig", agent).status, 403);
    auto c = formulier("/instellingen/talen/standaard", {{"taal", "nl"}}, agent);
    EXPECT_EQ(c.status, 403);
    EXPECT_EQ(c.body, "Je mag de instellingen niet beheren.\n");
}

}  // namespace
}  // namespace orvanta::web
