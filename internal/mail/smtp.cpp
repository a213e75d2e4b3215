/*
 * Turns a mail into one SMTP conversation and settings into an `Smtp`. `verstuur` validates and
 * composes everything before it opens a connection, then drives a `Gesprek`: greeting, optional
 * TLS, optional sign-in, envelope, message, QUIT. Each step waits for its reply before the next is
 * written, and the first failure returns at once, with the destructor closing the connection. The
 * only state shared between calls is the replaceable opener for port 465, kept under a mutex.
 */
#include "mail/smtp.h"

#include "mail/antwoord.h"

#include <charconv>
#include <limits>
#include <mutex>
#include <set>

#include "crypto/crypto.h"
#include "mail/adres.h"
#include "mail/verbinding.h"
#include "store/instellingcatalogus.h"
#include "text/format.h"
#include "text/text.h"

namespace orvanta::mail {

namespace {

std::mutex kiezerMutex;  // guards kiezer
TlsKiezer kiezer;        // empty: tlsDialer

// Copies the chosen opener under the lock and calls it after release, so a slow connection holds
// up neither other senders nor `ZetImpliciteTls`.
Uitkomst<net::Conn> impliciteTls(std::string_view host, std::uint16_t poort, std::string_view hostNaam,
                                 bool overslaan) {
    TlsKiezer k;
    {
        std::lock_guard slot(kiezerMutex);
        k = kiezer;
    }
    if (k) return k(host, poort, hostNaam, overslaan);
    return tlsDialer(host, poort, hostNaam, overslaan);
}

using Antwoord = SmtpAntwoord;

// One SMTP conversation over one connection.
class Gesprek {
  public:
    explicit Gesprek(net::Conn conn) : conn_(std::move(conn)) {}
    // Closes on every way out of `verstuur`, including the early returns hidden in `PROBEER`.
    ~Gesprek() { conn_.Close(); }

    // Passes a line reader to the reply parser, which can so take as many lines as the reply has;
    // each line is read with a limit of 4096.
    Uitkomst<Antwoord> lees() {
        return leesSmtpAntwoord([this] { return conn_.ReadLine(4096); });
    }

    // Reads a reply and refuses any code outside [laag, hoog].
    Uitkomst<Antwoord> verwacht(int laag, int hoog) {
        Antwoord a = PROBEER(lees());
        // The server's own words become the error text and its code travels along, so a caller
        // sees the refusal as given.
        if (a.code < laag || a.code > hoog) return fout(a.tekst(), FoutSoort::extern_, a.code);
        return a;
    }

    Uitkomst<Antwoord> opdracht(std::string_view regel, int laag, int hoog) {
        PROBEER(conn_.WriteLine(regel));
        return verwacht(laag, hoog);
    }

    // EHLO, or HELO when the server does not know EHLO; records the extensions.
    Leeg groet() {
        // Starts from nothing because `groet` runs again after STARTTLS: what the server offered
        // before encryption no longer counts.
        extensies_.clear();
        PROBEER(conn_.WriteLine("EHLO localhost"));
        // Uses `lees` rather than `verwacht`, since a refusal here is no failure yet but the
        // reason to try HELO.
        Antwoord a = PROBEER(lees());
        if (a.code == 250) {
            for (std::size_t i = 1; i < a.regels.size(); ++i) {
                std::string woord = a.regels[i].substr(0, a.regels[i].find(' '));
                for (auto& c : woord) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                extensies_.insert(woord);
            }
            return {};
        }
        // On this path the set stays empty, so `biedt` answers false for STARTTLS and AUTH alike.
        PROBEER(opdracht("HELO localhost", 250, 250));
        return {};
    }

    // Compares exactly, so `extensie` must be given in capitals.
    bool biedt(std::string_view extensie) const { return extensies_.contains(std::string(extensie)); }

