// Sending one mail over SMTP.
//
// `Smtp::verstuur` checks the addresses, writes the message (mime.h) and
// delivers it: on port 465 with TLS from the first byte, on any other port in
// plain TCP upgraded with STARTTLS when the server offers it. It signs in with
// PLAIN only when a user name is set, and sends the password only over TLS or
// to a host written "localhost", "127.0.0.1" or "::1". No state is shared: call
// it from any thread; each call uses its own connection, closed on every way out.
// Errors name the stage in Dutch ("mailserver niet bereikbaar: ...", "TLS: ...",
// "aanmelden bij de mailserver: ..."); a server's refusal comes back as its
// reply ("550 5.1.1 ..."). The password never appears in an error or a log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "mail/bijlage.h"
#include "mail/logo.h"
#include "mail/mime.h"
#include "net/conn.h"

namespace orvanta::mail {

// The settings the desk keeps in its settings table, read through the store.
// Filled from the store by its owner; tests give their own.
class Instellingen {
  public:
    virtual ~Instellingen() = default;
    // The value of a setting; empty when absent.
    virtual std::string Waarde(std::string_view sleutel) const = 0;
    // A sealed setting, unsealed; empty when absent or when it cannot be unsealed.
    virtual std::string Geheim(std::string_view sleutel) const = 0;
};

struct Smtp {
    std::string Host;
    int Poort = 587;
    std::string Gebruiker;   // empty: no sign-in
    std::string Wachtwoord;  // unsealed
    std::string Van;         // envelope sender and the address in "From"
    std::string VanNaam;     // display name in "From"
    std::vector<Bijlage> Bijlagen;
    bool CertOverslaan = false;  // has effect only for this computer (OpDezeComputer)
    std::vector<std::string> CC;

    // Host and sender address are both set.
    bool Ingesteld() const { return !Host.empty() && !Van.empty(); }

    // Sends one mail to `aan`. With an empty `html` the text is the content;
    // with a logo the content is HTML with the logo inline (made from the text
    // when `html` is empty).
    [[nodiscard]] Leeg verstuur(std::string_view aan, std::string_view onderwerp, std::string_view tekst,
                                std::string_view html, const std::optional<Logo>& logo, const Klok& klok = Nu) const;
};

// smtp_host, smtp_poort (587 when absent or not a number), smtp_gebruiker,
// the sealed smtp_geheim, smtp_van, organisatie_naam ("Orvanta" when empty) as
// sender name, smtp_cert_overslaan == "1"; no attachments, no CC.
Smtp SmtpUitInstellingen(const Instellingen& instellingen);

// Opens the TLS connection for port 465: (host, port, host name, skip switch).
// Replaceable so that tests can point port 465 at a server on a free port.
using TlsKiezer = std::function<Uitkomst<net::Conn>(std::string_view, std::uint16_t, std::string_view, bool)>;
void ZetImpliciteTls(TlsKiezer kiezer);  // an empty function restores tlsDialer

}  // namespace orvanta::mail
