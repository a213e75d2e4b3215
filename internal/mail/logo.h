// The organisation logo and the one HTML frame around every outgoing mail.
// No shared state: safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::mail {

struct Logo {
    std::string Naam;   // the file name as stored in the setting organisatie_logo
    std::string Mime;   // media type, from the name's extension
    std::string Bytes;  // the file's content

    // The bytes in standard base64 with padding, one line.
    std::string Base64() const;
};

// The logo named by `instelling` (the value of organisatie_logo) in the folder
// "logo" of `dataMap`. None when the setting is empty, names anything but a
// plain file name, or the file is unreadable or empty.
std::optional<Logo> LaadLogo(std::string_view instelling, const std::filesystem::path& dataMap);

// Media type of a logo file name: ".jpg"/".jpeg" image/jpeg, ".svg"
// image/svg+xml, anything else (no extension too) image/png.
std::string logoMime(std::string_view naam);

// A plain text as the HTML body of a mail: escaped, in a pre-wrap div, framed.
std::string Html(std::string_view tekst, const std::optional<Logo>& logo);

// The HTML document around a ready HTML body, with the inline logo on top when
// given (referenced as cid:logo@brennick). No line breaks of its own.
std::string Omlijst(std::string_view body, const std::optional<Logo>& logo);

}  // namespace orvanta::mail
