/*
 * Checks and reads mail addresses: a quick validity test, the splitting of a typed list, a test
 * for hosts that are this machine, and a reader for an address header with an optional display
 * name. leesAdres does the last by moving an AdresLezer over the text, first as a bare address and
 * then as words followed by an address in angle brackets. The words are kept apart until naamVan
 * joins them, because encoded words must be decoded in groups. Text that does not fit the grammar
 * gives an empty result, not an error.
 */
#include "mail/adres.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "mail/woorden.h"

#include "text/text.h"

namespace orvanta::mail {

bool GeldigAdres(std::string_view adres) {
    if (adres.empty() || adres.size() > 254) return false;
    // Refuses line breaks, separators and brackets, which could end a header line or start another
    // address. The length is given because the set holds a NUL.
    if (adres.find_first_of(std::string_view("\r\n\t\0,;<>\" ", 11)) != std::string_view::npos) return false;
    auto at = adres.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    auto domein = adres.substr(at + 1);
    return domein.find('.') != std::string_view::npos && domein.find('@') == std::string_view::npos;
}

std::vector<std::string> CCAdressen(std::string_view tekst) {
    std::vector<std::string> uit;
    std::size_t i = 0;
    while (i < tekst.size()) {
        auto eind = tekst.find_first_of(",; ", i);
        if (eind == std::string_view::npos) eind = tekst.size();
        auto stuk = text::Trim(tekst.substr(i, eind - i));
        if (stuk.find('@') != std::string_view::npos) uit.emplace_back(stuk);
        // May land one past the end after the last piece; the loop condition stops before that
        // index is used.
        i = eind + 1;
    }
    return uit;
}

// Judges the text only and looks up no name, so a host name other than "localhost" gives false
// even if it leads here.
bool OpDezeComputer(std::string_view hostIn) {
    std::string host(text::Trim(hostIn));
    // Goes through unsigned char because std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    // "localhost." with its root dot is the same name as "localhost".
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost") return true;
    while (!host.empty() && host.front() == '[') host.erase(0, 1);
    while (!host.empty() && host.back() == ']') host.pop_back();
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
        // An IPv4 address written in IPv6 form ("::ffff:127.0.0.1") is the same address.
        if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace orvanta::mail

namespace orvanta::mail {

namespace {

bool isAtext(unsigned char c) {
    if (c >= 0x80) return true;  // UTF-8 in names and addresses
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The dot is not in this set; the caller decides through atoom whether it may take part.
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A cursor over one header text, reading the pieces of the address grammar.
// Every read either advances past its piece or returns false and leaves the
// position where the piece began.
class AdresLezer {
  public:
    // Keeps only a view, so the text must outlive the reader.
    explicit AdresLezer(std::string_view s) : s_(s) {}

    bool klaar() const { return i_ == s_.size(); }
    bool teken(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool kijk(char c) const { return i_ < s_.size() && s_[i_] == c; }

    // White space and (nested) comments; false on an unclosed comment.
    bool slaOver() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i_;
            } else if (c == '(') {
                if (!commentaar()) return false;
            } else {
                break;
            }
        }
        return true;
    }

    // Display names may hold loose dots, as in "J. P.", so they are read with puntMag true.
    // Addresses use false, and dotAtoom places the dots itself. Reading nothing gives nullopt, so
    // a loop over atoms always moves forward.
    std::optional<std::string> atoom(bool puntMag) {
        std::size_t begin = i_;
        while (i_ < s_.size() && (isAtext(static_cast<unsigned char>(s_[i_])) || (puntMag && s_[i_] == '.'))) ++i_;
        if (i_ == begin) return std::nullopt;
        return std::string(s_.substr(begin, i_ - begin));
    }

    // Returns the content without the quotes and with escapes undone. An empty pair gives an empty
    // string, which differs from nullopt for no or an unclosed quoted string.
    std::optional<std::string> quoted() {
        if (!kijk('"')) return std::nullopt;
        std::size_t begin = i_++;
        std::string uit;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return uit;
            if (c == '\\') {
                // A backslash as the last character has nothing to escape, so the string counts as
                // unclosed.
                if (i_ == s_.size()) break;
                c = s_[i_++];
            }
            if (c == '\r' || c == '\n') continue;  // folding inside the quotes
            uit += c;
        }
        i_ = begin;
        return std::nullopt;
    }

    // local-part "@" domain: a dot-atom or quoted string, and a dot-atom or a domain literal.
    std::optional<std::string> adresDeel() {
        std::size_t begin = i_;
        auto lokaal = kijk('"') ? quoted() : dotAtoom();
        // An empty quoted string is a valid piece but not a usable local part, so it is refused
        // here.
        if (lokaal && !lokaal->empty() && teken('@')) {
            auto domein = kijk('[') ? letterlijkDomein() : dotAtoom();
            if (domein) return *lokaal + "@" + *domein;
        }
        // Goes back to the start even when the local part was read, so a failed attempt consumes
        // nothing.
        i_ = begin;
        return std::nullopt;
    }

  private:
    bool commentaar() {
        // Starts at 0 because the opening parenthesis is read inside the loop: "(a(b)c)" counts 1,
        // 2, 1, 0 and ends at the last one.
        int diepte = 0;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '\\') {
                // Steps over the escaped character, so "\)" does not close the comment.
                if (i_ < s_.size()) ++i_;
            } else if (c == '(') {
                ++diepte;
            } else if (c == ')' && --diepte == 0) {
                return true;
            }
        }
        return false;
    }

