#include "ai/prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/config.h"
#include "ai/index.h"
#include "store/kennis.h"
#include "store/reacties.h"
#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::ai {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Compares with testdata/<naam>; ORVANTA_UPDATE_GOLDEN=1 writes the file instead.
void golden(const std::string& naam, const std::string& uitkomst) {
    const fs::path pad = fs::path(ORVANTA_TEST_DATA) / "testdata" / naam;
    if (std::getenv("ORVANTA_UPDATE_GOLDEN") != nullptr) std::ofstream(pad, std::ios::binary) << uitkomst;
    std::ifstream in(pad, std::ios::binary);
    std::stringstream verwacht;
    verwacht << in.rdbuf();
    EXPECT_EQ(uitkomst, verwacht.str()) << pad;
}

std::string beide(const PromptTekst& p) {
    return "=== systeem ===\n" + p.systeem + "\n=== gebruiker ===\n" + p.gebruiker + "\n";
}

TEST(Zoektermen, Examples) {
    struct Geval {
        std::string tekst;
        std::vector<std::string> termen;
    } gevallen[] = {
        {"Printer op de 2e verdieping doet het niet", {"printer*", "verdieping*", "doet*"}},
        {"Hallo, ik heb een vraag", {"hallo*", "heb*", "een*", "vraag*"}},
        {"Wachtwoord vergeten; wachtwoord WACHTWOORD", {"wachtwoord*", "vergeten*"}},
        {"Café É-mail l'imprimante", {"café*", "mail*", "imprimante*"}},
        {"Straße", {"stra*"}},
        {"near NOT and", {"near*"}},
        {"een twee drie vier vijf zes zeven acht negen tien elf twaalf dertien veertien",
         {"twee*", "drie*", "vier*", "vijf*", "zes*", "zeven*", "acht*", "negen*", "tien*", "elf*", "twaalf*",
          "dertien*"}},
        {"aan als ben bent bij dan dat der deze die",
         {"aan*", "als*", "ben*", "bent*", "bij*", "dan*", "dat*", "der*"}},
        {"ok ja 12", {}},
    };
    for (const auto& g : gevallen) EXPECT_EQ(zoektermen(g.tekst), g.termen) << g.tekst;
    EXPECT_EQ(FtsVraag({"printer*", "near*"}), R"("printer"* OR "near"*)");
}

class PromptTest : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_FALSE(HasFailure());
        test::ZetOpzoeker([](const std::string&, std::chrono::milliseconds) { return std::vector<std::string>{}; });
    }
    void TearDown() override {
        test::ZetOpzoeker(nullptr);
        StoreTest::TearDown();
    }
    store::Ticket ticket(std::string onderwerp, std::string beschrijving) {
        store::NieuwTicket n{.Soort = "storing",
                             .Onderwerp = std::move(onderwerp),
                             .Beschrijving = std::move(beschrijving),
                             .MelderNaam = "Piet Klant",
                             .MelderEmail = "piet@klant.nl"};
        auto t = store::Maak(*store_, n);
        EXPECT_TRUE(t.has_value()) << t.error().tekst();
        return t.value_or(store::Ticket{});
    }
};

TEST_F(PromptTest, NoSourcesGolden) {
    ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", ""));
    const store::Ticket t = ticket("Scherm flikkert", "Sinds vanochtend.");
    const PromptTekst p = BouwPrompt(*store_, true, t, LeesConfig(*store_));
    EXPECT_THAT(p.bronnen, IsEmpty());
    golden("prompt_zonder_bronnen.txt", beide(p));
}

TEST_F(PromptTest, SourcesRepliesAndAnonymisingGolden) {
    ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", "Gemeente Oost"));
    ASSERT_TRUE(store_->ZetInstelling("ai_tickets", "1"));
    sql("INSERT INTO sources (id, type, pad_of_url) VALUES (1, 'map', '/data/handleidingen/printer.txt')");
    sql("INSERT INTO chunks (source_id, tekst) VALUES (1, 'Printer op de 2e verdieping: herstart via het menu.')");
    ASSERT_TRUE(store::BewaarKennis(*store_, 0, "Printer storing", "Zet hem uit en aan.", 0, true));
    ASSERT_TRUE(store::BewaarKennis(*store_, 0, "Printer geheim concept", "Nog niet klaar.", 0, false));
    store::Ticket oud = ticket("Printer doet raar", "Opgelost door herstart.");
    ASSERT_TRUE(store::Wijzig(*store_, oud.ID, 0, store::Wijziging{.Status = "opgelost"}));
    ASSERT_TRUE(IndexeerTicket(*store_, store::HaalID(*store_, oud.ID).value()));

    const store::Ticket t =
        ticket("Printer op de 2e verdieping doet het niet", "Mail mij op piet@klant.nl, Piet Klant");
    ASSERT_TRUE(store::VoegComment(*store_, t.ID, 0, "Agent Anja", "Staat hij aan? Groet, Agent Anja", false));
    ASSERT_TRUE(store::VoegComment(*store_, t.ID, 0, "Kees Intern", "Niet doorvertellen", true));

    // External: the ticket's own texts lose the names of caller and every author.
    ASSERT_TRUE(store_->ZetInstelling("ai_provider", "openai"));
    const PromptTekst extern_ = BouwPrompt(*store_, true, t, LeesConfig(*store_));
    EXPECT_THAT(extern_.gebruiker, Not(HasSubstr("doorvertellen")));
    golden("prompt_extern.txt", beide(extern_));

    // The own-computer prompt is never anonymised; without solved tickets it has no such source.
    ASSERT_TRUE(store_->ZetInstelling("ai_tickets", "0"));
    const PromptTekst lokaal = BouwPromptLokaal(*store_, true, t);
    EXPECT_THAT(lokaal.gebruiker, HasSubstr("piet@klant.nl, Piet Klant"));
    std::vector<std::string> herkomst;
    for (const Bron& b : lokaal.bronnen) herkomst.push_back(b.Herkomst);
    EXPECT_THAT(herkomst, ElementsAre("/data/handleidingen/printer.txt", "kennis: Printer storing"));
}

}  // namespace
}  // namespace orvanta::ai
