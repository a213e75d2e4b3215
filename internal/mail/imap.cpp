// IMAP4rev1 reader: LOGIN, SELECT, SEARCH UNSEEN, FETCH (UID BODY.PEEK[]) and,
// when the pass is finished, UID STORE +FLAGS.SILENT (\Seen) and LOGOUT.
#include <algorithm>
#include <charconv>
#include <memory>

#include "mail/adres.h"
#include "mail/ophalen.h"
#include "mail/verbinding.h"

namespace orvanta::mail {

namespace {

// Reads server responses token by token; literals ("{n}" at the end of a
// line) are read from the connection as they come.
class Lezer {
public:
    explicit Lezer(net::Conn& conn) : conn_(conn) {}

    Leeg volgendeRegel() {
        regel_ = PROBEER(conn_.ReadLine(1 << 20));
        pos_ = 0;
        return {};
    }
    std::string_view rest() const { return std::string_view(regel_).substr(pos_); }
    bool op(char c) const { return pos_ < regel_.size() && regel_[pos_] == c; }
    bool eindeRegel() const { return pos_ >= regel_.size(); }
    void slaSpatiesOver() {
        while (op(' ')) ++pos_;
    }
    void neem(std::size_t n) { pos_ = std::min(regel_.size(), pos_ + n); }

    // An atom-like word; brackets belong to it ("BODY[]", "[UIDNEXT").
    std::string woord() {
        slaSpatiesOver();
        std::size_t begin = pos_;
        int diepte = 0;
        while (pos_ < regel_.size()) {
            char c = regel_[pos_];
            if (c == '[') ++diepte;
            if (c == ']') --diepte;
            if (diepte <= 0 && (c == ' ' || c == '(' || c == ')' || (c == ']' && diepte < 0))) break;
            ++pos_;
        }
        return regel_.substr(begin, pos_ - begin);
    }

    // A quoted string, a literal or NIL. With `bewaar` false a literal is read
    // and dropped (bytes are not kept); `teGroot` tells that it passed `max`.
    Uitkomst<std::string> nstring(bool bewaar, std::size_t max, bool* teGroot = nullptr) {
        slaSpatiesOver();
        if (teGroot != nullptr) *teGroot = false;
        if (op('"')) {
            std::string uit;
            ++pos_;
            while (pos_ < regel_.size() && regel_[pos_] != '"') {
                if (regel_[pos_] == '\\' && pos_ + 1 < regel_.size()) ++pos_;
                uit += regel_[pos_++];
            }
            ++pos_;
            return uit;
        }
        if (op('{')) {
            auto sluit = regel_.find('}', pos_);
            if (sluit == std::string::npos || sluit != regel_.size() - 1) {
                return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
            }
            std::size_t n = 0;
            auto begin = regel_.data() + pos_ + 1;
            auto eind = regel_.data() + sluit;
            if (eind > begin && *(eind - 1) == '+') --eind;
            auto [p, ec] = std::from_chars(begin, eind, n);
            if (ec != std::errc() || p != eind) return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
            std::string uit;
            bool houden = bewaar && n <= max;
            if (teGroot != nullptr) *teGroot = n > max;
            for (std::size_t gelezen = 0; gelezen < n;) {
                std::size_t stuk = std::min<std::size_t>(n - gelezen, 1 << 20);
                std::string bytes = PROBEER(conn_.ReadBytes(stuk));
                if (houden) uit += bytes;
                gelezen += stuk;
            }
            PROBEER(volgendeRegel());
            return uit;
        }
        std::string w = woord();
        return w == "NIL" ? std::string() : w;
    }

    // Skips one value of any kind: list, string, literal or atom.
    Leeg slaWaardeOver() {
        slaSpatiesOver();
        if (op('(')) {
            ++pos_;
            for (;;) {
                slaSpatiesOver();
                if (op(')')) {
                    ++pos_;
                    return {};
                }
                if (eindeRegel()) return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
                PROBEER(slaWaardeOver());
            }
        }
        if (op('"') || op('{')) {
            PROBEER(nstring(false, 0));
            return {};
        }
        if (woord().empty()) ++pos_;  // a stray character; never loop on it
        return {};
    }

