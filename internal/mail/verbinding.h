// How the mail clients open their connections: the TLS rules shared by IMAP,
// POP3 and SMTP, and the time-outs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "net/conn.h"

namespace orvanta::mail {

// Connecting plus the TLS handshake, together.
inline constexpr net::Duration kVerbindTijd = std::chrono::seconds(20);
// Each answer of a server once connected; a server that stops answering must
// not hold a pass of the intake or a web request for ever.
inline constexpr net::Duration kAntwoordTijd = std::chrono::seconds(60);

// The TLS settings for `hostNaam`: TLS 1.2 or newer, the certificate checked
// against that name, unless `certOverslaan` is set and the host is this
// computer (OpDezeComputer); for any other host the switch has no effect.
net::TlsSettings tlsInstellingen(std::string_view hostNaam, bool certOverslaan);

// The one rule for a user name and password over a connection without TLS, for IMAP, POP3
// and SMTP alike: they go only to this computer (OpDezeComputer). For another host the
// sign-in is refused before anything is sent (kind `geweigerd`).
[[nodiscard]] Leeg MagZonderTlsAanmelden(std::string_view host);

// The skip-certificate switch applies to this computer only. The forms refuse it for
// another host (kind `ongeldig`) rather than let it look as if it did something there;
// a connection already stored that way keeps checking the certificate (tlsInstellingen).
[[nodiscard]] Leeg MagCertOverslaan(std::string_view host, bool certOverslaan);

// The catalogue code of a mail connection's failure, as the mailbox row, the mailbox form
// and the SMTP card say it: the two refusals above by their own sentence, which names what
// to choose instead, and any other failure by its kind (store::CodeVoorFout).
std::string_view FoutCode(const Fout& f);

// A TLS connection to host:port from the first byte, connect and handshake
// within kVerbindTijd; the certificate is checked against `hostNaam`. `waarom`
// tells a plain-text peer from other failures.
[[nodiscard]] Uitkomst<net::Conn> tlsDialer(std::string_view host, std::uint16_t poort, std::string_view hostNaam,
                                            bool certOverslaan, net::TlsFailure* waarom = nullptr);

}  // namespace orvanta::mail
