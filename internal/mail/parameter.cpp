/*
 * Finds one parameter in a MIME header value. The header is first split into raw name and value
 * pairs; LeesParameter then sorts those that match into numbered segments, a single extended value
 * and a plain value, and decodes the best form present. Percent-decoding yields bytes, which are
 * not converted from the character set here.
 */
#include "mail/parameter.h"

#include <map>
#include <vector>

#include "mail/woorden.h"
#include "text/text.h"

namespace orvanta::mail {

namespace {

struct RuweParameter {
    std::string naam;  // lower case, as written: "filename", "filename*", "filename*0*"
    std::string waarde;
};

// Every "naam=waarde" after the first ';', quoted strings unquoted. Whatever
// does not have that form is skipped up to the next ';'.
std::vector<RuweParameter> leesParameters(std::string_view s) {
    std::vector<RuweParameter> uit;
    std::size_t i = s.find(';');
    while (i != std::string_view::npos && i < s.size()) {
        ++i;  // past ';'
        while (i < s.size() && text::IsAsciiSpace(s[i])) ++i;
        std::size_t begin = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
        // A piece without '=' is dropped; i already stands on the next ';' or at the end, so the
        // loop goes on from there.
        if (i >= s.size() || s[i] == ';') continue;
        RuweParameter p{kleinAscii(text::Trim(s.substr(begin, i - begin))), {}};
        ++i;  // past '='
        while (i < s.size() && text::IsAsciiSpace(s[i])) ++i;
        if (i < s.size() && s[i] == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                // A backslash gives the next character literally, so \" does not end the value.
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                p.waarde += s[i];
            }
            if (i < s.size()) ++i;  // past the closing quote
        } else {
            while (i < s.size() && s[i] != ';' && !text::IsAsciiSpace(s[i])) p.waarde += s[i++];
        }
        if (!p.naam.empty()) uit.push_back(std::move(p));
        // The search starts after the value, so a ';' inside quotes does not cut it, and stray
        // text behind it is skipped.
        i = s.find(';', i);
    }
    return uit;
}

int hexWaarde(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" as the byte it names; a '%' not followed by two hex digits stays as written.
std::string procentDecodeer(std::string_view s) {
    std::string uit;
    uit.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie within s. "%C3" gives 12 * 16 + 3 = 195, while a closing "%C" is
        // copied as written.
        int hoog = s[i] == '%' && i + 2 < s.size() ? hexWaarde(s[i + 1]) : -1;
        int laag = hoog >= 0 ? hexWaarde(s[i + 2]) : -1;
        if (laag >= 0) {
            uit += static_cast<char>(hoog * 16 + laag);
            i += 2;
        } else {
            uit += s[i];
        }
    }
    return uit;
}

// The first segment of an extended value: "charset'language'text".
void splitsTekenset(std::string_view waarde, ParameterWaarde& uit, std::string_view& rest) {
    // "utf-8''%C3%A9" gives the set "utf-8" and the rest "%C3%A9". Without two apostrophes the
    // whole value is the rest and no set is named. waarde is a copy of the view, so callers may
    // pass the same variable as rest.
    rest = waarde;
    auto eerste = waarde.find('\'');
    auto tweede = eerste == std::string_view::npos ? eerste : waarde.find('\'', eerste + 1);
    if (tweede == std::string_view::npos) return;
    uit.tekenset = std::string(text::Trim(waarde.substr(0, eerste)));
    rest = waarde.substr(tweede + 1);
}

// "N" or "N*" after "naam*": the segment's number and whether it is extended.
std::optional<std::pair<int, bool>> segment(std::string_view achter) {
    bool uitgebreid = achter.ends_with('*');
    if (uitgebreid) achter.remove_suffix(1);
    // Four digits at most keep n within 9999, so the int cannot overflow.
    if (achter.empty() || achter.size() > 4) return std::nullopt;
    int n = 0;
    for (char c : achter) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (achter.size() > 1 && achter[0] == '0') return std::nullopt;  // "01" is no segment number
    return std::pair{n, uitgebreid};
}

}  // namespace

std::optional<ParameterWaarde> LeesParameter(std::string_view waarde, std::string_view naamIn) {
    const std::string naam = kleinAscii(naamIn);
    const std::string ster = naam + "*";
    std::optional<std::string> gewoon, enkel;
    std::map<int, std::pair<std::string, bool>> segmenten;
    for (auto& p : leesParameters(waarde)) {
        if (p.naam == naam) {
            // The first occurrence wins when a parameter is repeated; try_emplace does the same
            // for segments.
            if (!gewoon) gewoon = std::move(p.waarde);
        } else if (p.naam == ster) {
            if (!enkel) enkel = std::move(p.waarde);
        } else if (p.naam.starts_with(ster)) {
            // For "filename*0*" the part after "filename*" is "0*", which gives segment 0,
            // extended.
            if (auto s = segment(std::string_view(p.naam).substr(ster.size())))
                segmenten.try_emplace(s->first, std::move(p.waarde), s->second);
        }
    }
    ParameterWaarde uit;
    // Without a segment 0 the other segments are ignored and the simpler forms below get their
    // turn.
    if (segmenten.contains(0)) {
        uit.uitgebreid = segmenten.at(0).second;
        int volgende = 0;
        for (auto& [n, deel] : segmenten) {
            // The map runs in number order, so 0, 1, 3 joins 0 and 1 and stops at the gap.
            if (n != volgende++) break;
            std::string_view tekst = deel.first;
            // Only segment 0 can name the character set; apostrophes in later segments are
            // ordinary text.
            if (n == 0 && deel.second) splitsTekenset(tekst, uit, tekst);
            uit.bytes += deel.second ? procentDecodeer(tekst) : std::string(tekst);
        }
        return uit;
    }
    if (enkel) {
        std::string_view tekst = *enkel;
        splitsTekenset(tekst, uit, tekst);
        uit.bytes = procentDecodeer(tekst);
        uit.uitgebreid = true;
        return uit;
    }
    if (gewoon) {
        uit.bytes = std::move(*gewoon);
        return uit;
    }
    return std::nullopt;
}

}  // namespace orvanta::mail
