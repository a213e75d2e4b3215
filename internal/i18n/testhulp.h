// Helpers shared by the tests of this module (not part of the library).
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "i18n/catalogus.h"
#include "testhulp/bestand.h"

namespace orvanta::i18n::testhulp {

using ::orvanta::testhulp::leesBestand;
using ::orvanta::testhulp::schrijfBestand;

inline std::filesystem::path bronMap() {
    return std::filesystem::path(ORVANTA_TEST_DATA).parent_path().parent_path();
}

// The shipped language files as they stand in the source tree.
inline std::vector<std::pair<std::string, std::string>> talenUitBron() {
    std::vector<std::pair<std::string, std::string>> uit;
    for (const auto& e : std::filesystem::directory_iterator(bronMap() / "talen"))
        if (e.is_regular_file()) uit.emplace_back("talen/" + e.path().filename().string(), leesBestand(e.path()));
    return uit;
}

// A fresh folder under the system's temporary folder, removed at the end.
class TijdelijkeMap {
  public:
    TijdelijkeMap() {
        std::random_device rd;
        pad_ = std::filesystem::temp_directory_path() / ("i18n-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(pad_);
    }
    ~TijdelijkeMap() {
        std::error_code ec;
        std::filesystem::remove_all(pad_, ec);
    }
    const std::filesystem::path& pad() const { return pad_; }

  private:
    std::filesystem::path pad_;
};

}  // namespace orvanta::i18n::testhulp
