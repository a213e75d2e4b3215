// The layout of outgoing mail, written byte for byte by our own code.
//
// Every line ends in CR LF and stays within 76 characters in the bodies (the
// text and HTML parts are quoted-printable, attachments and the logo base64),
// so the message is 7-bit clean and no server has to re-wrap it. Header values
// outside printable ASCII are RFC 2047 encoded words in UTF-8.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/bijlage.h"
#include "mail/logo.h"

namespace orvanta::mail {

using Klok = std::function<std::chrono::system_clock::time_point()>;

// The wall clock; tests give their own.
std::chrono::system_clock::time_point Nu();

struct Uitgaand {
    std::string VanAdres;
    std::string VanNaam;
    std::string Aan;
    std::vector<std::string> CC;
    std::string Onderwerp;
    std::string Tekst;  // the plain text; the content when Html is empty
    std::string Html;   // ready HTML; with a logo and no HTML it is made from Tekst
    std::optional<Logo> logo;
    std::vector<Bijlage> Bijlagen;
};

// The whole message: headers From, To, Subject, Date (local time), MIME-Version,
// Cc (only with CC), the content headers, an empty line and the body. The
// clock gives the Date and the multipart boundaries ("orvanta-<ns>",
// "orvanta-bijlagen-<ns>", each read anew). Addresses are written as given:
// the caller checks them first.
std::string SchrijfMime(const Uitgaand& bericht, const Klok& klok = Nu);

// Pieces of the layout, exposed for their own tests.
std::string regels76(std::string_view base64);                      // 76-character lines joined by CR LF
std::string quotedPrintable(std::string_view tekst);                // RFC 2045, CR LF line ends, no trailing CR LF
std::vector<std::string> qWoorden(std::string_view tekst);          // "=?utf-8?q?...?=" words of at most 75 characters
std::string vanKop(std::string_view naam, std::string_view adres);  // the From value
std::string datumKop(std::chrono::system_clock::time_point tijd);   // "Tue, 03 Mar 2026 09:05:00 +0100"

}  // namespace orvanta::mail
