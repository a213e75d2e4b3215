#include "mail/woorden.h"

#include <gmime/gmime.h>

#include <algorithm>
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

std::string alsUtf8(std::string_view bytes) {
    if (text::ValidUtf8(bytes)) return std::string(bytes);
    // windows-1252 gives every byte but five a character; those five become U+FFFD.
    return naarUtf8(bytes, "windows-1252", Omzetting::vervangend).value_or(std::string());
}

std::optional<std::string> naarUtf8(std::string_view bytes, std::string_view tekensetIn, Omzetting wijze) {
    std::string tekenset = kleinAscii(text::Trim(tekensetIn.substr(0, tekensetIn.find('*'))));
    if (tekenset == "utf-8" || tekenset == "utf8" || tekenset == "us-ascii" || tekenset == "ascii") {
        if (text::ValidUtf8(bytes)) return std::string(bytes);
        if (wijze == Omzetting::streng) return std::nullopt;
        return alsUtf8(bytes);
    }
    if (tekenset.empty()) {
        if (wijze == Omzetting::streng) return std::nullopt;
        return alsUtf8(bytes);
    }
    // Text labelled GB2312 is often written in its supersets; GB18030 reads
    // every GB2312 and GBK text the same way and the rest as well.
    if (tekenset == "gb2312" || tekenset == "gbk" || tekenset == "x-gbk" || tekenset == "csgb2312" ||
        tekenset == "euc-cn")
        tekenset = "gb18030";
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

namespace {

// The bytes of a run of adjacent encoded words of one character set and one
// encoding. Base64 words are joined before they are decoded, so a character
// or a quantum split over two words comes out whole; padding ends a quantum
// wherever it stands, and surplus padding is ignored.
class Reeks {
  public:
    bool past(const Woord& w) const {
        return actief_ && w.codering == codering_ && kleinAscii(w.tekenset) == kleinAscii(tekenset_);
    }
    void begin(const Woord& w) {
        actief_ = true;
        geldigBase64_ = true;
        tekenset_ = w.tekenset;
        codering_ = w.codering;
        bytes_.clear();
        b64_.clear();
        ruw_.clear();
    }
    void voegToe(const Woord& w, std::string_view ruw) {
        ruw_ += ruw;
        if (codering_ == 'q') {
            bytes_ += qDecodeer(w.inhoud).value_or(std::string(w.inhoud));
            return;
        }
        std::string_view inhoud = w.inhoud;
        const bool opgevuld = inhoud.ends_with('=');
        while (inhoud.ends_with('=')) inhoud.remove_suffix(1);
        b64_ += inhoud;
        const std::size_t heel = opgevuld ? b64_.size() : b64_.size() / 4 * 4;
        decodeerBase64(heel);
    }
    // The run as UTF-8; in a character set nobody knows, the words as they were written.
    std::string sluit(bool* onbekendeSet) {
        decodeerBase64(b64_.size());
        actief_ = false;
        if (!geldigBase64_) return alsUtf8(ruw_);
        auto tekst = naarUtf8(bytes_, tekenset_, Omzetting::vervangend);
        if (tekst) return std::move(*tekst);
        if (onbekendeSet != nullptr) *onbekendeSet = true;
        return alsUtf8(ruw_);
    }
    bool actief() const { return actief_; }

  private:
    void decodeerBase64(std::size_t n) {
        std::string stuk = b64_.substr(0, n);
        b64_.erase(0, n);
        if (stuk.size() % 4 == 1) stuk.pop_back();  // a lone sextet carries no whole byte
        while (stuk.size() % 4 != 0) stuk += '=';
        if (auto b = crypto::Base64Decode(stuk)) {
            bytes_ += *b;
        } else {
            geldigBase64_ = false;
        }
    }

    bool actief_ = false;
    bool geldigBase64_ = true;
    std::string_view tekenset_;
    char codering_ = 'q';
    std::string bytes_, b64_, ruw_;
};

}  // namespace

std::string decodeWoorden(std::string_view kop, bool* onbekendeSet) {
    if (onbekendeSet != nullptr) *onbekendeSet = false;
    std::string uit;
    Reeks reeks;
    std::size_t i = 0;
    auto tekst = [&](std::string_view t) {
        if (reeks.actief()) uit += reeks.sluit(onbekendeSet);
        uit += alsUtf8(t);
    };
    while (i < kop.size()) {
        std::size_t begin = kop.find("=?", i);
        if (begin == std::string_view::npos) {
            tekst(kop.substr(i));
            break;
        }
        auto woord = vindWoord(kop, begin);
        if (!woord) {
            tekst(kop.substr(i, begin + 2 - i));
            i = begin + 2;
            continue;
        }
        std::string_view tussen = kop.substr(i, begin - i);
        const bool alleenWit = std::all_of(tussen.begin(), tussen.end(), [](char c) { return text::IsAsciiSpace(c); });
        // White space between two encoded words belongs to neither.
        if (!(reeks.actief() && alleenWit)) tekst(tussen);
        if (!reeks.past(*woord)) {
            if (reeks.actief()) uit += reeks.sluit(onbekendeSet);
            reeks.begin(*woord);
        }
        reeks.voegToe(*woord, kop.substr(begin, woord->eind - begin));
        i = woord->eind;
    }
    if (reeks.actief()) uit += reeks.sluit(onbekendeSet);
    return uit;
}

}  // namespace orvanta::mail
