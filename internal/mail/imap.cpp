// IMAP4rev1 reader: LOGIN, SELECT, SEARCH UNSEEN, FETCH (UID RFC822.SIZE), UID FETCH
// (UID BODY.PEEK[]) and,
// when the pass is finished, UID STORE +FLAGS.SILENT (\Seen) and LOGOUT.
#include <algorithm>
#include <charconv>
#include <memory>

#include "mail/adres.h"
#include "mail/antwoord.h"
#include "mail/imap_lezer.h"
#include "mail/ophalen.h"
#include "mail/verbinding.h"
#include "text/format.h"

namespace orvanta::mail {

namespace {

class ConnBron : public ImapBron {
  public:
    explicit ConnBron(net::Conn& conn) : conn_(conn) {}
    Uitkomst<std::string> regel() override { return conn_.ReadLine(1 << 20); }
    Uitkomst<std::string> bytes(std::size_t n) override { return conn_.ReadBytes(n); }

  private:
    net::Conn& conn_;
};

class Sessie {
  public:
    explicit Sessie(net::Conn conn) : conn_(std::make_shared<net::Conn>(std::move(conn))) {}

    std::shared_ptr<net::Conn> conn() const { return conn_; }

    Leeg begroeting() {
        ConnBron bron(*conn_);
        ImapLezer l(bron);
        PROBEER(l.volgendeRegel());
        std::string ster = l.woord();
        std::string status = l.woord();
        if (ster != "*" || (status != "OK" && status != "PREAUTH")) {
            return fout("onverwachte begroeting van de IMAP-server: " + text::Quote(l.rest().substr(0, 200)),
                        FoutSoort::extern_);
        }
        return {};
    }

