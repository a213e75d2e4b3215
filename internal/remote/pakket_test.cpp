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

#include "http/router.h"
#include "http/server.h"
#include "testhulp/bestand.h"

namespace orvanta::remote {
namespace {

namespace fs = std::filesystem;

// The release feed over https on loopback, with a certificate the test trusts.
class ReleaseFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        map = fs::path(::testing::TempDir()) /
              ("feed-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(map);
        fs::create_directories(map);
        std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=feed -addext subjectAltName=IP:127.0.0.1 -keyout " +
            (map / "key.pem").string() + " -out " + (map / "cert.pem").string() + " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_TRUE(
            server.SetCertificate(testhulp::leesBestand(map / "cert.pem"), testhulp::leesBestand(map / "key.pem")));
        auto bestand = [this](http::Request& r, http::ResponseWriter& w) {
            std::lock_guard lock(mu);
            gevraagd.push_back(r.path);
            auto it = antwoorden.find(r.path);
            if (it == antwoorden.end()) {
                w.WriteHeader(404);
                return;
            }
            if (it->second.starts_with("->")) {
                w.Header().Set("Location", it->second.substr(2));
                w.WriteHeader(302);
                return;
            }
            w.Write(it->second);
        };
        ASSERT_TRUE(router.Handle("/", bestand));
        basis = "https://127.0.0.1:" + std::to_string(server.ListenTls("127.0.0.1", 0).value());
        feed.basis = basis + "/releases";
        feed.hosts = {"127.0.0.1"};
        feed.caFile = (map / "cert.pem").string();
    }
    void release(const std::string& pakketUrl, const std::string& hash) {
        std::lock_guard lock(mu);
        antwoorden["/releases/latest"] =
            R"({"tag_name":"v0.9","assets":[{"name":"netbird_0.9_linux_amd64.deb","browser_download_url":")" +
            pakketUrl + R"("},{"name":"checksums.txt","browser_download_url":")" + basis + R"(/sums"}]})";
        antwoorden["/sums"] = hash + "  netbird_0.9_linux_amd64.deb\n";
        antwoorden["/pakket"] = "pakket-inhoud";
    }

    std::mutex mu;
    std::map<std::string, std::string> antwoorden;  // guarded by mu
    std::vector<std::string> gevraagd;              // guarded by mu
    http::Router router;
    http::Server server{[this](http::Request& r, http::ResponseWriter& w) { router.Serve(r, w); }};
    fs::path map;
    std::string basis;
    Feed feed;
};

// The hash from sha256sum, not from our own code. Tests run in parallel, so
// the text goes through a pipe rather than a shared file.
std::string hashVan(const std::string& tekst) {
    std::string cmd = "printf %s '" + tekst + "' | sha256sum";
    std::unique_ptr<FILE, int (*)(FILE*)> uit(::popen(cmd.c_str(), "r"), ::pclose);
    char buf[65] = {};
    EXPECT_TRUE(uit && std::fread(buf, 1, 64, uit.get()) == 64);
    return buf;
}

TEST_F(ReleaseFeed, KeepsTheProvenPackageForTheServiceAlone) {
    std::string hash = hashVan("pakket-inhoud");
    std::string hoofd = hash;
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
    const Geval gevallen[] = {
        {basis + "/pakket", std::string(64, 'a'), "checksum klopt niet (kreeg " + goed + ", verwachtte "},
        {"http://127.0.0.1/pakket", goed, "installatiebestand downloaden mislukte: NetBird-adres is geen https"},
        {"https://elders.example/pakket", goed,
         "installatiebestand downloaden mislukte: NetBird-adres op een onbekende host"},
        {basis + "/omleiding", goed, "installatiebestand downloaden mislukte: NetBird-adres op een onbekende host"},
    };
    {
        std::lock_guard lock(mu);
        antwoorden["/omleiding"] = "->https://elders.example/pakket";
    }
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.pakketUrl);
        release(g.pakketUrl, g.hash);
        auto pakket = HaalPakket(feed, (map / "dl").string());
        ASSERT_FALSE(pakket);
        EXPECT_TRUE(pakket.error().tekst().starts_with(g.begin)) << pakket.error().tekst();
        EXPECT_FALSE(fs::exists(map / "dl" / "netbird_0.9_linux_amd64.deb"));
        EXPECT_FALSE(fs::exists(map / "dl" / "netbird_0.9_linux_amd64.deb.deel"));
    }
    feed.basis = "http://127.0.0.1:1/releases";
    EXPECT_TRUE(
        HaalPakket(feed, (map / "dl").string()).error().tekst().starts_with("NetBird-release ophalen mislukte: "));
}

}  // namespace
}  // namespace orvanta::remote
