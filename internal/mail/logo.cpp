/*
 * Reads the organisation logo from disk and builds the HTML document of a mail. LaadLogo accepts a
 * plain file name, reads that file whole and takes the media type from logoMime, which looks at
 * the name alone. Html escapes plain text and passes it to Omlijst, which adds the frame and a
 * reference to the logo; the image bytes stay in the Logo, to be sent as a separate part.
 */
#include "mail/logo.h"

#include <algorithm>
#include <fstream>

#include "crypto/crypto.h"

namespace orvanta::mail {

std::string Logo::Base64() const {
    return crypto::Base64Encode(Bytes);
}

std::string logoMime(std::string_view naam) {
    auto punt = naam.rfind('.');
    // A last dot with a slash after it belongs to a folder: "a.b/logo" has no extension.
    if (punt == std::string_view::npos || naam.find_first_of("/\\", punt) != std::string_view::npos) return "image/png";
    std::string ext(naam.substr(punt));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".svg") return "image/svg+xml";
    return "image/png";
}

std::optional<Logo> LaadLogo(std::string_view instelling, const std::filesystem::path& dataMap) {
    // The setting names a file inside the logo folder; a name that could point
    // elsewhere is not used.
    if (instelling.empty() || instelling == "." || instelling == ".." ||
        instelling.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::ifstream in(dataMap / "logo" / std::string(instelling), std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // The file was opened at its end, so the position is its size; a failed tellg gives -1 and is
    // refused together with an empty file.
    auto grootte = in.tellg();
    if (grootte <= 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(grootte), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), grootte)) return std::nullopt;
    return Logo{std::string(instelling), logoMime(instelling), std::move(bytes)};
}

std::string Html(std::string_view tekst, const std::optional<Logo>& logo) {
    std::string body = "<div style=\"white-space:pre-wrap\">";
    for (char c : tekst) {
        // Each input character is handled once, so the ampersand of an inserted entity is not
        // escaped again.
        switch (c) {
            case '&':
                body += "&amp;";
                break;
            case '<':
                body += "&lt;";
                break;
            case '>':
                body += "&gt;";
                break;
            case '"':
                body += "&#34;";
                break;
            case '\'':
                body += "&#39;";
                break;
            default:
                body += c;
        }
    }
    body += "</div>";
    return Omlijst(body, logo);
}

std::string Omlijst(std::string_view body, const std::optional<Logo>& logo) {
    std::string uit =
        "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;padding:16px;"
        "font-family:Segoe UI,Arial,sans-serif;font-size:14px;line-height:1.5;color:#1f2933\">";
    if (logo) {
        // The cid must equal the Content-ID that SchrijfMime gives the image part.
        uit +=
            "<p style=\"margin:0 0 16px\"><img src=\"cid:logo@brennick\" alt=\"\" "
            "style=\"max-height:60px;max-width:240px\"></p>";
    }
    uit += body;
    uit += "</body></html>";
    return uit;
}

}  // namespace orvanta::mail
