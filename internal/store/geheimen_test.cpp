/*
 * Checks how the store seals secrets with the key file beside its data, in settings and in table
 * columns. Values are written through ZetGeheim, Verzegel or plain SQL, then compared in two
 * forms: the raw stored text, and what Geheim or Ontzegel makes of it. The later tests damage,
 * remove or put back the key file between calls, to show that a key problem never overwrites a
 * stored value or the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "secret/secret.h"
#include "store/store.h"
#include "store/testhulp.h"

namespace orvanta::store {
namespace {

namespace fs = std::filesystem;

// Gives the tests the stored text as it is, beside the opened value that Geheim returns.
class Geheimen : public test::StoreTest {
  protected:
    fs::path sleutelPad() const { return map_.pad() / "secret.key"; }
    std::string kolom(const std::string& sql) {
        return store_->Schrijf([&](sqlite::Database& db) { return db.queryText(sql); }).value();
    }
    // Reads the setting without opening it, so a sealed value shows its "v1." form.
    std::string ruw(const char* sleutel) { return store_->AlleInstellingen()[sleutel]; }
};

TEST_F(Geheimen, ZetGeheimMaaktSleutelEnVerzegelt) {
    // Opening a store makes no key; the first secret that is not empty does, as nothing sealed is
    // stored yet.
    ASSERT_FALSE(fs::exists(sleutelPad()));
    ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", "Zomer2026!"));
    EXPECT_EQ(fs::file_size(sleutelPad()), 32u);
    EXPECT_TRUE(ruw("smtp_geheim").starts_with("v1."));
    EXPECT_EQ(store_->Geheim("smtp_geheim"), "Zomer2026!");

    // A plain value of an older version reads as it is.
    ASSERT_TRUE(store_->ZetInstelling("graph_geheim", "oud-en-plat"));
    EXPECT_EQ(store_->Geheim("graph_geheim"), "oud-en-plat");
    // An unknown setting reads as empty, the same as an empty secret.
    EXPECT_EQ(store_->Geheim("bestaat_niet"), "");

    // Verzegel stores nothing itself: it returns the sealed text for a column, and Ontzegel opens
    // it again.
    const std::string verzegeld = store_->Verzegel("kolomgeheim");
    EXPECT_TRUE(secret::HeeftVerzegeldeVorm(verzegeld));
    EXPECT_EQ(store_->Ontzegel(verzegeld), "kolomgeheim");
    EXPECT_EQ(store_->Verzegel(""), "");
    EXPECT_EQ(store_->Ontzegel(""), "");
    EXPECT_EQ(store_->Ontzegel("plat"), "plat");

    EXPECT_EQ(store_->GeheimeSleutels().size(), 21u);
    // The order is fixed too, as the start-up pass walks the settings in it.
    EXPECT_EQ(store_->GeheimeSleutels().front(), "ms_refresh");
    EXPECT_EQ(store_->GeheimeSleutels().back(), "volg_geheim");
}

// Emptying a secret is handled before the key is looked up, so it needs no key and creates none.
TEST_F(Geheimen, LeegGeheimRaaktDeSleutelNiet) {
    ASSERT_TRUE(store_->ZetInstelling("smtp_geheim", "plat"));
    ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", ""));
    EXPECT_EQ(ruw("smtp_geheim"), "");
    EXPECT_FALSE(fs::exists(sleutelPad()));
}

TEST_F(Geheimen, VersleutelGeheimenBijStart) {
    // Rows 1 to 3 hold plain text; "V1." with a capital is not the sealed prefix. Rows 4 and 5,
    // empty and NULL, have nothing to seal. The user's value has the prefix but not the full
    // sealed form, so it counts as plain.
    sql(R"(
        INSERT INTO mail_accounts (id, adres, geheim) VALUES (1, 'a@example.org', 'imap-wachtwoord'),
            (2, 'b@example.org', 'tweede'), (3, 'c@example.org', 'V1.hoofdletter'), (4, 'd@example.org', ''),
            (5, 'e@example.org', NULL);
        INSERT INTO users (id, naam, email, totp_geheim) VALUES (1, 'Ans', 'ans@example.org', 'v1.JBSWY3DPEHPK3PXP');
    )");
    ASSERT_TRUE(store_->ZetInstelling("smtp_geheim", "smtp-wachtwoord"));
    ASSERT_TRUE(store_->ZetInstelling("ai_sleutel", "v1.begint-als-verzegeld"));  // plain, despite the prefix
    ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", "niet geheim"));

    // Six are sealed: three mail accounts, one user and two settings. The second run finds them in
    // sealed form and changes nothing, so the pass can run at each start.
    EXPECT_EQ(store_->VersleutelGeheimen(), 6);
    EXPECT_EQ(store_->VersleutelGeheimen(), 0);

    EXPECT_EQ(store_->Geheim("smtp_geheim"), "smtp-wachtwoord");
    EXPECT_EQ(store_->Geheim("ai_sleutel"), "v1.begint-als-verzegeld");
    EXPECT_EQ(ruw("organisatie_naam"), "niet geheim");
    struct Geval {
        const char* sql;
        const char* open;
    } gevallen[] = {
        {"SELECT geheim FROM mail_accounts WHERE id = 1", "imap-wachtwoord"},
        {"SELECT geheim FROM mail_accounts WHERE id = 2", "tweede"},
        {"SELECT geheim FROM mail_accounts WHERE id = 3", "V1.hoofdletter"},
        {"SELECT totp_geheim FROM users WHERE id = 1", "v1.JBSWY3DPEHPK3PXP"},
    };
    for (const Geval& g : gevallen) {
        const std::string opgeslagen = kolom(g.sql);
        EXPECT_TRUE(secret::HeeftVerzegeldeVorm(opgeslagen)) << g.sql;
        EXPECT_EQ(store_->Ontzegel(opgeslagen), g.open) << g.sql;
    }
    // The coalesce keeps the two apart: an empty value stays empty and a NULL stays NULL.
    EXPECT_EQ(kolom("SELECT coalesce(geheim, 'NULL') FROM mail_accounts WHERE id = 4"), "");
    EXPECT_EQ(kolom("SELECT coalesce(geheim, 'NULL') FROM mail_accounts WHERE id = 5"), "NULL");
}

TEST_F(Geheimen, BeschadigdeSleutel) {
    ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", "geheim"));
    ASSERT_TRUE(store_->ZetInstelling("graph_geheim", "plat"));
    const std::string verzegeld = ruw("smtp_geheim");
    // One byte too short and one too long for the 32-byte key. Such a file is present but
    // unusable, which is a different case from a missing one: no new key is tried.
    for (size_t lengte : {31, 33}) {
        std::ofstream(sleutelPad(), std::ios::binary | std::ios::trunc) << std::string(lengte, 'x');
        // A sealed text is never handed out as if it were the secret; plain values still work.
        EXPECT_EQ(store_->Geheim("smtp_geheim"), "");
        EXPECT_EQ(store_->Geheim("graph_geheim"), "plat");
        EXPECT_EQ(store_->Ontzegel(verzegeld), "");
        // Saving fails before anything is written, so the old sealed value survives and opens
        // again once the right key is back.
        EXPECT_FALSE(store_->ZetGeheim("smtp_geheim", "nieuw").has_value());
        EXPECT_EQ(ruw("smtp_geheim"), verzegeld);
        EXPECT_EQ(store_->Verzegel("x"), "");
        // Without a key the pass stops at once and leaves plain values plain.
        EXPECT_EQ(store_->VersleutelGeheimen(), 0);
        EXPECT_EQ(ruw("graph_geheim"), "plat");
        EXPECT_EQ(fs::file_size(sleutelPad()), lengte);  // never replaced
    }
}

TEST_F(Geheimen, OntbrekendeSleutelNaastVerzegeldeWaarden) {
    ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", "geheim"));
    const std::string verzegeld = ruw("smtp_geheim");
    // The key is now missing while one sealed value remains; geheimSleutel counts such values
    // before it would make a new key.
    fs::remove(sleutelPad());

    // No new key while values sealed under the lost one are stored.
    EXPECT_EQ(store_->Geheim("smtp_geheim"), "");
    EXPECT_FALSE(store_->ZetGeheim("graph_geheim", "nieuw").has_value());
    EXPECT_EQ(store_->Verzegel("x"), "");
    EXPECT_FALSE(fs::exists(sleutelPad()));
    EXPECT_EQ(ruw("smtp_geheim"), verzegeld);

    // Once the sealed values are emptied, a new key is made.
    ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", ""));
    // The count of sealed values is now zero, so this call may create the key it needs.
    ASSERT_TRUE(store_->ZetGeheim("graph_geheim", "nieuw"));
    EXPECT_TRUE(fs::exists(sleutelPad()));
    EXPECT_EQ(store_->Geheim("graph_geheim"), "nieuw");
}

// The key file is looked up again at each use, so putting it back is enough; the store does not
// have to be reopened.
TEST_F(Geheimen, SleutelTerugGezetOpentWeer) {
    ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", "geheim"));
    const fs::path bewaard = map_.pad() / "bewaard.key";
    fs::rename(sleutelPad(), bewaard);
    EXPECT_EQ(store_->Geheim("smtp_geheim"), "");
    fs::rename(bewaard, sleutelPad());
    EXPECT_EQ(store_->Geheim("smtp_geheim"), "geheim");
}

}  // namespace
}  // namespace orvanta::store
