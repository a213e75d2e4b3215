#include "mail/imap_lezer.h"

namespace orvanta::mail {

Leeg leesSearch(Lezer& l, std::vector<std::uint32_t>& nummers) {
    if (l.woord() != "SEARCH") return l.slaRestOver();
    while (!l.eindeRegel()) {
        std::string n = l.woord();
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        if (ec == std::errc() && p == n.data() + n.size() && v > 0) nummers.push_back(v);
        if (n.empty()) l.neem(1);
    }
    return {};
}

Leeg leesFetch(Lezer& l, std::vector<RuwBericht>& berichten) {
    l.woord();  // the sequence number
    if (l.woord() != "FETCH") return l.slaRestOver();
    l.slaSpatiesOver();
    if (!l.op('(')) return l.slaRestOver();
    l.neem(1);
    RuwBericht b;
    bool heeftBody = false, teGroot = false;
    for (;;) {
        l.slaSpatiesOver();
        if (l.op(')')) {
            l.neem(1);
            break;
        }
        if (l.eindeRegel()) return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
        std::string sleutel = l.woord();
        if (sleutel == "UID") {
            std::string n = l.woord();
            std::from_chars(n.data(), n.data() + n.size(), b.Nummer);
        } else if (sleutel == "BODY[]") {
            b.Data = PROBEER(l.nstring(true, kMaxBericht, &teGroot));
            heeftBody = true;
        } else if (sleutel.empty()) {
            l.neem(1);
        } else {
            PROBEER(l.slaWaardeOver());
        }
    }
    PROBEER(l.slaRestOver());
    if (heeftBody && !teGroot && b.Nummer > 0) berichten.push_back(std::move(b));
    return {};
}

}  // namespace orvanta::mail
