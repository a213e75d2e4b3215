/*
 * Both functions build a new string from their input alone and keep no state. One escapes the
 * whole text and then marks it up line by line, the other walks an id byte by byte. Neither
 * reports errors, and empty input gives an empty string.
 */
#include "teams/opmaak.h"

#include <cctype>

#include "template/template.h"
#include "text/text.h"

namespace orvanta::teams {

std::string Opmaakt(std::string_view tekst) {
    // Escaping runs before any tag is added; the other way round it would turn the tags made below
    // into visible text.
    const std::string veilig = tmpl::EscapeHtml(text::TrimUnicode(tekst));
    if (veilig.empty()) return {};
    std::string uit;
    std::string_view rest = veilig;
    while (true) {
        const size_t eind = rest.find('\n');
        std::string_view regel = rest.substr(0, eind);
        while (!regel.empty() && (regel.back() == ' ' || regel.back() == '\t')) regel.remove_suffix(1);
        if (regel.size() >= 5 && regel.starts_with("**") && regel.ends_with("**"))
            uit += "<strong>" + std::string(regel.substr(2, regel.size() - 4)) + "</strong>";
        else
            uit += regel;
        uit += "<br>";
        if (eind == std::string_view::npos) break;
        rest.remove_prefix(eind + 1);
    }
    uit.resize(uit.size() - 4);
    return uit;
}

std::string PadSegment(std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uit;
    // The byte is unsigned so that values from 0x80 up are valid for isalnum and split into two
    // hex digits: 0xC3 becomes %C3.
    for (unsigned char c : id) {
        if (std::isalnum(c) || std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
            uit += static_cast<char>(c);
        } else {
            uit += '%';
            uit += kHex[c >> 4];
            uit += kHex[c & 15];
        }
    }
    return uit;
}

}  // namespace orvanta::teams
