#include "mail/verbinding.h"

#include "mail/adres.h"

namespace orvanta::mail {

net::TlsSettings tlsInstellingen(std::string_view hostNaam, bool certOverslaan) {
    return {std::string(hostNaam), !(certOverslaan && OpDezeComputer(hostNaam))};
}

Uitkomst<net::Conn> tlsDialer(std::string_view host, std::uint16_t poort, std::string_view hostNaam, bool certOverslaan,
                              net::TlsFailure* waarom) {
    auto conn =
        PROBEER(net::Conn::DialTls(host, poort, tlsInstellingen(hostNaam, certOverslaan), kVerbindTijd, waarom));
    conn.SetTimeout(kAntwoordTijd);
    return conn;
}

}  // namespace orvanta::mail
