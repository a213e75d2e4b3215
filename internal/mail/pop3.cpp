// POP3 reader (RFC 1939): USER, PASS, STAT, LIST and UIDL (or TOP where UIDL is refused), RETR per message
// and, when the pass is finished, DELE for the settled messages not to be kept
// and QUIT.
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "crypto/crypto.h"
#include "mail/adres.h"
#include "mail/antwoord.h"
#include "mail/ophalen.h"
#include "mail/verbinding.h"

namespace orvanta::mail {

namespace {

RegelBron regels(net::Conn& conn, std::size_t max) {
    return [&conn, max] { return conn.ReadLine(max); };
}

Uitkomst<std::string> status(net::Conn& conn) {
    return pop3Status(regels(conn, 4096));
}

Uitkomst<std::string> opdracht(net::Conn& conn, std::string_view regel) {
    PROBEER(conn.WriteLine(regel));
    return status(conn);
}

// A multi-line answer read by bytes up to `max`: no line length ends the reading, so a mail
// with an overlong line is read through to its end and the next one can follow.
Uitkomst<std::string> leesBericht(net::Conn& conn, std::size_t max, bool& teGroot) {
    StukBron stukken = [&conn]() -> Uitkomst<RegelStuk> {
        RegelStuk stuk;
        stuk.tekst = PROBEER(conn.ReadLinePiece(64u << 10, stuk.heel));
        return stuk;
    };
    return pop3Meerregelig(stukken, max, teGroot);
}

// An optional multi-line "n waarde" command (LIST, UIDL): empty when the server refuses it.
Uitkomst<std::map<std::uint32_t, std::string>> lijstOpdracht(net::Conn& conn, std::string_view regel) {
    auto r = opdracht(conn, regel);
    if (!r) {
        if (r.error().is(FoutSoort::geweigerd)) return std::map<std::uint32_t, std::string>{};
        return std::unexpected(r.error());
    }
    bool teGroot = false;
    return pop3Lijst(PROBEER(leesBericht(conn, 16u << 20, teGroot)));
}

// Without UIDL a message left on the server has no key of its own. Its headers
// (TOP n 0) and size stand in for one: they do not change while it is stored,
// and reading them costs a fraction of the whole message. std::nullopt when the
// server refuses TOP.
Uitkomst<std::optional<std::string>> kopSleutel(net::Conn& conn, std::uint32_t nummer,
                                                const std::map<std::uint32_t, std::string>& groottes) {
    auto top = opdracht(conn, "TOP " + std::to_string(nummer) + " 0");
    if (!top) {
        if (top.error().is(FoutSoort::geweigerd)) return std::optional<std::string>();
        return std::unexpected(top.error());
    }
    bool teGroot = false;
    std::string koppen = PROBEER(leesBericht(conn, 1u << 20, teGroot));
    auto grootte = groottes.find(nummer);
    koppen += "\n" + (grootte == groottes.end() ? std::string() : grootte->second);
    return std::optional<std::string>("pop3-kop:" + crypto::HexEncode(crypto::Sha256(koppen)));
}

// Connects and signs in. On error the connection is already closed.
Uitkomst<std::shared_ptr<net::Conn>> aanmelden(const Pop3& s) {
    if (s.Poort < 1 || s.Poort > 65535)
        return fout("POP3-server niet bereikbaar: ongeldige poort " + std::to_string(s.Poort));
    auto poort = static_cast<std::uint16_t>(s.Poort);
    // USER and PASS go out as command lines: a line break in either would add a command of its own.
    auto regelVrij = [](std::string_view t) { return t.find_first_of(std::string_view("\r\n\0", 3)) == t.npos; };
    if (!regelVrij(s.Gebruiker)) return fout("POP3-gebruiker geweigerd: ongeldig teken in de gebruikersnaam");
    if (!regelVrij(s.Wachtwoord)) return fout("POP3-wachtwoord geweigerd: ongeldig teken in het wachtwoord");
    // Without SSL the password would go in plain text: only to this computer.
    if (!s.SSL) PROBEER_WIKKEL(MagZonderTlsAanmelden(s.Host), "POP3-wachtwoord geweigerd");
    auto verbinding =
        s.SSL ? tlsDialer(s.Host, poort, s.Host, s.CertOverslaan) : net::Conn::Dial(s.Host, poort, kVerbindTijd);
    if (!verbinding) return fout(wikkel(verbinding.error(), "POP3-server niet bereikbaar"));
    auto conn = std::make_shared<net::Conn>(std::move(*verbinding));
    conn->SetTimeout(kAntwoordTijd);
    auto mislukt = [&](Fout f) {
        conn->Close();
        return std::unexpected(std::move(f));
    };

    if (auto r = status(*conn); !r) return mislukt(r.error());
    if (auto r = opdracht(*conn, "USER " + s.Gebruiker); !r)
        return mislukt(wikkel(alsAanmelding(r.error()), "POP3-gebruiker geweigerd"));
    if (auto r = opdracht(*conn, "PASS " + s.Wachtwoord); !r) {
        return mislukt(wikkel(alsAanmelding(r.error()), "POP3-wachtwoord geweigerd"));
    }
    return conn;
}

}  // namespace

Leeg Pop3::Test() const {
    auto conn = PROBEER(aanmelden(*this));
    (void)opdracht(*conn, "QUIT");
    conn->Close();
    return {};
}

Uitkomst<Ophaling> Pop3::Haal() const {
    auto conn = PROBEER(aanmelden(*this));
    auto mislukt = [&](Fout f) {
        conn->Close();
        return std::unexpected(std::move(f));
    };

    auto stat = opdracht(*conn, "STAT");
    if (!stat) return mislukt(stat.error());
    std::string_view velden = *stat;
    while (!velden.empty() && velden.front() == ' ') velden.remove_prefix(1);
    if (velden.empty()) return mislukt(Fout("onverwacht antwoord van de POP3-server", FoutSoort::extern_));
    std::uint32_t aantal = 0;
    auto eerste = velden.substr(0, velden.find_first_of(" \t"));
    auto [p, ec] = std::from_chars(eerste.data(), eerste.data() + eerste.size(), aantal);
    if (ec != std::errc() || p != eerste.data() + eerste.size()) aantal = 0;

    std::map<std::uint32_t, std::string> groottes, uidls;
    if (aantal > 0) {
        auto list = lijstOpdracht(*conn, "LIST");
        if (!list) return mislukt(list.error());
        groottes = std::move(*list);
        auto uidl = lijstOpdracht(*conn, "UIDL");
        if (!uidl) return mislukt(uidl.error());
        uidls = std::move(*uidl);
    }

    std::vector<RuwBericht> berichten;
    std::size_t totaal = 0, genomen = 0;
    bool topWerkt = true;  // until the server refuses TOP once
    for (std::uint32_t i = 1; i <= aantal && genomen < kPerPas && totaal < kMaxPerPas; ++i) {
        RuwBericht b{i, {}, false, 0, {}};
        if (auto u = uidls.find(i); u != uidls.end()) {
            b.Sleutel = "pop3-uidl:" + u->second;
        } else if (Bekend && topWerkt) {
            auto sleutel = kopSleutel(*conn, i, groottes);
            if (!sleutel) return mislukt(sleutel.error());
            topWerkt = sleutel->has_value();
            if (topWerkt) b.Sleutel = std::move(**sleutel);
        }
        if (!b.Sleutel.empty() && Bekend && Bekend(b.Sleutel)) continue;
        if (auto g = groottes.find(i); g != groottes.end()) {
            std::from_chars(g->second.data(), g->second.data() + g->second.size(), b.Grootte);
            if (b.Grootte > kMaxBericht) {
                b.TeGroot = true;
                berichten.push_back(std::move(b));
                continue;
            }
        }
        auto retr = opdracht(*conn, "RETR " + std::to_string(i));
        if (!retr && retr.error().is(FoutSoort::geweigerd)) continue;  // a refused RETR passes the message over
        bool teGroot = false;
        auto data =
            retr ? leesBericht(*conn, kMaxBericht, teGroot) : Uitkomst<std::string>(std::unexpected(retr.error()));
        if (!data) {
            // A broken connection ends the reading; the messages before this one still count,
            // and this one is handed on as interrupted so that the intake can tell when it
            // breaks every pass.
            conn->Close();
            b.Onderbroken = wikkel(data.error(), "POP3-bericht " + std::to_string(i) + " ophalen");
            berichten.push_back(std::move(b));
            break;
        }
        b.TeGroot = teGroot;
        if (!teGroot) b.Data = std::move(*data);
        b.Grootte = std::max(b.Grootte, b.Data.size());
        KeurRegels(b);
        totaal += b.Data.size();
        ++genomen;
        berichten.push_back(std::move(b));
    }

    auto sluiten = [conn] { conn->Close(); };
    // A refused DELE leaves that message in the mailbox and is reported; the others are still
    // deleted, since the server removes them only at QUIT. A broken connection deletes nothing.
    auto afronden = [conn](std::span<const std::uint32_t> afgehandeld, std::span<const std::uint32_t> bewaren) -> Leeg {
        std::string geweigerd;
        for (auto n : afgehandeld) {
            if (std::find(bewaren.begin(), bewaren.end(), n) != bewaren.end()) continue;
            auto dele = opdracht(*conn, "DELE " + std::to_string(n));
            if (dele) continue;
            if (!dele.error().is(FoutSoort::geweigerd)) {
                conn->Close();
                return fout(wikkel(dele.error(), "POP3-berichten verwijderen"));
            }
            geweigerd += (geweigerd.empty() ? "" : ", ") + std::to_string(n);
        }
        auto quit = opdracht(*conn, "QUIT");
        conn->Close();
        if (!quit) return fout(wikkel(quit.error(), "POP3-berichten verwijderen"));
        if (!geweigerd.empty())
            return fout("POP3-server weigerde het verwijderen van bericht " + geweigerd, FoutSoort::geweigerd);
        return {};
    };
    return Ophaling(std::move(berichten), afronden, sluiten);
}

}  // namespace orvanta::mail
