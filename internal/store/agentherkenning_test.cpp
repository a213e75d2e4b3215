#include <gtest/gtest.h>

#include "store/importeren.h"

namespace orvanta::store {
namespace {

Gebruiker agent(int64_t id, std::string naam, std::string email, std::string voornaam = "") {
    return Gebruiker{.ID = id, .Naam = std::move(naam), .Email = std::move(email), .Voornaam = std::move(voornaam)};
}

TEST(AgentVoor, NamesAndAddressesOfAnotherDesk) {
    const std::vector<Gebruiker> desk = {agent(1, "Bram van Dorp", "b.vandorp@nieuw.nl", "Bram"),
                                         agent(2, "Carla de Wit", "carla@nieuw.nl"),
                                         agent(3, "K. Jansen", "kjansen@nieuw.nl", "Kees")};
    const std::vector<Gebruiker> tweeBrams = {agent(1, "Bram van Dorp", "bram1@nieuw.nl"),
                                              agent(2, "Bram van Dorp", "bram2@nieuw.nl")};
    const std::vector<Gebruiker> bramEnBert = {agent(1, "Bram van Dorp", "bvd@nieuw.nl"),
                                               agent(2, "Bram de Dijk", "bdijk@nieuw.nl")};
    const std::vector<Gebruiker> metVoorletter = {agent(1, "B. van Dorp", "bvd@nieuw.nl")};
    const std::vector<Gebruiker> deelPostbus = {agent(1, "Ann Post", "info@a.nl"), agent(2, "Bob Post", "info@b.nl")};
    struct Geval {
        const std::vector<Gebruiker>& agents;
        std::string tekst;
        int64_t verwacht;  // 0: nobody
    } gevallen[] = {
        {desk, "BRAM VAN DORP ", 1},           // exact, case and space ignored
        {desk, "b.vandorp@oud-domein.nl", 1},  // the mailbox part of another domain
        {desk, "b.vandorp", 1},                // a login name
        {desk, "Bram Dorp", 1},                // without particles
        {desk, "Bram van der Dorp", 1},        // with other particles
        {desk, "Van Dorp", 0},                 // a first word is never a particle
        {desk, "Bram D.", 1},                  // loose: d begins dorp
        {desk, "Bram", 1},                     // one word fits the first name
        {desk, "Kees Jansen", 3},              // the first name in place of the initial
        {desk, "K Jansen", 3},                 // the stored name itself
        {desk, "Karel Jansen", 0},             // the initial is not used beside a known first name
        {desk, "Jansen", 0},                   // one word never fits an initial
        {desk, "C. de Wit", 0},                // initials in the file do not find a full name
        {desk, "carla.de.wit@oud.nl", 0},      // a text with "@" is never tried as a name
        {desk, "", 0},
        {metVoorletter, "Bram van Dorp", 1},  // the stored initial fits the file's first name
        {tweeBrams, "bram van dorp", 1},      // exact: the first in list order
        {tweeBrams, "Bram Dorp", 0},          // several candidates choose none
        {bramEnBert, "Bram D.", 0},           // d begins both dorp and dijk
        {bramEnBert, "Bram", 0},
        {deelPostbus, "info@c.nl", 0},  // a shared mailbox part
        {deelPostbus, "info@b.nl", 2},
    };
    for (const auto& g : gevallen) {
        auto gevonden = agentOp(g.agents, g.tekst);
        EXPECT_EQ(gevonden ? gevonden->ID : 0, g.verwacht) << "'" << g.tekst << "'";
    }

    // The address goes first; a name is the fall-back.
    EXPECT_EQ(AgentVoor(desk, "Carla de Wit", "kjansen@oud.nl")->ID, 3);
    EXPECT_EQ(AgentVoor(desk, "Carla de Wit", "onbekend@oud.nl")->ID, 2);
    EXPECT_FALSE(AgentVoor(desk, "Niemand", ""));
}

}  // namespace
}  // namespace orvanta::store
