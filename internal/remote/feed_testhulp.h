// The agent's release feed over https on loopback, for the tests that download from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/router.h"
#include "http/server.h"
#include "remote/pakket.h"
#include "testhulp/bestand.h"

namespace orvanta::remote::test {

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
    // The latest release "v0.9" with its package at `pakketUrl` and `hash` in its checksum file;
    // "/pakket" serves `inhoud`.
    void release(const std::string& pakketUrl, const std::string& hash, const std::string& inhoud = "pakket-inhoud") {
        std::lock_guard lock(mu);
        antwoorden["/releases/latest"] =
            R"({"tag_name":"v0.9","assets":[{"name":"netbird_0.9_linux_amd64.deb","browser_download_url":")" +
            pakketUrl + R"("},{"name":"checksums.txt","browser_download_url":")" + basis + R"(/sums"}]})";
        antwoorden["/sums"] = hash + "  netbird_0.9_linux_amd64.deb\n";
        antwoorden["/pakket"] = inhoud;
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
inline std::string hashVan(const std::string& tekst) {
    std::string cmd = "printf %s '" + tekst + "' | sha256sum";
    std::unique_ptr<FILE, int (*)(FILE*)> uit(::popen(cmd.c_str(), "r"), ::pclose);
    char buf[65] = {};
    EXPECT_TRUE(uit && std::fread(buf, 1, 64, uit.get()) == 64);
    return buf;
}

}  // namespace orvanta::remote::test
