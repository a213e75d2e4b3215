/*
 * Turns an Uitgaand into the full text of a mail: headers, a blank line and the body. SchrijfMime
 * works from the inside out: it makes the text part, wraps it with the logo in a multipart/related
 * if there is one, and wraps that result with the attachments in a multipart/mixed. A MimeInhoud
 * carries the content headers and body from one step to the next, so each wrapper takes the
 * previous result as its first part. The helpers encode names, subject and text for 7-bit lines of
 * limited length, and the Klok passed in supplies both the date and the boundaries.
 */
#include "mail/mime.h"

#include <ctime>

#include "crypto/crypto.h"

namespace orvanta::mail {

namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kHex = "0123456789ABCDEF";
// The longest an encoded word may be, its opening and closing marks included.
constexpr std::size_t kWoordMax = 75;
constexpr std::string_view kQBegin = "=?utf-8?q?";
constexpr std::string_view kBBegin = "=?utf-8?b?";

// Bytes above 0x7e fail, so UTF-8 text outside ASCII goes to the encoders; an empty text passes.
bool printbaarAscii(std::string_view s, bool tabMag) {
    for (unsigned char c : s) {
        if ((c < 0x20 || c > 0x7e) && !(tabMag && c == '\t')) return false;
    }
    return true;
}

// Length of the UTF-8 sequence that starts with `c` (1 for a stray byte).
std::size_t reeksLengte(unsigned char c) {
    if (c >= 0xf0 && c < 0xf8) return 4;
    // Bytes from 0xf8 up cannot start a sequence and count as 1, as do stray continuation bytes
    // (0x80 to 0xbf) at the end.
    if (c >= 0xe0) return c < 0xf0 ? 3 : 1;
    if (c >= 0xc0) return 2;
    return 1;
}

// The text cut into pieces at UTF-8 sequence boundaries, each piece's encoded
// length (by `maat`) at most `ruimte`.
template <class Maat>
std::vector<std::string_view> knip(std::string_view tekst, std::size_t ruimte, Maat maat) {
    std::vector<std::string_view> stukken;
    std::size_t begin = 0, i = 0;
    while (i < tekst.size()) {
        // A sequence cut off by the end of the text is clamped to the bytes that are left.
        std::size_t n = std::min(reeksLengte(static_cast<unsigned char>(tekst[i])), tekst.size() - i);
        // The test on `begin` gives every piece at least one sequence, so no empty piece arises
        // and the loop always moves on, even when one sequence alone exceeds `ruimte`.
        if (i > begin && maat(tekst.substr(begin, i + n - begin)) > ruimte) {
            stukken.push_back(tekst.substr(begin, i - begin));
            begin = i;
        }
        i += n;
    }
    if (i > begin) stukken.push_back(tekst.substr(begin, i - begin));
    return stukken;
}

bool qLetterlijk(unsigned char c) {
    // "=", "?" and "_" have a meaning of their own in the Q form, so they must be escaped to
    // survive decoding.
    return c > 0x20 && c < 0x7f && c != '=' && c != '?' && c != '_' && c != '\\';
}

std::string qCodeer(std::string_view s) {
    std::string uit;
    for (unsigned char c : s) {
        if (c == ' ') {
            uit += '_';
        } else if (qLetterlijk(c)) {
            uit += static_cast<char>(c);
        } else {
            // Two hex digits per byte: "é" is C3 A9 in UTF-8 and becomes =C3=A9.
            uit += '=';
            uit += kHex[c >> 4];
            uit += kHex[c & 15];
        }
    }
    return uit;
}

std::vector<std::string> bWoorden(std::string_view tekst) {
    std::size_t ruimte = kWoordMax - kBBegin.size() - 2;
    // Base64 length, rounded up to whole groups of three bytes. The room is 75 - 10 - 2 = 63, so
    // 45 bytes (60 characters) fit and 46 (64 characters) do not.
    auto maat = [](std::string_view s) { return (s.size() + 2) / 3 * 4; };
    std::vector<std::string> uit;
    for (auto stuk : knip(tekst, ruimte, maat)) {
        uit.push_back(std::string(kBBegin) + crypto::Base64Encode(stuk) + "?=");
    }
    return uit;
}

std::string voeg(const std::vector<std::string>& woorden, std::string_view tussen) {
    std::string uit;
    for (std::size_t i = 0; i < woorden.size(); ++i) {
        if (i > 0) uit += tussen;
        uit += woorden[i];
    }
    return uit;
}

// A name for a Content-Type or Content-Disposition parameter: no line breaks,
// double quotes become single ones, encoded words when not plain ASCII.
std::string parameterNaam(std::string_view naam) {
    std::string schoon;
    for (char c : naam) {
        if (c == '\r' || c == '\n') continue;
        // A double quote would end the quoted parameter value early.
        schoon += c == '"' ? '\'' : c;
    }
    if (printbaarAscii(schoon, false)) return schoon;
    return voeg(qWoorden(schoon), " ");
}

// The prefix keeps the two boundaries of one mail apart even if the clock gives the same time
// twice.
std::string boundary(std::string_view voorvoegsel, const Klok& klok) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(klok().time_since_epoch()).count();
    return std::string(voorvoegsel) + std::to_string(ns);
}

