/*
 * Decides when a mail connection may do without TLS or without a certificate check, and opens the
 * TLS ones. Both refusals and the TLS settings depend on whether the host is this computer. The
 * refusal texts double as the keys by which FoutCode recognises them.
 */
#include "mail/verbinding.h"

#include "mail/adres.h"
#include "store/toestand.h"
#include "text/text.h"

namespace orvanta::mail {

namespace {

constexpr std::string_view kGeenTls =
    "onversleutelde verbinding naar een andere computer: het wachtwoord wordt niet verstuurd";
constexpr std::string_view kCertElders = "het certificaat niet controleren kan alleen voor een server op deze computer";

// An empty host is no other computer: there is nothing to connect to, which the connection
// itself says.
bool elders(std::string_view host) {
    return !text::Trim(host).empty() && !OpDezeComputer(host);
}

}  // namespace

Leeg MagZonderTlsAanmelden(std::string_view host) {
    if (!elders(host)) return {};
    return fout(std::string(kGeenTls), FoutSoort::geweigerd);
}

Leeg MagCertOverslaan(std::string_view host, bool certOverslaan) {
    if (!certOverslaan || !elders(host)) return {};
    return fout(std::string(kCertElders), FoutSoort::ongeldig);
}

std::string_view FoutCode(const Fout& f) {
    // The whole core text must match, so a refusal worded elsewhere falls through to the code for
    // its kind.
    if (f.kern() == kGeenTls) return "mail.fout_onversleuteld";
    if (f.kern() == kCertElders) return "mail.fout_cert_overslaan";
    return store::CodeVoorFout(f);
}

net::TlsSettings tlsInstellingen(std::string_view hostNaam, bool certOverslaan) {
    // The second value means "check": with the switch on and another host it is !(true && false),
    // so checking stays on.
    return {std::string(hostNaam), !(certOverslaan && OpDezeComputer(hostNaam))};
}

Uitkomst<net::Conn> tlsDialer(std::string_view host, std::uint16_t poort, std::string_view hostNaam, bool certOverslaan,
                              net::TlsFailure* waarom) {
    auto conn =
        PROBEER(net::Conn::DialTls(host, poort, tlsInstellingen(hostNaam, certOverslaan), kVerbindTijd, waarom));
    // Replaces the 20 seconds that covered connect and handshake together.
    conn.SetTimeout(kAntwoordTijd);
    return conn;
}

}  // namespace orvanta::mail
