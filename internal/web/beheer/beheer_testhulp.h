// The fixture of the staff and callers pages' tests: the whole desk with an
// administrator and a manager who holds the right to manage users, and form posts
// whose fields may repeat.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/teams.h"
#include "web/desk_testhulp.h"

namespace orvanta::web::test {

class BeheerTest : public DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        beheerder_ = sessie("Bea Beheer", "bea@example.nl", "beheerder", {}, &beheerderID_);
        ASSERT_TRUE(store::ZetRecht(*db_, "manager", "gebruikers.beheren", true));
        manager_ = sessie("Mo Manager", "mo@example.nl", "agent", {}, &managerID_);
        ASSERT_TRUE(store::ZetRollen(*db_, managerID_, {"manager"}));
    }
    http::ClientResponse formulier(std::string_view pad, std::vector<std::pair<std::string, std::string>> velden,
                                   const std::string& cookie) {
        http::Values v;
        for (auto& [k, w] : velden) v.Add(k, w);
        return post(pad, v, cookie);
    }
    void sql(const std::string& tekst) {
        auto r = db_->Schrijf([&](sqlite::Database& db) { return db.exec(tekst); });
        ASSERT_TRUE(r.has_value()) << tekst << ": " << r.error().tekst();
    }
    // A count from the database; -1 when the query fails.
    int64_t tel(const std::string& sql) {
        return db_->Schrijf([&](sqlite::Database& db) { return db.queryInt(sql).value_or(-1); });
    }
    // One text from the database; "<geen>" when the query finds nothing or fails.
    std::string tekst(const std::string& sql) {
        return db_->Schrijf([&](sqlite::Database& db) { return db.queryText(sql).value_or("<geen>"); });
    }

    std::string beheerder_, manager_;
    int64_t beheerderID_ = 0, managerID_ = 0;
};

}  // namespace orvanta::web::test