    // Sends a command and reads until its tagged reply; untagged responses go
    // to `bij` (with the reader placed after "* "), which must consume them.
    Leeg opdracht(std::string_view opdracht, const std::function<Leeg(ImapLezer&)>& bij = nullptr) {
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
            ConnBron bron(*conn_);
            ImapLezer l(bron);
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
    Leeg antwoord(const std::string& tag, const std::function<Leeg(ImapLezer&)>& bij) {
        ConnBron bron(*conn_);
        ImapLezer l(bron);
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
            // The server's own refusal of the command (a tagged NO or BAD).
            return fout(tekst.empty() ? status : tekst, FoutSoort::geweigerd);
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

// Connects, signs in and opens the inbox. On error the connection is already closed.
Uitkomst<Sessie> aanmelden(const Imap& s) {
    // Without SSL the password would go in plain text: only to this computer.
    if (!s.SSL) PROBEER_WIKKEL(MagZonderTlsAanmelden(s.Host), "aanmelden bij IMAP mislukt");
    auto verbinding = verbind(s);
    if (!verbinding) return fout(wikkel(verbinding.error(), "IMAP-server niet bereikbaar"));
    bool starttls = s.SSL && !verbinding->IsTls();
    Sessie sessie(std::move(*verbinding));
    auto mislukt = [&](Fout f) {
        sessie.conn()->Close();
        return std::unexpected(std::move(f));
    };

    if (auto r = sessie.begroeting(); !r) return mislukt(wikkel(r.error(), "IMAP-server niet bereikbaar"));
    if (starttls) {
        if (auto r = sessie.starttls(tlsInstellingen(s.Host, s.CertOverslaan)); !r) {
            return mislukt(wikkel(r.error(), "IMAP-server niet bereikbaar"));
        }
    }
    if (auto r = sessie.opdrachtMetTeksten("LOGIN", {s.Gebruiker, s.Wachtwoord}); !r) {
        return mislukt(wikkel(alsAanmelding(r.error()), "aanmelden bij IMAP mislukt"));
    }
    if (auto r = sessie.opdracht("SELECT \"INBOX\""); !r) return mislukt(wikkel(r.error(), "postvak openen mislukt"));
    return sessie;
}

}  // namespace

Leeg Imap::Test() const {
    auto sessie = PROBEER(aanmelden(*this));
    (void)sessie.opdracht("LOGOUT");
    sessie.conn()->Close();
    return {};
}

Uitkomst<Ophaling> Imap::Haal() const {
    auto sessie = PROBEER(aanmelden(*this));
    auto conn = sessie.conn();
    auto mislukt = [&](Fout f) {
        conn->Close();
        return std::unexpected(std::move(f));
    };

    std::vector<std::uint32_t> ongelezen;
    auto zoek = sessie.opdracht("SEARCH UNSEEN", [&](ImapLezer& l) { return leesSearch(l, ongelezen); });
    if (!zoek) return mislukt(zoek.error());

    auto sluiten = [conn] {
        if (conn->IsOpen()) {
            (void)conn->WriteLine("z LOGOUT");
            conn->Close();
        }
    };
    std::sort(ongelezen.begin(), ongelezen.end());
    ongelezen.erase(std::unique(ongelezen.begin(), ongelezen.end()), ongelezen.end());

    auto afronden = [sessie, instellingen = *this](std::span<const std::uint32_t> afgehandeld,
                                                   std::span<const std::uint32_t>) mutable -> Leeg {
        std::vector<std::uint32_t> uids(afgehandeld.begin(), afgehandeld.end());
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        // A fetch that broke off closed the connection; the settled messages are marked seen over
        // a new one (UIDs stay valid between sessions), so that they do not come back.
        if (!uids.empty() && !sessie.conn()->IsOpen()) sessie = PROBEER(aanmelden(instellingen));
        auto c = sessie.conn();
        Leeg uitkomst;
        if (!uids.empty()) uitkomst = sessie.opdracht("UID STORE " + reeks(uids) + " +FLAGS.SILENT (\\Seen)");
        if (c->IsOpen()) {
            (void)sessie.opdracht("LOGOUT");
            c->Close();
        }
        return uitkomst;
    };
    if (ongelezen.empty()) return Ophaling({}, afronden, sluiten);

    // The sizes first, so that a message over the limit is never downloaded.
    std::vector<std::pair<std::uint32_t, std::size_t>> groottes;
    auto maat = sessie.opdracht("FETCH " + reeks(ongelezen) + " (UID RFC822.SIZE)",
                                [&](ImapLezer& l) { return leesGrootte(l, groottes); });
    if (!maat) return mislukt(maat.error());
    std::sort(groottes.begin(), groottes.end());
    std::vector<RuwBericht> berichten;
    std::vector<std::uint32_t> gekozen;
    std::size_t totaal = 0;
    for (const auto& [uid, grootte] : groottes) {
        if (grootte > kMaxBericht) {
            berichten.push_back({uid, {}, true, grootte, {}});
            continue;
        }
        if (gekozen.size() >= kPerPas || (!gekozen.empty() && totaal + grootte > kMaxPerPas)) break;
        gekozen.push_back(uid);
        totaal += grootte;
    }
    if (!gekozen.empty()) {
        auto haal = sessie.opdracht("UID FETCH " + reeks(gekozen) + " (UID BODY.PEEK[])",
                                    [&](ImapLezer& l) { return leesFetch(l, berichten); });
        if (!haal) {
            // The messages that arrived whole still count, and the first that did not is handed on
            // as interrupted, so that the intake can tell when it stops the fetch every pass. A
            // refusal (a tagged NO) leaves the connection usable; anything else broke it off.
            if (!haal.error().is(FoutSoort::geweigerd)) conn->Close();
            for (auto uid : gekozen) {
                auto kwam = [uid](const RuwBericht& b) { return b.Nummer == uid; };
                if (std::any_of(berichten.begin(), berichten.end(), kwam)) continue;
                RuwBericht b{uid, {}, false, 0, {}};
                b.Onderbroken = wikkel(haal.error(), "IMAP-bericht ophalen");
                berichten.push_back(std::move(b));
                break;
            }
        }
    }
    return Ophaling(std::move(berichten), afronden, sluiten);
}

}  // namespace orvanta::mail
