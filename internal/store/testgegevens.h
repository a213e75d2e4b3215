// Small fixtures for the store's tests of users, teams and tickets: rows made
// straight in the database, and counts read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/gebruikers.h"
#include "store/testhulp.h"

namespace orvanta::store::test {

class GegevensTest : public StoreTest {
  protected:
    // A count (or any single integer) from the database; -1 on an error.
    int64_t tel(const std::string& tekst) {
        return store_->Schrijf([&](sqlite::Database& db) { return db.queryInt(tekst).value_or(-1); });
    }
    std::string tekst(const std::string& sqlTekst) {
        return store_->Schrijf([&](sqlite::Database& db) { return db.queryText(sqlTekst).value_or("<fout>"); });
    }
    // A user made through the store; fails the test when that fails.
    int64_t gebruiker(const std::string& naam, const std::string& email, const std::string& rol = "agent",
                      const std::string& wachtwoord = "") {
        auto id = store::MaakGebruiker(*store_, naam, email, rol, wachtwoord);
        EXPECT_TRUE(id.has_value()) << id.error().tekst();
        return id.value_or(0);
    }
    // A ticket row with the least it needs.
    int64_t ticket(const std::string& nummer, std::optional<int64_t> team = std::nullopt,
                   const std::string& melderEmail = "") {
        return store_->Schrijf([&](sqlite::Database& db) -> int64_t {
            auto r =
                db.run("INSERT INTO tickets (nummer, onderwerp, team_id, melder_email) VALUES (?, 'Printer', ?, ?)",
                       nummer, team, melderEmail);
            EXPECT_TRUE(r.has_value()) << r.error().tekst();
            return db.lastInsertId();
        });
    }
};

}  // namespace orvanta::store::test
