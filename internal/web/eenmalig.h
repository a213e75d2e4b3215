#pragma once
// Texts that a page shows exactly once after a form post, such as a new API token.
//
// The post keeps the text here and answers with a redirect that carries only a
// random reference; the page that follows takes the text out. A reload of that page
// then shows nothing again, and a reload never repeats the post.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fout/fout.h"

namespace orvanta::web {

class Eenmalig {
  public:
    using Moment = std::chrono::system_clock::time_point;
    // How long a kept text waits for its page.
    static constexpr std::chrono::minutes kGeldig{10};
    // Texts kept at most; the oldest goes first.
    static constexpr size_t kMaxTeksten = 200;

    // Keeps `tekst` for the user; gives the reference for the redirect.
    [[nodiscard]] Uitkomst<std::string> Bewaar(int64_t userID, std::string tekst, Moment nu);
    // Takes the text out: only for the user who kept it and only while it is valid.
    std::optional<std::string> Neem(std::string_view referentie, int64_t userID, Moment nu);
    // As Neem, but leaves the text for the page that follows: for a page that the browser
    // replaces at once by another carrying the same reference.
    std::optional<std::string> Lees(std::string_view referentie, int64_t userID, Moment nu);

  private:
    struct Bewaard {
        int64_t userID = 0;
        std::string tekst;
        Moment tot;
    };
    void opruimen(Moment nu);  // under mu_

    std::mutex mu_;
    std::map<std::string, Bewaard, std::less<>> teksten_;  // guarded by mu_
};

}  // namespace orvanta::web
