// Helpers for the store's tests: a fresh data folder per test and a store
// opened (and seeded) in it, with a clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/databasebestand.h"
#include "store/store.h"

namespace orvanta::store::test {

// A new empty folder under the system's temporary folder, removed afterwards.
class TijdelijkeMap {
  public:
    TijdelijkeMap() {
        std::string sjabloon = (std::filesystem::temp_directory_path() / "orvanta-store-XXXXXX").string();
        if (::mkdtemp(sjabloon.data()) != nullptr) pad_ = sjabloon;
    }
    ~TijdelijkeMap() {
        std::error_code ec;
        if (!pad_.empty()) std::filesystem::remove_all(pad_, ec);
    }
    TijdelijkeMap(const TijdelijkeMap&) = delete;
    TijdelijkeMap& operator=(const TijdelijkeMap&) = delete;

    const std::filesystem::path& pad() const { return pad_; }

  private:
    std::filesystem::path pad_;
};

// Writes a setting as the table holds it, past the catalogue's check: for tests of how
// the readers take what an older version or a hand edit left behind.
inline Leeg ZetRuw(Store& st, std::string_view sleutel, std::string_view waarde) {
    auto geschreven = st.Schrijf([&](sqlite::Database& db) {
        return db.run("INSERT INTO settings (key, value) VALUES (?, ?) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      sleutel, waarde);
    });
    st.VergeetInstellingen();
    return geschreven;
}

// A fixture with an opened and seeded store in its own data folder. The store's
// clock stands still at `nu` until the test moves it.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(map_.pad().empty());
        auto s = Store::Open((map_.pad() / store::kDatabaseBestand).string());
        ASSERT_TRUE(s.has_value()) << s.error().tekst();
        store_ = std::move(*s);
        store_->ZetKlok([this] { return nu; });
        auto seed = store_->Seed();
        ASSERT_TRUE(seed.has_value()) << seed.error().tekst();
    }
    void TearDown() override {
        if (store_) (void)store_->Close();
    }

    // Runs SQL on the write connection and fails the test on an error.
    void sql(std::string_view tekst) {
        auto r = store_->Schrijf([&](sqlite::Database& db) { return db.exec(tekst); });
        ASSERT_TRUE(r.has_value()) << tekst << ": " << r.error().tekst();
    }

    TijdelijkeMap map_;
    std::unique_ptr<Store> store_;
    Moment nu = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{9};
};

}  // namespace orvanta::store::test