// Content headers, each without its line end, and the body they describe; usable as a whole mail
// or as a part of a multipart.
struct MimeInhoud {
    std::vector<std::string> koppen;
    std::string body;  // ends in CR LF
};

MimeInhoud tekstDeel(std::string_view soort, std::string_view tekst) {
    // The added CR LF makes a boundary that follows start on a new line.
    return {{"Content-Type: " + std::string(soort) + "; charset=utf-8", "Content-Transfer-Encoding: quoted-printable"},
            quotedPrintable(tekst) + std::string(kCrlf)};
}

void schrijfKoppen(std::string& uit, const std::vector<std::string>& koppen) {
    for (const auto& k : koppen) {
        uit += k;
        uit += kCrlf;
    }
}

}  // namespace

std::chrono::system_clock::time_point Nu() {
    return std::chrono::system_clock::now();
}

std::string regels76(std::string_view base64) {
    std::string uit;
    for (std::size_t i = 0; i < base64.size(); i += 76) {
        // Line ends go only between lines, so callers add the last one: 100 characters give a line
        // of 76 and one of 24.
        if (i > 0) uit += kCrlf;
        uit += base64.substr(i, 76);
    }
    return uit;
}

std::string quotedPrintable(std::string_view tekst) {
    std::string uit;
    std::size_t regel = 0;  // characters on the current output line
    auto zet = [&](std::string_view stuk) {
        // A soft line break when the piece would not fit together with a trailing "=".
        if (regel + stuk.size() > 75) {
            uit += "=\r\n";
            regel = 0;
        }
        uit += stuk;
        regel += stuk.size();
    };
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(tekst[i]);
        // CR LF and a bare LF both come out as CR LF; a lone CR is not a line end and becomes =0D.
        bool regelEinde = c == '\n' || (c == '\r' && i + 1 < tekst.size() && tekst[i + 1] == '\n');
        if (regelEinde) {
            if (c == '\r') ++i;
            uit += kCrlf;
            regel = 0;
            continue;
        }
        // White space at the end of a line may be lost in transport, so "a " before a line end is
        // written as "a=20". The end of the text counts too, since tekstDeel puts a line end after
        // it.
        bool voorEinde = i + 1 == tekst.size() || tekst[i + 1] == '\n' ||
                         (tekst[i + 1] == '\r' && i + 2 < tekst.size() && tekst[i + 2] == '\n');
        bool letterlijk = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !voorEinde);
        // A dot that begins a line is encoded, so no hop can take the line for the end of the data.
        if (c == '.' && regel == 0) letterlijk = false;
        if (letterlijk) {
            char ch = static_cast<char>(c);
            zet(std::string_view(&ch, 1));
        } else {
            // Handed over as one piece, so a soft break cannot split an escape. The array has no
            // closing NUL, hence the explicit length.
            char code[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            zet(std::string_view(code, 3));
        }
    }
    return uit;
}

std::vector<std::string> qWoorden(std::string_view tekst) {
    std::size_t ruimte = kWoordMax - kQBegin.size() - 2;
    auto maat = [](std::string_view s) { return qCodeer(s).size(); };
    std::vector<std::string> uit;
    // Cuts fall between UTF-8 sequences, so each word decodes to whole characters by itself.
    for (auto stuk : knip(tekst, ruimte, maat)) uit.push_back(std::string(kQBegin) + qCodeer(stuk) + "?=");
    return uit;
}

std::string vanKop(std::string_view naam, std::string_view adres) {
    std::string hoek = "<" + std::string(adres) + ">";
    if (naam.empty()) return hoek;
    if (printbaarAscii(naam, true)) {
        std::string uit = "\"";
        for (char c : naam) {
            // Inside a quoted string these two need a backslash: Jan "J" becomes "Jan \"J\"".
            if (c == '"' || c == '\\') uit += '\\';
            uit += c;
        }
        return uit + "\" " + hoek;
    }
    // Specials inside an encoded word of a display name are not allowed in the
    // Q form; the B form carries them.
    bool specials = naam.find_first_of("\"#$%&'(),.:;<>@[]^`{|}~") != std::string_view::npos;
    // Readers drop the space between two adjacent encoded words, so a split name joins up again.
    return voeg(specials ? bWoorden(naam) : qWoorden(naam), " ") + " " + hoek;
}

