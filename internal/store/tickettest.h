// A fixture for the store's ticket tests: tickets made through Maak, settings
// set in one call, and a ticket's columns changed straight in the database.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/testgegevens.h"
#include "store/tickets.h"

namespace orvanta::store::test {

inline NieuwTicket nieuwTicket(std::string onderwerp, int64_t prioriteit = 0, std::string kanaal = "",
                               int64_t team = 0) {
    NieuwTicket n;
    n.Onderwerp = std::move(onderwerp);
    n.Prioriteit = prioriteit;
    n.Kanaal = std::move(kanaal);
    n.TeamID = team;
    return n;
}

class TicketTest : public GegevensTest {
  protected:
    Ticket maak(const std::string& onderwerp = "Printer stuk", int64_t prioriteit = 0) {
        auto t = store::Maak(*store_, nieuwTicket(onderwerp, prioriteit));
        EXPECT_TRUE(t.has_value()) << t.error().tekst();
        return t.value_or(Ticket{});
    }
    void zet(const std::string& sleutel, const std::string& waarde) {
        ASSERT_TRUE(test::ZetRuw(*store_, sleutel, waarde));
    }
    // Sets columns of one ticket: zetKolom(id, "status = 'wacht', prioriteit = 1").
    void zetKolom(int64_t id, const std::string& toewijzing) {
        sql("UPDATE tickets SET " + toewijzing + " WHERE id = " + std::to_string(id));
    }
    Ticket lees(int64_t id) { return store::HaalID(*store_, id).value_or(Ticket{}); }
    // The ticket's history lines in the order they were written (their times may tie).
    std::vector<std::string> regels(int64_t id) {
        return store_->Schrijf([&](sqlite::Database& db) {
            std::vector<std::string> lijst;
            auto st = db.query("SELECT coalesce(tekst, '') FROM events WHERE ticket_id = ? ORDER BY id", id);
            if (st) (void)st->each([&](const sqlite::Statement& r) { lijst.push_back(r.columnText(0)); });
            return lijst;
        });
    }
    std::string laatsteRegel(int64_t id) {
        auto r = regels(id);
        return r.empty() ? std::string() : r.back();
    }
};

}  // namespace orvanta::store::test
