// POP3 and SMTP server replies as the mail clients read them: any bytes must
// end in a result or an error, never in a crash, a hang or unbounded memory.
// The first byte chooses the reader; the rest are the server's lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/antwoord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanta;
    if (size == 0) return 0;
    const std::uint8_t keuze = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    mail::RegelBron bron = [&rest]() -> Uitkomst<std::string> {
        if (rest.empty()) return fout("einde");
        auto lf = rest.find('\n');
        std::string regel(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!regel.empty() && regel.back() == '\r') regel.pop_back();
        return regel;
    };
    switch (keuze % 3) {
        case 0:
            while (!rest.empty()) (void)mail::pop3Status(bron);
            break;
        case 1: {
            // Lines in pieces of at most 7 bytes, so that pieces and line ends meet anywhere.
            std::string regel;
            std::size_t pos = 0;
            bool heel = true;
            mail::StukBron stukken = [&]() -> Uitkomst<mail::RegelStuk> {
                if (pos >= regel.size() && heel) {
                    regel = PROBEER(bron());
                    pos = 0;
                }
                std::string stuk = regel.substr(pos, 7);
                pos += stuk.size();
                heel = pos >= regel.size();
                return mail::RegelStuk{std::move(stuk), heel};
            };
            bool teGroot = false;
            if (auto t = mail::pop3Meerregelig(stukken, 4096, teGroot)) (void)mail::pop3Lijst(*t);
            break;
        }
        default:
            while (!rest.empty())
                if (auto a = mail::leesSmtpAntwoord(bron)) (void)a->tekst();
            break;
    }
    return 0;
}
