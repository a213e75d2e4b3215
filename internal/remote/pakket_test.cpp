/*
 * Runs HaalPakket against the feed of the ReleaseFeed fixture, once for a package that must be
 * kept and then for several that must be refused. The refusals are told apart by the start of the
 * error text, which shows at which step the download stopped. Both tests also look at the disk,
 * for exact modes after success and for absent files after failure.
 */
#include "remote/pakket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "remote/feed_testhulp.h"
#include "testhulp/bestand.h"

namespace orvanta::remote {
namespace {

namespace fs = std::filesystem;

using test::hashVan;
using test::ReleaseFeed;

TEST_F(ReleaseFeed, KeepsTheProvenPackageForTheServiceAlone) {
    std::string hash = hashVan("pakket-inhoud");
    std::string hoofd = hash;
    // The checksum is offered in upper case while HaalPakket computes lower case, so this also
    // proves that case does not matter.
    std::ranges::transform(hoofd, hoofd.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    release(basis + "/pakket", hoofd);
    auto pakket = HaalPakket(feed, (map / "dl").string());
    ASSERT_TRUE(pakket) << pakket.error().tekst();
    EXPECT_EQ(pakket->tag, "v0.9");
    EXPECT_EQ(pakket->pad, (map / "dl" / "netbird_0.9_linux_amd64.deb").string());
    EXPECT_EQ(testhulp::leesBestand(pakket->pad), "pakket-inhoud");
    struct stat s {};
    ASSERT_EQ(::stat(pakket->pad.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((map / "dl").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0700u);
}

TEST_F(ReleaseFeed, RefusesAWrongHashAndForeignAddressesLeavingNoFile) {
    struct Geval {
        std::string pakketUrl, hash, begin;
    };
    const std::string goed = hashVan("pakket-inhoud");
    // The first row has a well-formed but wrong hash. The others carry the right hash, so only
    // their address can cause the refusal.
    const Geval gevallen[] = {
        {basis + "/pakket", std::string(64, 'a'), "checksum klopt niet (kreeg " + goed + ", verwachtte "},
        {"http://127.0.0.1/pakket", goed, "installatiebestand downloaden mislukte: NetBird-adres is geen https"},
        {"https://elders.example/pakket", goed,
         "installatiebestand downloaden mislukte: NetBird-adres op een onbekende host"},
        {basis + "/omleiding", goed, "installatiebestand downloaden mislukte: NetBird-adres op een onbekende host"},
    };
    {
        std::lock_guard lock(mu);
        // The address itself is on a permitted host and only its redirect target is foreign, so a
        // check of the first address alone would miss it.
        antwoorden["/omleiding"] = "->https://elders.example/pakket";
    }
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.pakketUrl);
        release(g.pakketUrl, g.hash);
        auto pakket = HaalPakket(feed, (map / "dl").string());
        ASSERT_FALSE(pakket);
        EXPECT_TRUE(pakket.error().tekst().starts_with(g.begin)) << pakket.error().tekst();
        EXPECT_FALSE(fs::exists(map / "dl" / "netbird_0.9_linux_amd64.deb"));
        // The temporary name is checked too, since a half-finished write would leave its traces
        // there.
        EXPECT_FALSE(fs::exists(map / "dl" / "netbird_0.9_linux_amd64.deb.deel"));
    }
    // A plain http base is refused by the address check, so no server needs to listen there.
    feed.basis = "http://127.0.0.1:1/releases";
    EXPECT_TRUE(
        HaalPakket(feed, (map / "dl").string()).error().tekst().starts_with("NetBird-release ophalen mislukte: "));
}

}  // namespace
}  // namespace orvanta::remote
