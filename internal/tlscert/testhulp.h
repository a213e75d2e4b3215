// Helpers of this module's tests: a scratch folder and the openssl command line.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::tlscert::testhulp {

namespace fs = std::filesystem;

struct Uitvoer {
    int rc;
    std::string tekst;  // stdout and stderr together
};

inline Uitvoer Draai(const std::string& opdracht) {
    Uitvoer uit{-1, {}};
    FILE* p = popen((opdracht + " 2>&1").c_str(), "r");
    if (!p) return uit;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) uit.tekst.append(buf, n);
    const int status = pclose(p);
    uit.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return uit;
}

class Map {
  public:
    Map() {
        std::string sjabloon = (fs::temp_directory_path() / "tlscert-XXXXXX").string();
        pad_ = mkdtemp(sjabloon.data());
    }
    ~Map() { fs::remove_all(pad_); }
    std::string operator/(const std::string& naam) const { return (pad_ / naam).string(); }
    void Schrijf(const std::string& naam, std::string_view inhoud) const {
        std::ofstream(pad_ / naam, std::ios::binary) << inhoud;
    }
    std::string Lees(const std::string& naam) const {
        std::ifstream in(pad_ / naam, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs an openssl command in this folder; fails the test when it fails.
    std::string Openssl(const std::string& args) const {
        Uitvoer u = Draai("cd '" + pad_.string() + "' && openssl " + args);
        EXPECT_EQ(u.rc, 0) << "openssl " << args << "\n" << u.tekst;
        return u.tekst;
    }

  private:
    fs::path pad_;
};

// The subject common names of every certificate block, in order.
inline std::vector<std::string> CNs(const std::string& pem) {
    std::vector<std::string> uit;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        char cn[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, cn, sizeof cn);
        uit.emplace_back(cn);
        X509_free(c);
    }
    BIO_free(bio);
    return uit;
}

}  // namespace orvanta::tlscert::testhulp
