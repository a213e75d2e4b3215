/*
 * Collects numbers from SEARCH responses, and messages or sizes from FETCH responses. Both FETCH
 * readers share one loop over the key-value list and hand it a callback that stores the values
 * they want in local variables. A FETCH result is appended after the whole response has been read,
 * so an error halfway adds nothing.
 */
#include "mail/imap_lezer.h"

#include <functional>

namespace orvanta::mail {

Leeg leesSearch(ImapLezer& l, std::vector<std::uint32_t>& nummers) {
    if (l.woord() != "SEARCH") return l.slaRestOver();
    while (!l.eindeRegel()) {
        std::string n = l.woord();
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        // The whole word must be a nonzero number that fits 32 bits: "12x", "0" and "4294967296"
        // are passed over without an error.
        if (ec == std::errc() && p == n.data() + n.size() && v > 0) nummers.push_back(v);
        // woord stops at a parenthesis without taking it; without this step the loop would stay
        // there forever.
        if (n.empty()) l.neem(1);
    }
    return {};
}

namespace {

// "n FETCH (key value ...)" after "* ": each key goes to `veld`, which reads its value and
// answers whether it did; other keys are skipped. False when the response is no FETCH.
Uitkomst<bool> leesFetchVelden(ImapLezer& l, const std::function<Uitkomst<bool>(const std::string&)>& veld) {
    l.woord();  // the sequence number
    if (l.woord() != "FETCH") {
        PROBEER(l.slaRestOver());
        return false;
    }
    l.slaSpatiesOver();
    if (!l.op('(')) {
        PROBEER(l.slaRestOver());
        return false;
    }
    l.neem(1);
    for (;;) {
        l.slaSpatiesOver();
        if (l.op(')')) {
            l.neem(1);
            break;
        }
        // Reading a literal also loads the line after it, so a line that ends here means an
        // unclosed list.
        if (l.eindeRegel()) return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
        std::string sleutel = l.woord();
        if (sleutel.empty()) {
            l.neem(1);
        } else if (!PROBEER(veld(sleutel))) {
            PROBEER(l.slaWaardeOver());
        }
    }
    PROBEER(l.slaRestOver());
    return true;
}

template <class T>
void leesGetal(ImapLezer& l, T& waarde, bool* gelukt = nullptr) {
    std::string n = l.woord();
    // Without digits or on overflow waarde keeps its old value; "12x" stores 12 but sets gelukt to
    // false.
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), waarde);
    if (gelukt != nullptr) *gelukt = ec == std::errc() && p == n.data() + n.size();
}

}  // namespace

Leeg leesFetch(ImapLezer& l, std::vector<RuwBericht>& berichten) {
    RuwBericht b;
    bool heeftBody = false, teGroot = false;
    auto velden = leesFetchVelden(l, [&](const std::string& sleutel) -> Uitkomst<bool> {
        if (sleutel == "UID") {
            leesGetal(l, b.Nummer);
        } else if (sleutel == "BODY[]") {
            // A literal over kMaxBericht is still read, so that the next key is found after it,
            // but its bytes are dropped; teGroot tells that empty result from an empty body.
            b.Data = PROBEER(l.nstring(true, kMaxBericht, &teGroot));
            heeftBody = true;
        } else {
            return false;
        }
        return true;
    });
    auto fetch = PROBEER(std::move(velden));
    if (fetch && heeftBody && !teGroot && b.Nummer > 0) {
        b.Grootte = b.Data.size();
        KeurRegels(b);
        berichten.push_back(std::move(b));
    }
    return {};
}

Leeg leesGrootte(ImapLezer& l, std::vector<std::pair<std::uint32_t, std::size_t>>& groottes) {
    std::uint32_t uid = 0;
    std::size_t grootte = 0;
    // A size of 0 is valid, so a flag records whether one was read.
    bool heeftGrootte = false;
    auto velden = leesFetchVelden(l, [&](const std::string& sleutel) -> Uitkomst<bool> {
        if (sleutel == "UID") {
            leesGetal(l, uid);
        } else if (sleutel == "RFC822.SIZE") {
            leesGetal(l, grootte, &heeftGrootte);
        } else {
            return false;
        }
        return true;
    });
    auto fetch = PROBEER(std::move(velden));
    if (fetch && uid > 0 && heeftGrootte) groottes.emplace_back(uid, grootte);
    return {};
}

}  // namespace orvanta::mail
