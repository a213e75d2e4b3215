#include "web/storefout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;

class Regels : public log::Sink {
  public:
    void WriteLine(std::string_view regel) override {
        std::lock_guard slot(mu);
        regels.emplace_back(regel);
    }
    std::mutex mu;
    std::vector<std::string> regels;
};

TEST(StoreFout, MissingRowIsNotFoundAndAnyOtherErrorALogged500) {
    struct Geval {
        Fout fout;
        std::string ontbreekt;
        int status;
        std::string tekst;
        bool gelogd;
    };
    const std::vector<Geval> gevallen = {
        {Fout("geen rij", FoutSoort::geenRijen), "", 404, "404 page not found", false},
        {Fout("geen rij", FoutSoort::geenRijen), "ticket niet gevonden", 404, "ticket niet gevonden", false},
        {Fout("bestand weg", FoutSoort::nietGevonden), "ticket niet gevonden", 404, "ticket niet gevonden", false},
        // A wrapped error keeps its kind.
        {wikkel(Fout("geen rij", FoutSoort::geenRijen), "ticket lezen"), "", 404, "404 page not found", false},
        {Fout("database is locked"), "ticket niet gevonden", 500, "ticket lezen mislukt", true},
        {Fout("schijf vol", FoutSoort::extern_), "", 500, "ticket lezen mislukt", true},
    };
    for (const auto& g : gevallen) {
        auto regels = std::make_shared<Regels>();
        log::SetSink(regels);
        http::RecordingWriter w;
        storeFout(w, g.fout, "ticket", g.ontbreekt);
        log::SetSink(nullptr);
        EXPECT_EQ(w.status, g.status) << g.fout.tekst();
        EXPECT_EQ(w.body, g.tekst + "\n") << g.fout.tekst();
        if (g.gelogd) {
            ASSERT_EQ(regels->regels.size(), 1u) << g.fout.tekst();
            EXPECT_THAT(regels->regels[0], HasSubstr("ticket lezen: " + g.fout.tekst()));
        } else {
            EXPECT_TRUE(regels->regels.empty()) << g.fout.tekst();
        }
    }
}

}  // namespace
}  // namespace orvanta::web
