#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "store/adres.h"
#include "store/adressen.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

constexpr std::string_view bekendGeheim = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class VolgTest : public test::GegevensTest {};

TEST_F(VolgTest, SleutelIsHmacOverHetGenormaliseerdeNummer) {
    ASSERT_TRUE(store_->ZetGeheim("volg_geheim", bekendGeheim));
    // Known answers: HMAC-SHA256 keyed with the 64 hex characters themselves, first 16 bytes,
    // URL-safe base64 without padding.
    EXPECT_EQ(store::VolgSleutel(*store_, "T-2026-000001").value(), "1Fq1ZoHAeUTOEuW-6OFF_w");
    EXPECT_EQ(store::VolgSleutel(*store_, "  t-2026-000001 \n").value(), "1Fq1ZoHAeUTOEuW-6OFF_w");
    EXPECT_EQ(store::VolgSleutel(*store_, "één 7").value(), "aKwY--ut8dV2yFSwlY4NiA");
    // The secret is stored sealed, never as the plain hex.
    EXPECT_NE(tekst("SELECT value FROM settings WHERE key = 'volg_geheim'"), bekendGeheim);
}

TEST_F(VolgTest, GeheimEenmaalGemaaktOnderGelijktijdigheid) {
    constexpr int taken = 8;
    std::vector<std::string> sleutels(taken);
    std::vector<std::thread> draden;
    for (int i = 0; i < taken; ++i)
        draden.emplace_back([&, i] { sleutels[i] = store::VolgSleutel(*store_, "T-2026-000042").value_or(""); });
    for (auto& d : draden) d.join();
    ASSERT_EQ(sleutels[0].size(), 22u);
    EXPECT_EQ(sleutels[0].find_first_of("=+/"), std::string::npos);
    for (const auto& s : sleutels) EXPECT_EQ(s, sleutels[0]);
    const std::string geheim = store_->Geheim("volg_geheim");
    EXPECT_EQ(geheim.size(), 64u);
    EXPECT_EQ(geheim.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(store::VolgSleutel(*store_, "T-2026-000042").value(), sleutels[0]);
}

TEST_F(VolgTest, FoutAlsHetGeheimNietBewaardKanWorden) {
    ASSERT_TRUE(store_->ZetInstelling("melder_volglink", "1"));
    ASSERT_TRUE(store_->ZetInstelling("publieke_url", "https://desk.voorbeeld.nl"));
    // A sealed value is stored and then the key file goes: nothing can be sealed any more.
    ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", "wachtwoord"));
    ASSERT_TRUE(std::filesystem::remove(map_.pad() / "secret.key"));

    EXPECT_FALSE(store::VolgSleutel(*store_, "T-1"));
    EXPECT_FALSE(store::VolgPad(*store_, "T-1"));
    EXPECT_FALSE(store::VolgLink(*store_, "T-1"));
    EXPECT_EQ(tekst("SELECT count(*) FROM settings WHERE key = 'volg_geheim' AND value <> ''"), "0");
}

TEST_F(VolgTest, PadEnLink) {
    ASSERT_TRUE(store_->ZetGeheim("volg_geheim", bekendGeheim));
    // The key is made (and the secret with it) even while the page is off; the path is not given.
    EXPECT_EQ(store::VolgPad(*store_, "T-2026-000001").value(), "");
    ASSERT_TRUE(store_->ZetInstelling("melder_volglink", "1"));

    // Without any base address the path still comes, the link does not.
    EXPECT_EQ(store::VolgPad(*store_, "T-2026-000001").value(), "/volg/T-2026-000001/1Fq1ZoHAeUTOEuW-6OFF_w");
    EXPECT_EQ(store::VolgLink(*store_, "T-2026-000001").value(), "");

    // The path carries the number as passed, escaped as one segment; the key uses it normalised.
    const std::string sleutel = store::VolgSleutel(*store_, "A B/C;é,?$&+:=@~").value();
    EXPECT_EQ(store::VolgPad(*store_, "A B/C;é,?$&+:=@~").value(), "/volg/A%20B%2FC%3B%C3%A9%2C%3F$&+:=@~/" + sleutel);
    EXPECT_EQ(store::VolgPad(*store_, "t-2026-000001").value(), "/volg/t-2026-000001/1Fq1ZoHAeUTOEuW-6OFF_w");

    store_->ZetAdresBron([](Store::AdresVoor voor) {
        return std::string(voor == Store::AdresVoor::melder ? "http://10.0.0.5:8484//" : "https://10.0.0.5:8443");
    });
    // The follow link asks for the caller's address, the desk's own links for the desk's.
    EXPECT_EQ(store::VolgLink(*store_, "T-2026-000001").value(),
              "http://10.0.0.5:8484/volg/T-2026-000001/1Fq1ZoHAeUTOEuW-6OFF_w");
    EXPECT_EQ(store::EigenAdres(*store_), "https://10.0.0.5:8443");
}

TEST_F(VolgTest, EigenAdres) {
    EXPECT_EQ(store::EigenAdres(*store_), "");
    store_->ZetAdresBron([](Store::AdresVoor) { return std::string("http://192.168.1.4:8484/"); });
    ASSERT_TRUE(test::ZetRuw(*store_, "publieke_url", "   "));
    EXPECT_EQ(store::EigenAdres(*store_), "http://192.168.1.4:8484");
    // The source belongs to its store: another desk's store in the same process has none.
    test::TijdelijkeMap andereMap;
    auto ander = Store::Open((andereMap.pad() / kDatabaseBestand).string());
    ASSERT_TRUE(ander.has_value()) << ander.error().tekst();
    EXPECT_EQ(store::EigenAdres(**ander), "");
    ASSERT_TRUE(test::ZetRuw(*store_, "publieke_url", " https://desk.voorbeeld.nl/// "));
    EXPECT_EQ(store::EigenAdres(*store_), "https://desk.voorbeeld.nl");
}

TEST(DienstAdres, Regels) {
    struct Geval {
        const char* naam;
        DienstAdresGegevens g;
        std::string ip;
        std::string verwacht;
    };
    const Geval gevallen[] = {
        {"le op 443", {"letsencrypt", "desk.nl", 443, 8443, 8484}, "10.0.0.5", "https://desk.nl"},
        {"le draait op eigen poort", {"letsencrypt", "desk.nl", 8443, 0, 8484}, "", "https://desk.nl:8443"},
        {"le draait niet: instelling", {"letsencrypt", "desk.nl", 0, 9443, 8484}, "", "https://desk.nl:9443"},
        {"le draait niet: standaard", {"letsencrypt", "desk.nl", 0, 0, 8484}, "", "https://desk.nl"},
        {"le zonder naam", {"letsencrypt", "", 0, 0, 8484}, "10.0.0.5", "http://10.0.0.5:8484"},
        {"https op 443", {"eigen", "", 443, 0, 8484}, "10.0.0.5", "https://10.0.0.5"},
        {"https ander poort", {"eigen", "", 8443, 0, 8484}, "10.0.0.5", "https://10.0.0.5:8443"},
        {"https met naam van het certificaat",
         {"upload", "", 8443, 0, 8484, "desk.example.org"},
         "10.0.0.5",
         "https://desk.example.org:8443"},
        {"naam alleen terwijl https draait",
         {"upload", "", 0, 0, 8484, "desk.example.org"},
         "10.0.0.5",
         "http://10.0.0.5:8484"},
        {"http 80", {"", "", 0, 0, 80}, "10.0.0.5", "http://10.0.0.5"},
        {"http onbekend", {"", "", 0, 0, 0}, "10.0.0.5", "http://10.0.0.5"},
        {"http 443 blijft staan", {"", "", 0, 0, 443}, "10.0.0.5", "http://10.0.0.5:443"},
        {"ipv6 tussen haken", {"", "", 0, 0, 8484}, "2001:db8::5", "http://[2001:db8::5]:8484"},
        {"geen adres", {"", "", 0, 0, 8484}, "", ""},
        // A caller's link: a phone without the desk's own root refuses its HTTPS, so under the
        // own authority the plain address that keeps serving the follow page.
        {"melder onder eigen ca", {"eigen", "", 8443, 0, 8484, "desk.local", true}, "10.0.0.5", "http://10.0.0.5:8484"},
        {"melder onder eigen ca op 443", {"eigen", "", 443, 0, 80, "", true}, "10.0.0.5", "http://10.0.0.5"},
        {"melder onder geuploade",
         {"upload", "", 8443, 0, 8484, "desk.example.org", true},
         "10.0.0.5",
         "https://desk.example.org:8443"},
        {"melder onder le", {"letsencrypt", "desk.nl", 443, 0, 8484, "", true}, "10.0.0.5", "https://desk.nl"},
    };
    for (const Geval& g : gevallen) {
        EXPECT_EQ(DienstAdres(g.g, [&] { return g.ip; }), g.verwacht) << g.naam;
    }
}

TEST(DienstAdres, KeuzeVanHetLokaleIP) {
    struct Geval {
        const char* probe;
        std::vector<std::string> interfaces;
        const char* verwacht;
    };
    const Geval gevallen[] = {
        {"192.168.1.4", {"10.0.0.9"}, "192.168.1.4"},
        {"2001:db8::4", {"10.0.0.9"}, "2001:db8::4"},
        {"127.0.0.1", {"127.0.0.1", "::1", "169.254.3.3", "fe80::1", "2001:db8::1", "10.0.0.9"}, "10.0.0.9"},
        {"0.0.0.0", {"::ffff:172.16.0.2"}, "172.16.0.2"},
        {"", {"::ffff:169.254.1.1", "::ffff:127.0.0.2"}, ""},
        {"::", {}, ""},
    };
    for (const Geval& g : gevallen) EXPECT_EQ(KiesLokaalIP(g.probe, g.interfaces), g.verwacht) << g.probe;
}

}  // namespace
}  // namespace orvanta::store
