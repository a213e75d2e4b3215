// Reading IMAP server responses: the tokens of a response line, literals
// included, and the untagged SEARCH and FETCH data the reader asks for. Apart
// from the connection so that the parsing can be tested and fuzzed on bytes.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "mail/ophalen.h"

namespace orvanta::mail {

// Where the responses come from: whole lines (without line end) and exact byte counts.
class ImapBron {
  public:
    virtual ~ImapBron() = default;
    virtual Uitkomst<std::string> regel() = 0;
    virtual Uitkomst<std::string> bytes(std::size_t n) = 0;
};

// Reads server responses token by token; literals ("{n}" at the end of a
// line) are read from the connection as they come.
class ImapLezer {
  public:
    explicit ImapLezer(ImapBron& bron) : bron_(bron) {}

    Leeg volgendeRegel() {
        regel_ = PROBEER(bron_.regel());
        pos_ = 0;
        return {};
    }
    std::string_view rest() const { return std::string_view(regel_).substr(pos_); }
    bool op(char c) const { return pos_ < regel_.size() && regel_[pos_] == c; }
    bool eindeRegel() const { return pos_ >= regel_.size(); }
    void slaSpatiesOver() {
        while (op(' ')) ++pos_;
    }
    void neem(std::size_t n) { pos_ = std::min(regel_.size(), pos_ + n); }

    // An atom-like word; brackets belong to it ("BODY[]", "[UIDNEXT").
    std::string woord() {
        slaSpatiesOver();
        std::size_t begin = pos_;
        int diepte = 0;
        while (pos_ < regel_.size()) {
            char c = regel_[pos_];
            if (c == '[') ++diepte;
            if (c == ']') --diepte;
            if (diepte <= 0 && (c == ' ' || c == '(' || c == ')' || (c == ']' && diepte < 0))) break;
            ++pos_;
        }
        return regel_.substr(begin, pos_ - begin);
    }

    // A quoted string, a literal or NIL. With `bewaar` false a literal is read
    // and dropped (bytes are not kept); `teGroot` tells that it passed `max`.
    Uitkomst<std::string> nstring(bool bewaar, std::size_t max, bool* teGroot = nullptr) {
        slaSpatiesOver();
        if (teGroot != nullptr) *teGroot = false;
        if (op('"')) {
            std::string uit;
            ++pos_;
            while (pos_ < regel_.size() && regel_[pos_] != '"') {
                if (regel_[pos_] == '\\' && pos_ + 1 < regel_.size()) ++pos_;
                uit += regel_[pos_++];
            }
            ++pos_;
            return uit;
        }
        if (op('{')) {
            auto sluit = regel_.find('}', pos_);
            if (sluit == std::string::npos || sluit != regel_.size() - 1) {
                return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
            }
            std::size_t n = 0;
            auto begin = regel_.data() + pos_ + 1;
            auto eind = regel_.data() + sluit;
            if (eind > begin && *(eind - 1) == '+') --eind;
            auto [p, ec] = std::from_chars(begin, eind, n);
            // A literal beyond any message size is a broken or hostile answer, not something to read through.
            if (ec != std::errc() || p != eind || n > (1u << 30)) {
                return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
            }
            std::string uit;
            bool houden = bewaar && n <= max;
            if (teGroot != nullptr) *teGroot = n > max;
            for (std::size_t gelezen = 0; gelezen < n;) {
                std::size_t stuk = std::min<std::size_t>(n - gelezen, 1 << 20);
                std::string bytes = PROBEER(bron_.bytes(stuk));
                if (houden) uit += bytes;
                gelezen += stuk;
            }
            PROBEER(volgendeRegel());
            return uit;
        }
        std::string w = woord();
        return w == "NIL" ? std::string() : w;
    }

    // Skips one value of any kind: list, string, literal or atom. Lists
    // nested deeper than any real answer are refused rather than followed.
    Leeg slaWaardeOver(int diepte = 0) {
        if (diepte > 64) return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
        slaSpatiesOver();
        if (op('(')) {
            ++pos_;
            for (;;) {
                slaSpatiesOver();
                if (op(')')) {
                    ++pos_;
                    return {};
                }
                if (eindeRegel()) return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
                PROBEER(slaWaardeOver(diepte + 1));
            }
        }
        if (op('"') || op('{')) {
            PROBEER(nstring(false, 0));
            return {};
        }
        if (woord().empty()) ++pos_;  // a stray character; never loop on it
        return {};
    }

    // Skips what is left of the current response, literals included.
    Leeg slaRestOver() {
        while (!eindeRegel()) PROBEER(slaWaardeOver());
        return {};
    }

  private:
    ImapBron& bron_;
    std::string regel_;
    std::size_t pos_ = 0;
};

// "SEARCH n n n ..." after "* ": the numbers, appended to `nummers`; other
// untagged data is skipped.
[[nodiscard]] Leeg leesSearch(ImapLezer& l, std::vector<std::uint32_t>& nummers);

// "n FETCH (UID u BODY[] {len} ...)" after "* ": a message with a UID and a
// body of at most kMaxBericht bytes is appended to `berichten`; anything else
// is read and skipped.
[[nodiscard]] Leeg leesFetch(ImapLezer& l, std::vector<RuwBericht>& berichten);

// "n FETCH (UID u RFC822.SIZE s)" after "* ": appended to `groottes` as (UID, size)
// when both are there; anything else is read and skipped.
[[nodiscard]] Leeg leesGrootte(ImapLezer& l, std::vector<std::pair<std::uint32_t, std::size_t>>& groottes);

}  // namespace orvanta::mail
