#include "web/storefout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "i18n/catalogus.h"
#include "log/log.h"
#include "store/gebruikers.h"
#include "store/testhulp.h"
#include "text/text.h"
#include "web/web.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Regels : public log::Sink {
  public:
    void WriteLine(std::string_view regel) override {
        std::lock_guard slot(mu);
        regels.emplace_back(regel);
    }
    std::mutex mu;
    std::vector<std::string> regels;
};

// Stands for what the store, SQLite or a peer says: it may reach the log, never the reader.
constexpr std::string_view kBinnen = "UNIQUE constraint failed: users.email";

// One error of every kind, each carrying the inner text under a context phrase.
struct Soort {
    std::string naam;
    Fout fout;
    int status;
    std::string apiCode;
    std::string paginaSleutel;  // catalogue key of the page's text
    std::string apiSleutel;     // catalogue key of the API's message
    bool gelogd;
};

Fout binnen(FoutSoort soort) {
    return wikkel(Fout(std::string(kBinnen), soort), "gebruiker opslaan");
}

const std::vector<Soort>& soorten() {
    static const std::vector<Soort> lijst = {
        // Invalid input keeps its own words (here one of the desk's texts), never the context around it.
        {"ongeldig", wikkel(Fout("ongeldig formulier", FoutSoort::ongeldig), std::string(kBinnen)), 400, "proef",
         "foutmelding.ongeldig_formulier", "foutmelding.ongeldig_formulier", false},
        // A value the database refused is invalid input too, told in the desk's words.
        {"databaseweigering", Fout("FOREIGN KEY constraint failed (code 787)", FoutSoort::ongeldig), 400, "proef",
         "foutmelding.ongeldig", "foutmelding.ongeldig", false},
        {"geweigerd", binnen(FoutSoort::geweigerd), 403, "geweigerd", "foutmelding.geen_toegang",
         "foutmelding.geen_toegang", false},
        {"geenrijen", binnen(FoutSoort::geenRijen), 404, "niet_gevonden", "foutmelding.pagina_niet_gevonden",
         "foutmelding.niet_gevonden", false},
        {"nietgevonden", binnen(FoutSoort::nietGevonden), 404, "niet_gevonden", "foutmelding.pagina_niet_gevonden",
         "foutmelding.niet_gevonden", false},
        {"bestaatal", binnen(FoutSoort::bestaatAl), 409, "bestaat_al", "foutmelding.bestaat_al",
         "foutmelding.bestaat_al", false},
        {"tijdslimiet", binnen(FoutSoort::tijdslimiet), 504, "tijdslimiet", "foutmelding.tijdslimiet",
         "foutmelding.tijdslimiet", true},
        {"extern", binnen(FoutSoort::extern_), 502, "extern", "foutmelding.extern", "foutmelding.extern", true},
        // The way to an outside service, each failure in its own words; a full disk as such.
        {"verbinding", binnen(FoutSoort::verbinding), 502, "verbinding", "foutmelding.verbinding",
         "foutmelding.verbinding", true},
        {"aanmelding", binnen(FoutSoort::aanmelding), 502, "aanmelding", "foutmelding.aanmelding",
         "foutmelding.aanmelding", true},
        {"certificaat", binnen(FoutSoort::certificaat), 502, "certificaat", "foutmelding.certificaat",
         "foutmelding.certificaat", true},
        {"schijfvol", binnen(FoutSoort::schijfVol), 507, "schijf_vol", "foutmelding.schijf_vol",
         "foutmelding.schijf_vol", true},
        {"algemeen", binnen(FoutSoort::algemeen), 500, "proef", "foutmelding.intern", "foutmelding.intern", true},
    };
    return lijst;
}

const Soort* soortVan(std::string_view naam) {
    for (const auto& s : soorten())
        if (s.naam == naam) return &s;
    return nullptr;
}

class FoutAntwoordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = store::Store::Open((map_.pad() / store::kDatabaseBestand).string());
        ASSERT_TRUE(s.has_value()) << s.error().tekst();
        db_ = std::move(*s);
        ASSERT_TRUE(db_->Seed().has_value());
        web_ = Nieuw(*db_, map_.pad().string(), 0);
        ASSERT_TRUE(web_->route("GET /proef/{soort}", Bewaking::open, Baan::verzoek,
                                [](http::Request& r, http::ResponseWriter& w) {
                                    storeFout(w, soortVan(r.PathValue("soort"))->fout, "proef");
                                }));
        const Server& server = *web_;
        ASSERT_TRUE(web_->apiRoute("GET /api/v1/proef/{soort}", Baan::verzoek,
                                   [&server](http::Request& r, http::ResponseWriter& w, const store::APIToken&) {
                                       apiStoreFout(server, r, w, soortVan(r.PathValue("soort"))->fout, "proef",
                                                    "proef");
                                   }));
        auto token = store::MaakAPIToken(*db_, "proef", "agent", 0);
        ASSERT_TRUE(token.has_value()) << token.error().tekst();
        token_ = *token;
    }
    void TearDown() override {
        log::SetSink(nullptr);
        if (web_) web_->Stop();
        web_.reset();
        if (db_) (void)db_->Close();
    }

    enum class Vorm { pagina, htmx, api };

    http::RecordingWriter vraag(Vorm vorm, const std::string& soort, const std::string& taal) {
        std::string pad = (vorm == Vorm::api ? "/api/v1/proef/" : "/proef/") + soort;
        auto r = http::Request::Make("GET", pad);
        EXPECT_TRUE(r.has_value());
        r->clientAddress = "127.0.0.1";
        r->host = "localhost";
        r->headers.Set("Accept-Language", taal);
        if (vorm == Vorm::pagina) r->headers.Set("Accept", "text/html");
        if (vorm == Vorm::htmx) r->headers.Set("HX-Request", "true");
        if (vorm == Vorm::api) r->headers.Set("Authorization", "Bearer " + token_);
        http::RecordingWriter w;
        web_->ServeHTTP(*r, w);
        return w;
    }

    store::test::TijdelijkeMap map_;
    std::unique_ptr<store::Store> db_;
    std::shared_ptr<Server> web_;
    std::string token_;
};

// Every kind, as a page, an htmx part and an API answer, in Dutch and English: the kind
// decides the status, the reader gets the catalogue's text in their language, and the
// inner text only reaches the log (for the kinds the reader is not told about).
TEST_F(FoutAntwoordTest, KindDecidesStatusAndTextInTheReadersLanguage) {
    for (const auto& s : soorten()) {
        for (std::string taal : {"nl", "en"}) {
            for (Vorm vorm : {Vorm::pagina, Vorm::htmx, Vorm::api}) {
                auto regels = std::make_shared<Regels>();
                log::SetSink(regels);
                auto w = vraag(vorm, s.naam, taal);
                log::SetSink(nullptr);
                const std::string wie = s.naam + " " + taal + " vorm " + std::to_string(static_cast<int>(vorm));
                EXPECT_EQ(w.status, s.status) << wie;
                EXPECT_THAT(w.body, Not(HasSubstr(std::string(kBinnen)))) << wie;
                EXPECT_THAT(w.body, Not(HasSubstr("gebruiker opslaan"))) << wie;
                EXPECT_THAT(w.body, Not(HasSubstr("constraint"))) << wie;
                const std::string sleutel = vorm == Vorm::api ? s.apiSleutel : s.paginaSleutel;
                const std::string verwacht = web_->talen().T(taal, sleutel);
                if (vorm == Vorm::api) {
                    auto j = nlohmann::json::parse(w.body);
                    EXPECT_EQ(j["error"]["code"], s.apiCode) << wie;
                    EXPECT_EQ(j["error"]["message"], verwacht) << wie;
                } else if (vorm == Vorm::htmx) {
                    EXPECT_EQ(w.body, verwacht + "\n") << wie;
                } else {
                    EXPECT_THAT(w.headers.Get("Content-Type"), HasSubstr("text/html")) << wie;
                    EXPECT_THAT(w.body, HasSubstr(verwacht)) << wie;
                }
                bool binnenGelogd = false;
                for (const auto& regel : regels->regels)
                    binnenGelogd = binnenGelogd || regel.find(kBinnen) != std::string::npos;
                EXPECT_EQ(binnenGelogd, s.gelogd) << wie;
            }
        }
    }
    // The languages really differ, so the table above shows a translation.
    EXPECT_NE(web_->talen().T("nl", "foutmelding.intern"), web_->talen().T("en", "foutmelding.intern"));
}

TEST(FoutTekst, OwnWordsOnlyWhereTheyAreMeantForTheReader) {
    struct Geval {
        Fout fout;
        std::string ontbreekt;
        std::string tekst;
    };
    const std::vector<Geval> gevallen = {
        // A validation message of the desk reaches the person who gave the input, without context phrases.
        {wikkel(Fout("naam en e-mailadres zijn verplicht", FoutSoort::ongeldig), "gebruiker opslaan"), "",
         "naam en e-mailadres zijn verplicht"},
        // A refusal in the desk's own catalogued words keeps them; SQLite's words do not reach anyone.
        {Fout("Je mag geen teams beheren.", FoutSoort::geweigerd), "", "Je mag geen teams beheren."},
        {Fout("attempt to write a readonly database", FoutSoort::geweigerd), "", "geen toegang"},
        {Fout("UNIQUE constraint failed: teams.naam", FoutSoort::bestaatAl), "", "bestaat al"},
        // A missing row gets the handler's own words when it has them.
        {Fout("no rows in result set", FoutSoort::geenRijen), "ticket niet gevonden", "ticket niet gevonden"},
        {Fout("database is locked", FoutSoort::tijdslimiet), "ticket niet gevonden", "duurde te lang"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(FoutTekst(g.fout, g.ontbreekt), g.tekst) << g.fout.tekst();
}

}  // namespace
}  // namespace orvanta::web