    // The handshake may begin only after the 220 reply, and the second greeting is needed because
    // the session starts over once encrypted.
    Leeg startTls(std::string_view hostNaam, bool overslaan) {
        PROBEER(opdracht("STARTTLS", 220, 220));
        PROBEER(conn_.StartTls(tlsInstellingen(hostNaam, overslaan), kVerbindTijd));
        return groet();
    }

    Leeg aanmelden(std::string_view host, std::string_view gebruiker, std::string_view wachtwoord) {
        // Must come before the credentials are written: Base64 hides nothing from whoever reads
        // the line.
        if (!conn_.IsTls()) PROBEER(MagZonderTlsAanmelden(host));
        std::string plain;
        // PLAIN wants an identity, user and password separated by zero bytes; the identity is left
        // empty. User "u" with password "pw" gives five bytes: 0, u, 0, p, w.
        plain += '\0';
        plain += gebruiker;
        plain += '\0';
        plain += wachtwoord;
        PROBEER(conn_.WriteLine("AUTH PLAIN " + crypto::Base64Encode(plain)));
        Antwoord a = PROBEER(lees());
        // The lone "*" cancels the exchange, and its reply is read so the conversation stays in
        // step. The error reports the 334 reply, not the answer to the cancellation.
        if (a.code == 334) {  // a server that wants the credentials after an empty challenge
            PROBEER(conn_.WriteLine("*"));
            PROBEER(lees());
            return fout(a.tekst(), FoutSoort::aanmelding, a.code);
        }
        if (a.code != 235) return fout(a.tekst(), FoutSoort::aanmelding, a.code);
        return {};
    }

    Leeg data(std::string_view bericht) {
        PROBEER(opdracht("DATA", 354, 354));
        std::string gestopt;
        // Leaves room for about 2% extra dots plus the ending: 10,000 bytes reserve 10,208. More
        // dots than that only cost a reallocation.
        gestopt.reserve(bericht.size() + bericht.size() / 50 + 8);
        bool regelBegin = true;
        for (char c : bericht) {
            // A line holding just a dot ends the message, so a dot at the start of a line is
            // doubled and the receiver removes one. ".a" goes out as "..a", while "a.b" stays as
            // it is.
            if (regelBegin && c == '.') gestopt += '.';
            gestopt += c;
            regelBegin = c == '\n';
        }
        // The closing dot must stand on its own line, so a line end is added only when the message
        // lacks one.
        if (!gestopt.ends_with("\r\n")) gestopt += "\r\n";
        gestopt += ".\r\n";
        PROBEER(conn_.Write(gestopt));
        PROBEER(verwacht(250, 259));
        return {};
    }

    net::Conn& conn() { return conn_; }