    // Atoms joined by single dots, no dot at either end.
    std::optional<std::string> dotAtoom() {
        std::size_t begin = i_;
        std::string uit;
        while (true) {
            auto a = atoom(false);
            // Also reached after a dot with no atom behind it, so "a..b" and "a." are refused
            // whole instead of being read as "a".
            if (!a) {
                i_ = begin;
                return std::nullopt;
            }
            uit += *a;
            if (!teken('.')) return uit;
            uit += '.';
        }
    }

    std::optional<std::string> letterlijkDomein() {
        auto eind = s_.find(']', i_);
        if (eind == std::string_view::npos) return std::nullopt;
        std::string uit(s_.substr(i_, eind + 1 - i_));
        // The search starts at 1 to pass over the opening bracket, which stays in the result along
        // with the closing one.
        if (uit.find_first_of("[\\", 1) != std::string::npos) return std::nullopt;
        i_ = eind + 1;
        return uit;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

bool isGecodeerdWoord(std::string_view woord) {
    return woord.size() >= 8 && woord.starts_with("=?") && woord.ends_with("?=");
}

// The display name from its words: single spaces between words, none between
// two encoded words; adjacent encoded words are decoded together, so a
// character split over two of them comes out whole.
std::string naamVan(const std::vector<std::pair<std::string, bool>>& woorden) {
    std::string naam, groep;
    auto sluitGroep = [&] {
        naam += decodeWoorden(groep);
        groep.clear();
    };
    for (std::size_t i = 0; i < woorden.size(); ++i) {
        const auto& [woord, uitQuotes] = woorden[i];
        // A quoted word is taken literally, even when it looks like an encoded one.
        const bool gecodeerd = !uitQuotes && isGecodeerdWoord(woord);
        if (gecodeerd && !groep.empty()) {
            // The space keeps the words apart for decodeWoorden and is not meant for the name
            // itself.
            groep += ' ' + woord;
            continue;
        }
        // The open group must be written out before the space and the next word, or the name would
        // come out in the wrong order.
        sluitGroep();
        if (i > 0) naam += ' ';
        if (gecodeerd) {
            groep = woord;
        } else {
            naam += alsUtf8(woord);
        }
    }
    sluitGroep();
    return naam;
}

}  // namespace

GelezenAdres leesAdres(std::string_view tekstIn) {
    std::string_view tekst = text::Trim(tekstIn);
    if (tekst.empty()) return {};
    {
        // The first attempt has its own reader, so the second starts again at the beginning
        // whatever this one consumed.
        AdresLezer l(tekst);
        if (l.slaOver()) {
            auto adres = l.adresDeel();
            if (adres && l.slaOver() && l.klaar()) return {*adres, ""};
        }
    }
    AdresLezer l(tekst);
    std::vector<std::pair<std::string, bool>> woorden;
    while (true) {
        if (!l.slaOver()) return {};
        bool uitQuotes = l.kijk('"');
        auto woord = uitQuotes ? l.quoted() : l.atoom(true);
        // Ends at the first character that cannot begin a word, normally "<". An unclosed quote
        // stops here too and then fails on the missing bracket.
        if (!woord) break;
        woorden.emplace_back(std::move(*woord), uitQuotes);
    }
    if (!l.teken('<') || !l.slaOver()) return {};
    auto adres = l.adresDeel();
    // Anything but blanks and comments after ">" refuses the whole text, so a header with two
    // addresses does not silently yield the first.
    if (!adres || !l.slaOver() || !l.teken('>') || !l.slaOver() || !l.klaar()) return {};
    return {*adres, naamVan(woorden)};
}

}  // namespace orvanta::mail