std::string datumKop(std::chrono::system_clock::time_point tijd) {
    // Fixed English names, as mail dates require; strftime would follow the process locale.
    static constexpr const char* dagen[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* maanden[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::chrono::system_clock::to_time_t(tijd);
    std::tm lokaal{};
    localtime_r(&t, &lokaal);
    // From seconds to minutes east of UTC. An offset of -12600 gives -210, printed as -0330.
    long zone = lokaal.tm_gmtoff / 60;
    char teken = zone < 0 ? '-' : '+';
    // The sign is printed apart; a negative value would put a minus in both the hours and the
    // minutes.
    if (zone < 0) zone = -zone;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", dagen[lokaal.tm_wday % 7],
                  lokaal.tm_mday, maanden[lokaal.tm_mon % 12], lokaal.tm_year + 1900, lokaal.tm_hour, lokaal.tm_min,
                  lokaal.tm_sec, teken, zone / 60, zone % 60);
    return buf;
}

std::string SchrijfMime(const Uitgaand& b, const Klok& klok) {
    std::string uit;
    uit += "From: " + vanKop(b.VanNaam, b.VanAdres) + std::string(kCrlf);
    uit += "To: " + b.Aan + std::string(kCrlf);
    // A printable subject stays as it is unless the line would pass the 998-octet limit.
    bool letterlijk = printbaarAscii(b.Onderwerp, true) && b.Onderwerp.size() + 9 <= 998;
    // Folded with one encoded word per line; the space after the line break marks a continuation
    // of the header, and readers leave it out between the words.
    uit += "Subject: " + (letterlijk ? b.Onderwerp : voeg(qWoorden(b.Onderwerp), "\r\n ")) + std::string(kCrlf);
    uit += "Date: " + datumKop(klok()) + std::string(kCrlf);
    uit += "MIME-Version: 1.0\r\n";
    if (!b.CC.empty()) {
        std::string cc = voeg(b.CC, ", ");
        // The 4 is the length of "Cc: ". A list of 74 characters stays on one line; from 75 on
        // each address gets its own line.
        if (cc.size() + 4 > 78) cc = voeg(b.CC, ",\r\n ");
        uit += "Cc: " + cc + std::string(kCrlf);
    }

    MimeInhoud inhoud;
    if (b.logo) {
        // With a logo the mail is HTML even when only plain text was given. Ready HTML is used as
        // it stands, so it must refer to the logo itself.
        std::string html = b.Html.empty() ? Html(b.Tekst, b.logo) : b.Html;
        std::string grens = boundary("orvanta-", klok);
        std::string naam = parameterNaam(b.logo->Naam);
        auto deel = tekstDeel("text/html", html);
        inhoud.koppen = {"Content-Type: multipart/related; boundary=\"" + grens + "\""};
        std::string& body = inhoud.body;
        body += "--" + grens + "\r\n";
        schrijfKoppen(body, deel.koppen);
        // The blank line ends the headers of the part; without it the content would be read as
        // headers.
        body += kCrlf;
        body += deel.body;
        body += "--" + grens + "\r\n";
        body += "Content-Type: " + b.logo->Mime + "; name=\"" + naam + "\"\r\n";
        body += "Content-Transfer-Encoding: base64\r\n";
        // Must match the cid in the image tag that Omlijst writes, or the logo will not show in
        // its place.
        body += "Content-ID: <logo@brennick>\r\n";
        body += "Content-Disposition: inline; filename=\"" + naam + "\"\r\n\r\n";
        body += regels76(crypto::Base64Encode(b.logo->Bytes)) + "\r\n";
        body += "--" + grens + "--\r\n";
    } else if (!b.Html.empty()) {
        inhoud = tekstDeel("text/html", b.Html);
    } else {
        inhoud = tekstDeel("text/plain", b.Tekst);
    }

    if (!b.Bijlagen.empty()) {
        std::string grens = boundary("orvanta-bijlagen-", klok);
        // Whatever was built above, a single text part or the multipart/related, becomes the first
        // part here, with its own headers.
        std::string body = "--" + grens + "\r\n";
        schrijfKoppen(body, inhoud.koppen);
        body += kCrlf;
        body += inhoud.body;
        for (const auto& bijlage : b.Bijlagen) {
            std::string soort = bijlage.Mime;
            // A line break in the type would end the header early, so such a type is replaced just
            // like an empty one.
            if (soort.empty() || soort.find_first_of("\r\n") != std::string::npos) soort = "application/octet-stream";
            std::string naam = parameterNaam(bijlage.Naam);
            body += "--" + grens + "\r\n";
            body += "Content-Type: " + soort + "; name=\"" + naam + "\"\r\n";
            body += "Content-Transfer-Encoding: base64\r\n";
            body += "Content-Disposition: attachment; filename=\"" + naam + "\"\r\n\r\n";
            body += regels76(crypto::Base64Encode(bijlage.Data)) + "\r\n";
        }
        body += "--" + grens + "--\r\n";
        // Replaces `inhoud` only now, after its headers and body were copied into the first part.
        inhoud = {{"Content-Type: multipart/mixed; boundary=\"" + grens + "\""}, std::move(body)};
    }

    // The outermost content headers close the header block that began with From, and the blank
    // line after them starts the body.
    schrijfKoppen(uit, inhoud.koppen);
    uit += kCrlf;
    uit += inhoud.body;
    return uit;
}

}  // namespace orvanta::mail
