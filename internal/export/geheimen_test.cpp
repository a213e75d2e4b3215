/*
 * Tests the passphrase seal, the errors of damaged or foreign input, and the secrets file written
 * from a store. The seal cases work on texts in memory. The file case reads its result back with
 * leesGeheimen and also lets a Python script open it, so that the format is compared with a second
 * reader.
 */
#include "export/geheimen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "crypto/crypto.h"
#include "export/zip_testhulp.h"
#include "store/testhulp.h"
#include "testhulp/bestand.h"

namespace orvanta::export_ {
namespace {

TEST(WachtwoordZegel, OpentAlleenMetHetWachtwoordZoalsGetypt) {
    const auto a = verzegelMetWachtwoord("geheim", "zin met blanco ");
    const auto b = verzegelMetWachtwoord("geheim", "zin met blanco ");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // fresh salt and nonce
    EXPECT_EQ(ontsleutelMetWachtwoord(*a, "zin met blanco ").value(), "geheim");
    EXPECT_EQ(ontsleutelMetWachtwoord(*b + "\n", "zin met blanco ").value(), "geheim");
    EXPECT_FALSE(ontsleutelMetWachtwoord(*a, "zin met blanco"));

    std::string bytes = crypto::Base64Decode(*a).value();
    // Byte 30 lies past the 28 bytes of salt and nonce, within the six bytes of ciphertext (28 to
    // 33), so the tag has to catch the flipped bit.
    bytes[30] ^= 1;
    EXPECT_FALSE(ontsleutelMetWachtwoord(crypto::Base64Encode(bytes), "zin met blanco "));
}

TEST(WachtwoordZegel, TeKortOfZonderTag) {
    // One byte under the minimum of 16 + 12. Going through leesGeheimen shows the wrapped error
    // text as well.
    const auto kort = leesGeheimen(crypto::Base64Encode(std::string(27, 'x')), "w");
    ASSERT_FALSE(kort);
    EXPECT_EQ(kort.error().tekst(), "de geheimen konden niet worden ontsleuteld: het bestand is te kort");
    // Salt and nonce fit exactly, but no tag follows, so the refusal is of another kind than the
    // length error.
    const auto leeg = ontsleutelMetWachtwoord(crypto::Base64Encode(std::string(28, 'x')), "w");
    ASSERT_FALSE(leeg);
    EXPECT_TRUE(leeg.error().is(FoutSoort::geweigerd));
}

TEST(WachtwoordZegel, OnbekendFormaatWordtGeweigerd) {
    // Both texts are sealed correctly, so the refusal comes from the format check: once for
    // another mark, once for none.
    for (const char* json : {R"({"formaat":"brennick-geheimen-2","instellingen":{}})", R"({"instellingen":{}})"}) {
        const auto r = leesGeheimen(verzegelMetWachtwoord(json, "w").value(), "w");
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error().tekst(), "onbekend formaat voor de geheimen");
    }
}

class GeheimenBestand : public store::test::StoreTest {};

TEST_F(GeheimenBestand, AlleenGevuldeGeheimenGesorteerdEnPython3OpentHet) {
    const auto pad = map_.pad() / "geheimen.enc";
    ASSERT_TRUE(schrijfGeheimen(*store_, pad, "wachtwoord"));
    EXPECT_EQ(leesGeheimen(testhulp::leesBestand(pad), "wachtwoord").value().instellingen,
              (std::map<std::string, std::string>{}));

    // Stored out of alphabetical order, with a quote that JSON must escape and with one empty
    // value that must not appear.
    ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", "p\"w"));
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "back-up"));
    ASSERT_TRUE(store_->ZetGeheim("ai_sleutel", ""));
    ASSERT_TRUE(schrijfGeheimen(*store_, pad, "wachtwoord"));
    struct stat st {};
    ASSERT_EQ(::stat(pad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string tekst = testhulp::leesBestand(pad);
    EXPECT_EQ(tekst.find('\n'), std::string::npos);
    EXPECT_EQ(leesGeheimen(tekst, "wachtwoord").value().instellingen,
              (std::map<std::string, std::string>{{"backup_wachtwoord", "back-up"}, {"smtp_geheim", "p\"w"}}));

    const std::string script = std::string(ORVANTA_TEST_DATA) + "/testdata/open_geheimen.py";
    // The raw text shows the key order, which comparing maps cannot, and that "gebruikers" is left
    // out without sign-in data.
    EXPECT_EQ(
        test::draai("/usr/bin/python3 " + script + " " + pad.string() + " wachtwoord"),
        R"({"formaat":"brennick-geheimen-1","instellingen":{"backup_wachtwoord":"back-up","smtp_geheim":"p\"w"}})");
}

}  // namespace
}  // namespace orvanta::export_
