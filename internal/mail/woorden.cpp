#include "mail/woorden.h"

#include <gmime/gmime.h>

#include <cerrno>

#include "crypto/crypto.h"
#include "text/text.h"

namespace orvanta::mail {

namespace {

constexpr std::string_view kVervanging = "\xEF\xBF\xBD";

int hexWaarde(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> qDecodeer(std::string_view s) {
    std::string uit;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            uit += ' ';
        } else if (s[i] == '=') {
            if (i + 2 >= s.size()) return std::nullopt;
            int hoog = hexWaarde(s[i + 1]), laag = hexWaarde(s[i + 2]);
            if (hoog < 0 || laag < 0) return std::nullopt;
            uit += static_cast<char>(hoog * 16 + laag);
            i += 2;
        } else {
            uit += s[i];
        }
    }
    return uit;
}

// One encoded word found at `begin` of `kop`: its end (past "?=") and its
// parts. Empty when the text there does not have the form of one.
struct Woord {
    std::size_t eind;
    std::string_view tekenset;
    char codering;
    std::string_view inhoud;
};

std::optional<Woord> vindWoord(std::string_view kop, std::size_t begin) {
    std::size_t vraag1 = kop.find('?', begin + 2);
    if (vraag1 == std::string_view::npos || vraag1 == begin + 2) return std::nullopt;
    if (vraag1 + 2 >= kop.size() || kop[vraag1 + 2] != '?') return std::nullopt;
    char codering = static_cast<char>(g_ascii_tolower(kop[vraag1 + 1]));
    if (codering != 'q' && codering != 'b') return std::nullopt;
    std::size_t einde = kop.find("?=", vraag1 + 3);
    if (einde == std::string_view::npos) return std::nullopt;
    std::string_view tekenset = kop.substr(begin + 2, vraag1 - begin - 2);
    std::string_view inhoud = kop.substr(vraag1 + 3, einde - vraag1 - 3);
    for (char c : tekenset)
        if (text::IsAsciiSpace(c)) return std::nullopt;
    for (char c : inhoud)
        if (text::IsAsciiSpace(c)) return std::nullopt;
    return Woord{einde + 2, tekenset, codering, inhoud};
}

}  // namespace

std::string kleinAscii(std::string_view s) {
    std::string uit(s);
    for (char& c : uit) c = static_cast<char>(g_ascii_tolower(c));
    return uit;
}

void gmimeKlaar() {
    static const bool klaar = [] {
        g_mime_init();
        return true;
    }();
    (void)klaar;
}

std::optional<std::string> naarUtf8(std::string_view bytes, std::string_view tekensetIn, Omzetting wijze) {
    std::string tekenset = kleinAscii(text::Trim(tekensetIn.substr(0, tekensetIn.find('*'))));
    if (tekenset == "utf-8" || tekenset == "utf8" || tekenset == "us-ascii" || tekenset == "ascii") {
        if (wijze == Omzetting::streng && !text::ValidUtf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    if (tekenset.empty()) return std::nullopt;
    gmimeKlaar();
    iconv_t cd = g_mime_iconv_open("UTF-8", tekenset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string uit;
    uit.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    std::size_t inOver = bytes.size();
    char buf[4096];
    bool goed = true;
    while (inOver > 0) {
        char* o = buf;
        std::size_t oOver = sizeof buf;
        std::size_t r = iconv(cd, &in, &inOver, &o, &oOver);
        uit.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (wijze == Omzetting::streng) {
            goed = false;
            break;
        }
        // An invalid byte, or an incomplete sequence at the end: one replacement, then go on after it.
        uit += kVervanging;
        ++in;
        --inOver;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (goed) {
        // Stateful sets (ISO-2022-JP) may owe a return to the initial state.
        char* o = buf;
        std::size_t oOver = sizeof buf;
        iconv(cd, nullptr, nullptr, &o, &oOver);
        uit.append(buf, static_cast<std::size_t>(o - buf));
    }
    g_mime_iconv_close(cd);
    if (!goed) return std::nullopt;
    return uit;
}

std::optional<std::string> decodeWoorden(std::string_view kop) {
    std::string uit;
    std::size_t i = 0;
    bool naWoord = false;  // the text since `i` follows an encoded word
    while (i < kop.size()) {
        std::size_t begin = kop.find("=?", i);
        if (begin == std::string_view::npos) {
            uit += kop.substr(i);
            break;
        }
        auto woord = vindWoord(kop, begin);
        if (!woord) {
            uit += kop.substr(i, begin + 2 - i);
            i = begin + 2;
            naWoord = false;
            continue;
        }
        std::string_view tussen = kop.substr(i, begin - i);
        bool alleenWit = true;
        for (char c : tussen) alleenWit = alleenWit && text::IsAsciiSpace(c);
        if (!(naWoord && alleenWit)) uit += tussen;

        std::optional<std::string> ruw;
        if (woord->codering == 'q') {
            ruw = qDecodeer(woord->inhoud);
        } else if (auto b = crypto::Base64Decode(woord->inhoud)) {
            ruw = std::move(*b);
        }
        if (!ruw) return std::nullopt;
        auto tekst = naarUtf8(*ruw, woord->tekenset, Omzetting::streng);
        if (!tekst) return std::nullopt;
        uit += *tekst;
        i = woord->eind;
        naWoord = true;
    }
    return uit;
}

}  // namespace orvanta::mail
