/*
 * Checks the sealed form and the key file separately. The Verzegelen tests work in memory with a
 * fixed key: they round-trip texts, then damage a good sealed text in one place at a time and
 * expect empty text back. The Map tests give Laad real files in a temporary folder and cover
 * creation, a race between threads, and damaged or unreadable keys.
 */
#include "secret/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "crypto/crypto.h"

namespace orvanta::secret {
namespace {

namespace fs = std::filesystem;

// Gives each test its own new folder and removes it with its contents afterwards, so no key file
// carries over from one test to another.
class Map : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string sjabloon = (fs::temp_directory_path() / "secret-test-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so map_ can take the name only after this
        // call.
        ASSERT_NE(::mkdtemp(sjabloon.data()), nullptr);
        map_ = sjabloon;
    }
    void TearDown() override { fs::remove_all(map_); }
    void schrijf(const fs::path& pad, std::string_view inhoud) { std::ofstream(pad, std::ios::binary) << inhoud; }
    fs::path map_;
};

const std::string sleutel(32, 'k');

TEST(Verzegelen, RondgangEnVorm) {
    // The lengths below count bytes, not letters, which the accented text and the euro sign put to
    // the test.
    for (const std::string& tekst :
         std::vector<std::string>{"", "a", "wachtwoord", "héél geheim €", std::string(100, 'x')}) {
        const std::string verzegeld = Versleutel(sleutel, tekst).value();
        EXPECT_TRUE(verzegeld.starts_with("v1.")) << verzegeld;
        // Adding 2 before dividing rounds up: "wachtwoord" has 10 bytes, so 42 / 3 = 14 and 57 in
        // all; the empty text gives 2 / 3 = 0 and stays at 43.
        EXPECT_EQ(verzegeld.size(), 43 + (4 * tekst.size() + 2) / 3) << tekst;
        EXPECT_TRUE(HeeftVerzegeldeVorm(verzegeld));
        EXPECT_EQ(Ontsleutel(sleutel, verzegeld), tekst);
        EXPECT_EQ(verzegeld.find('='), std::string::npos);
    }
    EXPECT_TRUE(Versleutel(sleutel, "").value().ends_with("."));
    // Fresh nonces: the same text seals differently each time.
    EXPECT_NE(Versleutel(sleutel, "zelfde").value(), Versleutel(sleutel, "zelfde").value());
}

TEST(Verzegelen, OntsleutelWeigertAllesWatNietKlopt) {
    const std::string goed = Versleutel(sleutel, "wachtwoord123").value();
    // The search starts at 3 to skip the dot of the prefix itself.
    const size_t p1 = goed.find('.', 3), p2 = goed.find('.', p1 + 1);
    std::string ander = goed;
    // The first character is changed because all its bits count. These 13 bytes take 18
    // characters, or 108 bits for 104, so the last character has bits that carry no data.
    ander[p2 + 1] = ander[p2 + 1] == 'A' ? 'B' : 'A';  // one character of the ciphertext changed
    const std::string nonce = goed.substr(3, p1 - 3), tag = goed.substr(p1 + 1, p2 - p1 - 1),
                      data = goed.substr(p2 + 1);

    struct Geval {
        std::string tekst;
        std::string verwacht;
    } gevallen[] = {
        {"gewoon wachtwoord", "gewoon wachtwoord"},  // plain older value
        {"v1", "v1"},
        {"V1.abc.def.ghi", "V1.abc.def.ghi"},  // prefix is case-sensitive
        {ander, ""},
        {"v1." + nonce + "." + tag, ""},                             // three parts
        {"v1." + nonce + "." + tag + "." + data + ".x", ""},         // five parts
        {"v1." + nonce + "==." + tag + "." + data, ""},              // padding refused
        {"v1." + nonce.substr(0, 15) + "." + tag + "." + data, ""},  // nonce too short
        {"v1." + nonce + "." + tag.substr(0, 20) + "." + data, ""},  // tag too short
        {"v1.wachtwoord", ""},
    };
    for (const Geval& g : gevallen) EXPECT_EQ(Ontsleutel(sleutel, g.tekst), g.verwacht) << g.tekst;
    EXPECT_EQ(Ontsleutel(std::string(32, 'x'), goed), "");  // wrong key
    // A key of the wrong length gives the same empty text as a wrong key, not an error of its own.
    EXPECT_EQ(Ontsleutel(std::string(31, 'k'), goed), "");  // key of the wrong length

    // Base64 of the other alphabet is refused as well.
    std::string verzegeld;
    // The two alphabets differ only in "-_" against "+/". Sealing repeats until one of these
    // occurs, as otherwise the swap below would change nothing and the text would still open.
    do {
        verzegeld = Versleutel(sleutel, std::string(30, 'x')).value();
    } while (verzegeld.find_first_of("-_") == std::string::npos);
    for (char& c : verzegeld) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    EXPECT_EQ(Ontsleutel(sleutel, verzegeld), "");
    EXPECT_FALSE(HeeftVerzegeldeVorm(verzegeld));

    EXPECT_FALSE(HeeftVerzegeldeVorm("v1.wachtwoord"));
    // Three parts are not enough: a single character holds 6 bits, too few for even one byte.
    EXPECT_FALSE(HeeftVerzegeldeVorm("v1.a.b.c"));
    EXPECT_FALSE(HeeftVerzegeldeVorm("gewoon"));
}

TEST_F(Map, LaadMaaktSleutelEenmaal) {
    const fs::path pad = map_ / "sub" / "secret.key";
    // Asked first with nee, while neither the file nor its folder exists, to show that this way of
    // loading creates nothing.
    EXPECT_TRUE(Laad(pad, Aanmaken::nee).error().is(FoutSoort::nietGevonden));
    EXPECT_FALSE(fs::exists(pad));

    const std::string eerste = Laad(pad).value();
    EXPECT_EQ(eerste.size(), 32u);
    EXPECT_EQ(fs::file_size(pad), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(pad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Laad(pad).value(), eerste);  // read again, never rewritten
    // Once the file is there, nee and ja give the same key.
    EXPECT_EQ(Laad(pad, Aanmaken::nee).value(), eerste);
    // No temporary files stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(pad.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Map, GelijktijdigAanmakenGeeftEenSleutel) {
    const fs::path pad = map_ / "secret.key";
    std::vector<std::string> sleutels(8);
    std::vector<std::thread> taken;
    for (size_t i = 0; i < sleutels.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it. Each thread writes only
        // its own element and the vector keeps its size, so no lock is needed.
        taken.emplace_back([&, i] {
            auto k = Laad(pad);
            // A failure is stored as text, so the comparison below shows the message instead of a
            // bare mismatch.
            sleutels[i] = k ? *k : "fout: " + k.error().tekst();
        });
    }
    for (auto& t : taken) t.join();
    for (const auto& k : sleutels) EXPECT_EQ(k, sleutels[0]);
    // Equality alone would also hold if all threads had failed with the same message; the length
    // shows that it is a key.
    EXPECT_EQ(sleutels[0].size(), 32u);
}

TEST_F(Map, BeschadigdeSleutel) {
    const fs::path pad = map_ / "secret.key";
    // An empty file counts as damaged, not as missing, and 31 and 33 lie just either side of the
    // right length.
    for (size_t lengte : {0, 31, 33}) {
        schrijf(pad, std::string(lengte, 'x'));
        auto k = Laad(pad);
        ASSERT_FALSE(k.has_value());
        EXPECT_EQ(k.error().tekst(), "de sleutel in " + pad.string() + " is beschadigd");
        EXPECT_EQ(fs::file_size(pad), lengte);  // a damaged key is never replaced
    }
    fs::remove(pad);
    // On Linux a folder can be opened for reading but read() on it fails, so this reaches the read
    // error rather than the open error.
    fs::create_directory(pad);  // unreadable as a file
    auto k = Laad(pad);
    ASSERT_FALSE(k.has_value());
    EXPECT_TRUE(k.error().tekst().starts_with("de sleutel in " + pad.string() + " is niet te lezen: "))
        << k.error().tekst();
}

}  // namespace
}  // namespace orvanta::secret
