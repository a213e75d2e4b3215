/*
 * Checks the pure half of the agent code, which takes text and returns values without starting a
 * program. Tables of input and expected result cover mesh addresses, the status document, host
 * names and package versions. The release tests read one JSON feed answer, pick the package and
 * checksum file from it, and then shrink the same release to reach each failure. Error texts are
 * compared literally, so a change of wording in the implementation shows up here too.
 */
#include "remote/agent.h"

#include <gtest/gtest.h>

namespace orvanta::remote {
namespace {

TEST(MeshAdres, AcceptsOnlyTheMeshRanges) {
    struct Geval {
        const char* tekst;
        const char* verwacht;  // empty: no mesh address
    };
    // Blanks and the prefix length drop away, a mapped IPv4 address comes back in plain dotted
    // form, and IPv6 comes back in its shortest lower-case form: "FD7A:115C:A1E0:0::1/48" gives
    // "fd7a:115c:a1e0::1".
    const Geval gevallen[] = {
        {"100.91.4.7/16", "100.91.4.7"},
        {" 100.64.0.0 ", "100.64.0.0"},
        {"100.127.255.255", "100.127.255.255"},
        {"100.63.255.255", ""},
        {"100.128.0.1", ""},
        {"192.168.1.10/24", ""},
        {"::ffff:100.70.1.2", "100.70.1.2"},
        {"::ffff:192.168.1.1", ""},
        {"fd7a:115c:a1e0::1", "fd7a:115c:a1e0::1"},
        {"FD7A:115C:A1E0:0::1/48", "fd7a:115c:a1e0::1"},
        {"fe80::1", ""},
        {"2001:db8::1", ""},
        {"/16", ""},
        {"", ""},
        {"geen adres", ""},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.tekst);
        // A missing result and an empty string compare equal here, which is why an empty
        // expectation means no address.
        EXPECT_EQ(MeshAdres(g.tekst).value_or(""), g.verwacht);
    }
}

TEST(ParseStatus, ReadsAddressNameAndManagementError) {
    struct Geval {
        const char* document;
        AgentStatus verwacht;
    };
    const Geval gevallen[] = {
        {R"({"netbirdIp":"100.91.4.7/16","fqdn":"desk.netbird.cloud"})", {"100.91.4.7", "desk.netbird.cloud", "", ""}},
        // A private address alone is no mesh address, and no error either.
        {R"({"netbirdIp":"192.168.1.10/24","hostname":"desk"})", {"", "desk", "", ""}},
        // The first accepted candidate wins, in the fixed order of the members.
        {R"({"netbirdIp":"10.0.0.1","netbird":{"ip":"100.70.0.2"},"interface":{"addresses":["100.70.0.3"]}})",
         {"100.70.0.2", "", "", ""}},
        {R"({"interface":{"addresses":["192.168.1.2/24","fd7a:115c:a1e0::9/64"]}})", {"fd7a:115c:a1e0::9", "", "", ""}},
        // Deep in a list of peers; members are searched in key order.
        {R"({"peers":{"details":[{"name":"a","ip":"10.1.1.1"},{"ip":"100.80.2.3/16"}]},"zz":"100.99.0.1"})",
         {"100.80.2.3", "", "", ""}},
        // An error only from an object with a non-empty "error".
        {R"({"managementState":{"error":""},"management":{"error":"connection refused"},"dnsName":"n"})",
         {"", "n", "", "connection refused"}},
        {R"({"managementState":"error","management":{"connected":false},"fqdn":"","hostname":"h"})", {"", "h", "", ""}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.document);
        auto s = ParseStatus(g.document);
        // The assertion ends the test on a failed parse, because the lines below dereference the
        // result.
        ASSERT_TRUE(s) << s.error().tekst();
        EXPECT_EQ(s->IP, g.verwacht.IP);
        EXPECT_EQ(s->FQDN, g.verwacht.FQDN);
        // The version needs a separate command, which LeesStatus runs; parsing alone must leave it
        // untouched.
        EXPECT_EQ(s->Versie, "");
        EXPECT_EQ(s->Fout, g.verwacht.Fout);
    }
}

// Text of blanks only has its own reason, "leeg". For broken JSON, and for valid JSON that is an
// array or a string, only the fixed start of the message is checked, as the rest may vary.
TEST(ParseStatus, RefusesEmptyAndNonObjectDocuments) {
    EXPECT_EQ(ParseStatus("  \n").error().tekst(), "netbird gaf geen leesbare status: leeg");
    for (const char* doc : {"{kapot", "[1,2]", "\"100.64.0.1\""}) {
        auto s = ParseStatus(doc);
        ASSERT_FALSE(s) << doc;
        EXPECT_TRUE(s.error().tekst().starts_with("netbird gaf geen leesbare status: ")) << s.error().tekst();
    }
}

TEST(SchoonHostnaam, MakesAShortLowerCaseName) {
    struct Geval {
        std::string tekst, verwacht;
    };
    // A run of other characters becomes one "-", and none stays at either end: in "  --Ünïcode &
    // Zo!! " the opening run vanishes, "ï" becomes one "-", and " & " another, giving "n-code-zo".
    // When nothing usable is left, the name is "orvanta".
    const Geval gevallen[] = {
        {"Facilitair Bedrijf (Noord)", "facilitair-bedrijf-noord"},
        {"  --Ünïcode & Zo!! ", "n-code-zo"},
        {"!!!", "orvanta"},
        {"", "orvanta"},
        // 60 characters whose 40th is a separator: cut, then no trailing "-".
        {std::string(39, 'a') + "-" + std::string(20, 'b'), std::string(39, 'a')},
        {std::string(60, 'x'), std::string(40, 'x')},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.tekst);
        EXPECT_EQ(SchoonHostnaam(g.tekst), g.verwacht);
    }
}

