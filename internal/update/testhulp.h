// Helpers of the update tests: a signing key made at test time, signed
// manifests, a small Debian package, and the maker's update server as a fake on
// loopback over TLS under its own host name, trusted through a test authority.
#pragma once

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "crypto/crypto.h"
#include "http/server.h"
#include "store/testhulp.h"
#include "testhulp/bestand.h"
#include "tlscert/tlscert.h"
#include "update/feed.h"

namespace orvanta::update::test {

namespace fs = std::filesystem;
using store::test::TijdelijkeMap;

inline constexpr std::string_view kHost = "updates.orvanta.test";

using ::orvanta::testhulp::leesBestand;
using ::orvanta::testhulp::schrijfBestand;

inline std::string sha256Hex(std::string_view bytes) {
    return crypto::HexEncode(crypto::Sha256(bytes));
}

// A P-256 key pair made for one test run.
class Sleutel {
  public:
    Sleutel() : key_(EVP_EC_gen("P-256"), EVP_PKEY_free) {}

    // The public point as the build carries it: X then Y, 128 hex digits.
    std::string Publiek() const {
        unsigned char punt[65];
        size_t n = 0;
        EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, punt, sizeof punt, &n);
        return crypto::HexEncode(std::string_view(reinterpret_cast<const char*>(punt) + 1, n - 1));
    }

    // A DER signature over the SHA-256 of `bytes`, base64 with the URL alphabet, unpadded.
    std::string Teken(std::string_view bytes) const {
        const std::string digest = crypto::Sha256(bytes);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        unsigned char sig[128];
        size_t n = sizeof sig;
        EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        EXPECT_EQ(
            EVP_PKEY_sign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(digest.data()), digest.size()), 1);
        return crypto::Base64Encode(std::string_view(reinterpret_cast<const char*>(sig), n),
                                    crypto::Base64Form::RawUrl);
    }

    // The signed object: the canonical bytes with the member "sig2" added at the end.
    std::string Onderteken(const std::string& canoniek) const {
        return canoniek.substr(0, canoniek.size() - 1) + ",\"sig2\":\"" + Teken(canoniek) + "\"}";
    }

  private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

struct Velden {
    std::string product = "Orvanta";
    std::string channel = "productie";
    std::string version = "1.0.7";
    std::string released = "2026-03-01";
    std::string download = "https://updates.orvanta.test/pakket/orvanta_1.0.7_amd64.deb";
    std::string sha256 = std::string(64, 'a');
};

// The canonical form of a manifest with these fields (plain texts need no escaping).
inline std::string Canoniek(const Velden& v) {
    return "{\"channel\":\"" + v.channel + "\",\"download\":\"" + v.download + "\",\"product\":\"" + v.product +
           "\",\"released\":\"" + v.released + "\",\"sha256\":\"" + v.sha256 + "\",\"version\":\"" + v.version + "\"}";
}

// The manifest page as the maker publishes it.
inline std::string Pagina(const std::string& manifest) {
    return "<!doctype html><html><body><h1>Orvanta</h1><pre class=\"manifest\">\n" + manifest +
           "\n</pre></body></html>";
}

// A Debian package of `versie` built with dpkg-deb in `map`; its bytes.
inline std::string DebPakket(const fs::path& map, const std::string& versie, const std::string& naam = "orvanta",
                             const std::string& postinst = "") {
    const fs::path bron = map / "pakketbron";
    schrijfBestand(bron / "DEBIAN" / "control", "Package: " + naam + "\nVersion: " + versie +
                                                    "\nArchitecture: amd64\nMaintainer: Test <t@example.org>\n"
                                                    "Description: test package\n");
    if (!postinst.empty()) {
        schrijfBestand(bron / "DEBIAN" / "postinst", postinst);
        fs::permissions(bron / "DEBIAN" / "postinst", fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec);
    }
    schrijfBestand(bron / "usr" / "share" / naam / "versie", versie + "\n");
    const fs::path deb = map / "pakket.deb";
    const std::string opdracht =
        "dpkg-deb --root-owner-group -Zgzip --build " + bron.string() + " " + deb.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(opdracht.c_str()), 0) << opdracht;
    return leesBestand(deb);
}

// The update server: answers set per path, over TLS, trusted by a CA file of its own.
class FakeServer {
  public:
    FakeServer() {
        const auto namen = tlscert::SplitsNamen({std::string(kHost)});
        auto ca = tlscert::MaakCA("Orvanta test", namen);
        EXPECT_TRUE(ca);
        auto cert = tlscert::MaakServer(ca->cert, ca->sleutel, namen);
        EXPECT_TRUE(cert);
        caBestand_ = map_.pad() / "ca.pem";
        schrijfBestand(caBestand_, ca->cert);
        server_ = std::make_unique<http::Server>([this](http::Request& r, http::ResponseWriter& w) { dien(r, w); });
        EXPECT_TRUE(server_->SetCertificate(cert->cert, cert->sleutel));
        auto poort = server_->ListenTls("127.0.0.1", 0);
        EXPECT_TRUE(poort);
        poort_ = poort ? *poort : 0;
    }
    ~FakeServer() { server_->Stop(std::chrono::milliseconds(100)); }

    Bron bron(const Sleutel& sleutel) const {
        return Bron{.host = std::string(kHost),
                    .sleutel = sleutel.Publiek(),
                    .caBestand = caBestand_.string(),
                    .verbindMet = "127.0.0.1:" + std::to_string(poort_)};
    }

    void Zet(const std::string& pad, std::string body, int status = 200) {
        std::lock_guard lock(mu_);
        antwoorden_[pad] = {status, std::move(body)};
    }
    int Aantal(const std::string& pad) {
        std::lock_guard lock(mu_);
        return aantal_[pad];
    }
    std::string Agent() {
        std::lock_guard lock(mu_);
        return agent_;
    }

  private:
    void dien(http::Request& r, http::ResponseWriter& w) {
        std::pair<int, std::string> antwoord{404, "404 page not found"};
        {
            std::lock_guard lock(mu_);
            ++aantal_[r.path];
            agent_ = r.headers.Get("User-Agent");
            if (auto it = antwoorden_.find(r.path); it != antwoorden_.end()) antwoord = it->second;
        }
        w.WriteHeader(antwoord.first);
        w.Write(antwoord.second);
    }

    TijdelijkeMap map_;
    fs::path caBestand_;
    std::unique_ptr<http::Server> server_;
    uint16_t poort_ = 0;
    std::mutex mu_;
    std::map<std::string, std::pair<int, std::string>> antwoorden_;  // guarded by mu_
    std::map<std::string, int> aantal_;                              // guarded by mu_
    std::string agent_;                                              // guarded by mu_
};

// A folder on PATH whose programs are shell scripts written by the test.
class Programmas {
  public:
    Programmas() : oud_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (map_.pad().string() + ":" + oud_).c_str(), 1);
    }
    ~Programmas() { ::setenv("PATH", oud_.c_str(), 1); }
    void Zet(const std::string& naam, const std::string& script) {
        const fs::path pad = map_.pad() / naam;
        schrijfBestand(pad, "#!/bin/sh\n" + script);
        fs::permissions(pad, fs::perms::owner_all);
    }
    fs::path pad() const { return map_.pad(); }

  private:
    TijdelijkeMap map_;
    std::string oud_;
};

}  // namespace orvanta::update::test