    // Skips what is left of the current response, literals included.
    Leeg slaRestOver() {
        while (!eindeRegel()) PROBEER(slaWaardeOver());
        return {};
    }

private:
    net::Conn& conn_;
    std::string regel_;
    std::size_t pos_ = 0;
};

class Sessie {
public:
    explicit Sessie(net::Conn conn) : conn_(std::make_shared<net::Conn>(std::move(conn))) {}

    std::shared_ptr<net::Conn> conn() const { return conn_; }

    Leeg begroeting() {
        Lezer l(*conn_);
        PROBEER(l.volgendeRegel());
        std::string ster = l.woord();
        std::string status = l.woord();
        if (ster != "*" || (status != "OK" && status != "PREAUTH")) {
            return fout("onverwachte begroeting van de IMAP-server: " + citeer(l.rest().substr(0, 200)),
                        FoutSoort::extern_);
        }
        return {};
    }

    // Sends a command and reads until its tagged reply; untagged responses go
    // to `bij` (with the reader placed after "* "), which must consume them.
    Leeg opdracht(std::string_view opdracht, const std::function<Leeg(Lezer&)>& bij = nullptr) {
        std::string tag = "a" + std::to_string(++teller_);
        PROBEER(conn_->WriteLine(tag + " " + std::string(opdracht)));
        return antwoord(tag, bij);
    }