TEST(Release, ChoosesTheLinuxPackageAndTheChecksumFile) {
    // The near misses differ from the wanted package in one or two points: arm64 instead of amd64,
    // .rpm instead of .deb, and a Windows installer.
    auto release = LeesRelease(R"({"tag_name":"v0.1","assets":[
        {"name":"netbird_0.1_linux_amd64.deb","browser_download_url":"https://x/a.deb"},
        {"name":"netbird_0.1_linux_arm64.deb","browser_download_url":"https://x/b.deb"},
        {"name":"netbird_0.1_linux_amd64.rpm","browser_download_url":"https://x/c.rpm"},
        {"name":"netbird_0.1_windows_amd64.msi","browser_download_url":"https://x/d.msi"},
        {"name":"netbird_0.1_checksums.txt","browser_download_url":"https://x/sums"}],"body":"ignored"})");
    ASSERT_TRUE(release) << release.error().tekst();
    auto keuze = KiesPakket(*release);
    ASSERT_TRUE(keuze) << keuze.error().tekst();
    EXPECT_EQ(keuze->pakket.Name, "netbird_0.1_linux_amd64.deb");
    EXPECT_EQ(keuze->pakket.BrowserDownloadURL, "https://x/a.deb");
    EXPECT_EQ(keuze->checksums.BrowserDownloadURL, "https://x/sums");

    // The checksum file is the last asset, so this leaves the right package in place and only the
    // checksums missing.
    release->Assets.pop_back();
    EXPECT_EQ(KiesPakket(*release).error().tekst(), "release v0.1 heeft geen checksums.txt");
    // With both now gone, the message is about the package, which shows that its absence is
    // reported before that of the checksums.
    release->Assets.erase(release->Assets.begin());
    EXPECT_EQ(KiesPakket(*release).error().tekst(), "release v0.1 heeft geen Linux-pakket voor 64-bit");

    EXPECT_EQ(LeesRelease(R"({"tag_name":"","assets":[]})").error().tekst(), "NetBird gaf geen release terug");
}

TEST(Checksum, MatchesTheNameWithoutCaseAndOnlyTwoFieldLines) {
    // The lines before the match fail in turn: another name, three fields because of the loose
    // "*", a "*" stuck to the name, and an extra field. The fifth line matches despite its case
    // and "\r", and wins over the later "444".
    const std::string sums =
        "abc123 other.deb\n"
        "111 * netbird_0.1_linux_amd64.deb\n"
        "222 *netbird_0.1_linux_amd64.deb\n"
        "333 netbird_0.1_linux_amd64.deb extra\n"
        "ABCDEF  NetBird_0.1_Linux_AMD64.deb\r\n"
        "444 netbird_0.1_linux_amd64.deb\n";
    EXPECT_EQ(ZoekChecksum(sums, "netbird_0.1_linux_amd64.deb").value(), "ABCDEF");
    EXPECT_EQ(ZoekChecksum(sums, "ontbreekt.deb").error().tekst(), "geen checksum gevonden voor ontbreekt.deb");

    EXPECT_TRUE(ChecksumKlopt("abcdef", "ABCDEF"));
    EXPECT_FALSE(ChecksumKlopt("abcdef", "abcde0"));
    // Two empty hashes must not count as a match, or a missing checksum would pass as proof.
    EXPECT_FALSE(ChecksumKlopt("", ""));
}

// dpkg's order: numbers as numbers, "~" before the release, epochs and revisions.
TEST(VergelijkVersies, OrdersAsDpkgDoes) {
    struct Geval {
        const char *a, *b;
        int teken;
    } gevallen[] = {
        {"0.28.10", "0.28.9", 1},      {"0.28.1", "0.28.1", 0},  {"0.28.1~rc1", "0.28.1", -1}, {"1:0.1", "0.99", 1},
        {"0.28.1-2", "0.28.1-10", -1}, {"0.28.1a", "0.28.1", 1}, {"0.28.01", "0.28.1", 0},     {"0.28", "0.28.0", -1},
    };
    for (const auto& g : gevallen) {
        const int r = VergelijkVersies(g.a, g.b);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ((r > 0) - (r < 0), g.teken) << g.a << " vs " << g.b;
        // Swapping the arguments must flip the sign, which catches an order that treats its two
        // sides differently.
        EXPECT_EQ((VergelijkVersies(g.b, g.a) > 0) - (VergelijkVersies(g.b, g.a) < 0), -g.teken)
            << g.b << " vs " << g.a;
    }
}
}  // namespace
}  // namespace orvanta::remote
