/*
 * Turns the lines a mail server sends into results or errors. For a POP3 command with a long
 * answer, pop3Status reads the first line, pop3Meerregelig the lines after it, and pop3Lijst
 * splits that text into numbered entries. leesSmtpAntwoord gathers a whole SMTP reply by itself.
 * Nothing is kept between calls; the position in the stream lives in the source passed in.
 */
#include "mail/antwoord.h"

#include <charconv>

#include "text/format.h"

namespace orvanta::mail {

Fout alsAanmelding(Fout f) {
    if (!f.is(FoutSoort::geweigerd)) return f;
    return Fout(f.tekst(), FoutSoort::aanmelding, f.status());
}

Uitkomst<std::string> pop3Status(const RegelBron& bron) {
    std::string regel = PROBEER(bron());
    if (!regel.starts_with("+OK")) return fout(regel, FoutSoort::geweigerd);
    return regel.substr(3);
}

Uitkomst<std::string> pop3Meerregelig(const StukBron& bron, std::size_t max, bool& teGroot) {
    std::string uit;
    teGroot = false;
    bool regelBegin = true;
    for (;;) {
        RegelStuk stuk = PROBEER(bron());
        std::string_view r = stuk.tekst;
        // Only a whole line counts: when "1234567." arrives as "1234567" and ".", the second piece
        // is not the end.
        if (regelBegin && stuk.heel && r == ".") return uit;
        if (regelBegin && r.starts_with("..")) r.remove_prefix(1);
        const std::size_t erbij = r.size() + (stuk.heel ? 2 : 0);
        // Once set, this stays set, so a later short line cannot follow a gap. With max 10, "abcd"
        // takes 6 bytes, "efgh" would make 12, and even "x" is then dropped.
        if (uit.size() + erbij > max) teGroot = true;
        if (!teGroot) {
            uit += r;
            if (stuk.heel) uit += "\r\n";
        }
        regelBegin = stuk.heel;
    }
}

std::map<std::uint32_t, std::string> pop3Lijst(std::string_view tekst) {
    std::map<std::uint32_t, std::string> uit;
    while (!tekst.empty()) {
        const auto eind = tekst.find("\r\n");
        std::string_view regel = tekst.substr(0, eind);
        // Without the npos case, eind + 2 would wrap to 1 and the last line be read again.
        tekst = eind == std::string_view::npos ? std::string_view() : tekst.substr(eind + 2);
        const auto spatie = regel.find(' ');
        if (spatie == std::string_view::npos) continue;
        std::uint32_t n = 0;
        auto [p, ec] = std::from_chars(regel.data(), regel.data() + spatie, n);
        // Skips "12x abc" and numbers over 32 bits.
        if (ec != std::errc() || p != regel.data() + spatie) continue;
        std::string_view waarde = regel.substr(spatie + 1);
        waarde = waarde.substr(0, waarde.find(' '));
        if (!waarde.empty()) uit[n] = std::string(waarde);
    }
    return uit;
}

std::string SmtpAntwoord::tekst() const {
    std::string uit = std::to_string(code);
    for (std::size_t i = 0; i < regels.size(); ++i) uit += (i == 0 ? " " : "; ") + regels[i];
    return uit;
}

Uitkomst<SmtpAntwoord> leesSmtpAntwoord(const RegelBron& bron) {
    SmtpAntwoord a;
    for (int n = 0; n < 1000; ++n) {
        auto gelezen = bron();
        if (!gelezen) return std::unexpected(gelezen.error());
        const std::string& regel = *gelezen;
        int code = 0;
        // The length test comes first because from_chars reads three bytes; a.code is 0 until a
        // line is accepted.
        if (regel.size() < 3 || std::from_chars(regel.data(), regel.data() + 3, code).ec != std::errc() ||
            (regel.size() > 3 && regel[3] != ' ' && regel[3] != '-') || (a.code != 0 && code != a.code)) {
            return fout("onverwacht antwoord van de mailserver: " + text::Quote(regel.substr(0, 200)),
                        FoutSoort::extern_);
        }
        a.code = code;
        a.regels.push_back(regel.size() > 4 ? regel.substr(4) : "");
        if (regel.size() == 3 || regel[3] == ' ') return a;
    }
    return fout("onverwacht antwoord van de mailserver: te veel regels", FoutSoort::extern_);
}

}  // namespace orvanta::mail