  private:
    net::Conn conn_;
    std::set<std::string> extensies_;
};

}  // namespace

void ZetImpliciteTls(TlsKiezer k) {
    std::lock_guard slot(kiezerMutex);
    kiezer = std::move(k);
}

Smtp SmtpUitInstellingen(const Instellingen& in) {
    Smtp s;
    s.Host = in.Waarde(store::inst::SmtpHost.sleutel);
    std::string poort = in.Waarde(store::inst::SmtpPoort.sleutel);
    const auto p = text::ParseInt(poort);
    // The range test comes before the narrowing to int: 3000000000 parses but does not fit, so it
    // becomes 587. A port such as 0 or -1 is kept here and refused in `verstuur`.
    s.Poort = p && *p >= std::numeric_limits<int>::min() && *p <= std::numeric_limits<int>::max() ? int(*p) : 587;
    s.Gebruiker = in.Waarde(store::inst::SmtpGebruiker.sleutel);
    s.Wachtwoord = in.Geheim(store::inst::SmtpGeheim.sleutel);
    s.Van = in.Waarde(store::inst::SmtpVan.sleutel);
    s.VanNaam = in.Waarde(store::inst::OrganisatieNaam.sleutel);
    if (s.VanNaam.empty()) s.VanNaam = "Orvanta";
    s.CertOverslaan = in.Waarde(store::inst::SmtpCertOverslaan.sleutel) == "1";
    return s;
}

Leeg Smtp::verstuur(std::string_view aan, std::string_view onderwerp, std::string_view tekst, std::string_view html,
                    const std::optional<Logo>& logo, const Klok& klok) const {
    if (Host.empty() || Van.empty()) {
        return fout("er is nog geen mailserver ingesteld (Koppelingen > Mailbox > Verzenden)", FoutSoort::ongeldig);
    }
    // The sender goes into MAIL FROM and the From header as it stands.
    if (!GeldigAdres(Van)) return fout("ongeldig afzenderadres: " + text::Quote(Van), FoutSoort::ongeldig);
    if (!GeldigAdres(aan)) return fout("ongeldig e-mailadres: " + text::Quote(aan), FoutSoort::ongeldig);
    for (const auto& cc : CC) {
        if (!GeldigAdres(cc)) return fout("ongeldig CC-adres: " + text::Quote(cc), FoutSoort::ongeldig);
    }

    Uitgaand u{Van,  VanNaam, std::string(aan), CC, std::string(onderwerp), std::string(tekst), std::string(html),
               logo, Bijlagen};
    std::string bericht = SchrijfMime(u, klok);

    // Checked before the cast, which would otherwise wrap: 65561 would silently turn into port 25.
    if (Poort < 1 || Poort > 65535) return fout("mailserver niet bereikbaar: ongeldige poort " + std::to_string(Poort));
    auto poort = static_cast<std::uint16_t>(Poort);

    // Empty until one of the two branches has a connection to put in it; the envelope below is the
    // same for both.
    std::optional<Gesprek> gesprek;
    if (Poort == 465) {
        gesprek.emplace(PROBEER(impliciteTls(Host, poort, Host, CertOverslaan)));
        gesprek->conn().SetTimeout(kAntwoordTijd);
        PROBEER(gesprek->verwacht(220, 220));
        PROBEER(gesprek->groet());
        // Signs in whenever a user name is set, without asking whether AUTH was offered; the other
        // branch does ask.
        if (!Gebruiker.empty())
            PROBEER_WIKKEL(gesprek->aanmelden(Host, Gebruiker, Wachtwoord), "aanmelden bij de mailserver");
    } else {
        auto conn = net::Conn::Dial(Host, poort, kVerbindTijd);
        if (!conn) return fout(wikkel(conn.error(), "mailserver niet bereikbaar"));
        gesprek.emplace(std::move(*conn));
        gesprek->conn().SetTimeout(kAntwoordTijd);
        PROBEER_WIKKEL(gesprek->verwacht(220, 220), "mailserver niet bereikbaar");
        PROBEER(gesprek->groet());
        // Has to come before the sign-in, both to encrypt the password and because it renews the
        // list in which AUTH is looked up next.
        if (gesprek->biedt("STARTTLS")) PROBEER_WIKKEL(gesprek->startTls(Host, CertOverslaan), "TLS");
        if (!Gebruiker.empty() && gesprek->biedt("AUTH")) {
            PROBEER_WIKKEL(gesprek->aanmelden(Host, Gebruiker, Wachtwoord), "aanmelden bij de mailserver");
        }
    }
    PROBEER(gesprek->opdracht("MAIL FROM:<" + Van + ">", 250, 259));
    PROBEER(gesprek->opdracht("RCPT TO:<" + std::string(aan) + ">", 250, 259));
    // One refused CC address ends the call before DATA, so no recipient gets the mail.
    for (const auto& cc : CC) PROBEER(gesprek->opdracht("RCPT TO:<" + cc + ">", 250, 259));
    PROBEER(gesprek->data(bericht));
    PROBEER(gesprek->opdracht("QUIT", 221, 221));
    return {};
}

}  // namespace orvanta::mail
