// A store with one active agent, "Jan" <jan@example.nl>, without a password,
// for the tests of the sign-in and profile rules.
#pragma once

#include "store/gebruikers.h"
#include "store/testhulp.h"

namespace orvanta::web::test {

class AgentTest : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto id = store::MaakGebruiker(*store_, "Jan", "jan@example.nl", "agent", "");
        ASSERT_TRUE(id) << id.error().tekst();
        auto g = store::HaalGebruiker(*store_, *id);
        ASSERT_TRUE(g) << g.error().tekst();
        g_ = *g;
    }
    store::Gebruiker g_;
};

}  // namespace orvanta::web::test