    // A command with arguments that may need literals (user name, password).
    Leeg opdrachtMetTeksten(std::string_view naam, std::initializer_list<std::string_view> teksten) {
        std::string tag = "a" + std::to_string(++teller_);
        std::string regel = tag + " " + std::string(naam);
        for (auto t : teksten) {
            bool gewoon = std::all_of(t.begin(), t.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
            if (gewoon) {
                regel += " \"";
                for (char c : t) {
                    if (c == '"' || c == '\\') regel += '\\';
                    regel += c;
                }
                regel += '"';
                continue;
            }
            regel += " {" + std::to_string(t.size()) + "}";
            PROBEER(conn_->WriteLine(regel));
            Lezer l(*conn_);
            PROBEER(l.volgendeRegel());
            if (!l.op('+')) return fout(std::string(l.rest().substr(0, 200)), FoutSoort::extern_);
            regel = std::string(t);
        }
        PROBEER(conn_->WriteLine(regel));
        return antwoord(tag, nullptr);
    }

    Leeg starttls(const net::TlsSettings& tls) {
        PROBEER(opdracht("STARTTLS"));
        return conn_->StartTls(tls, kVerbindTijd);
    }

private:
    Leeg antwoord(const std::string& tag, const std::function<Leeg(Lezer&)>& bij) {
        Lezer l(*conn_);
        for (;;) {
            PROBEER(l.volgendeRegel());
            std::string eerste = l.woord();
            if (eerste == "*") {
                if (bij) {
                    PROBEER(bij(l));
                } else {
                    PROBEER(l.slaRestOver());
                }
                continue;
            }
            if (eerste == "+") continue;
            if (eerste != tag) return fout("ongeldig antwoord van de IMAP-server", FoutSoort::extern_);
            std::string status = l.woord();
            l.slaSpatiesOver();
            if (status == "OK") return {};
            std::string tekst(l.rest().substr(0, 300));
            return fout(tekst.empty() ? status : tekst, FoutSoort::extern_);
        }
    }

    std::shared_ptr<net::Conn> conn_;
    unsigned teller_ = 0;
};

std::string reeks(const std::vector<std::uint32_t>& nummers) {
    std::string uit;
    for (std::size_t i = 0; i < nummers.size();) {
        std::size_t j = i;
        while (j + 1 < nummers.size() && nummers[j + 1] == nummers[j] + 1) ++j;
        if (!uit.empty()) uit += ',';
        uit += std::to_string(nummers[i]);
        if (j > i) uit += ":" + std::to_string(nummers[j]);
        i = j + 1;
    }
    return uit;
}

Uitkomst<net::Conn> verbind(const Imap& s) {
    if (s.Poort < 1 || s.Poort > 65535) return fout("ongeldige poort " + std::to_string(s.Poort));
    auto poort = static_cast<std::uint16_t>(s.Poort);
    if (!s.SSL) {
        auto conn = PROBEER(net::Conn::Dial(s.Host, poort, kVerbindTijd));
        conn.SetTimeout(kAntwoordTijd);
        return conn;
    }
    net::TlsFailure waarom = net::TlsFailure::none;
    auto tls = tlsDialer(s.Host, poort, s.Host, s.CertOverslaan, &waarom);
    if (tls || waarom != net::TlsFailure::plainTextPeer) return tls;
    // The server speaks plain text on this port: the same settings over STARTTLS.
    auto conn = PROBEER(net::Conn::Dial(s.Host, poort, kVerbindTijd));
    conn.SetTimeout(kAntwoordTijd);
    return conn;
}

}  // namespace

Uitkomst<Ophaling> Imap::Haal() const {
    auto verbinding = verbind(*this);
    if (!verbinding) return fout(wikkel(verbinding.error(), "IMAP-server niet bereikbaar"));
    bool starttls = SSL && !verbinding->IsTls();
    Sessie sessie(std::move(*verbinding));
    auto conn = sessie.conn();
    auto mislukt = [&](Fout f) {
        conn->Close();
        return std::unexpected(std::move(f));
    };

    if (auto r = sessie.begroeting(); !r) return mislukt(wikkel(r.error(), "IMAP-server niet bereikbaar"));
    if (starttls) {
        if (auto r = sessie.starttls(tlsInstellingen(Host, CertOverslaan)); !r) {
            return mislukt(wikkel(r.error(), "IMAP-server niet bereikbaar"));
        }
    }
    if (auto r = sessie.opdrachtMetTeksten("LOGIN", {Gebruiker, Wachtwoord}); !r) {
        return mislukt(wikkel(r.error(), "aanmelden bij IMAP mislukt"));
    }
    if (auto r = sessie.opdracht("SELECT \"INBOX\""); !r) return mislukt(wikkel(r.error(), "postvak openen mislukt"));

    std::vector<std::uint32_t> ongelezen;
    auto zoek = sessie.opdracht("SEARCH UNSEEN", [&](Lezer& l) -> Leeg {
        if (l.woord() != "SEARCH") return l.slaRestOver();
        while (!l.eindeRegel()) {
            std::string n = l.woord();
            std::uint32_t v = 0;
            if (std::from_chars(n.data(), n.data() + n.size(), v).ec == std::errc() && v > 0) ongelezen.push_back(v);
            if (n.empty()) l.neem(1);
        }
        return {};
    });
    if (!zoek) return mislukt(zoek.error());

    auto sluiten = [conn] {
        if (conn->IsOpen()) {
            (void)conn->WriteLine("z LOGOUT");
            conn->Close();
        }
    };
    std::sort(ongelezen.begin(), ongelezen.end());
    ongelezen.erase(std::unique(ongelezen.begin(), ongelezen.end()), ongelezen.end());
    if (ongelezen.size() > kPerPas) ongelezen.resize(kPerPas);

    auto afronden = [sessie](std::span<const std::uint32_t> verwerkt) mutable -> Leeg {
        auto c = sessie.conn();
        std::vector<std::uint32_t> uids(verwerkt.begin(), verwerkt.end());
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        Leeg uitkomst;
        if (!uids.empty()) uitkomst = sessie.opdracht("UID STORE " + reeks(uids) + " +FLAGS.SILENT (\\Seen)");
        if (c->IsOpen()) {
            (void)sessie.opdracht("LOGOUT");
            c->Close();
        }
        return uitkomst;
    };
    if (ongelezen.empty()) return Ophaling({}, afronden, sluiten);

    std::vector<RuwBericht> berichten;
    auto haal = sessie.opdracht("FETCH " + reeks(ongelezen) + " (UID BODY.PEEK[])", [&](Lezer& l) -> Leeg {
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
    });
    if (!haal) return mislukt(haal.error());
    return Ophaling(std::move(berichten), afronden, sluiten);
}

}  // namespace orvanta::mail
