/*
 * Queues a plain-text mail when the settings offer a way to send it, and picks the base address of
 * invitation links: the desk's stored address first, else the request's.
 */
#include "web/mailen.h"

#include "mail/route.h"
#include "mail/store_omgeving.h"
#include "store/adressen.h"
#include "store/postrij.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

constexpr std::string_view kGeenMailverzending =
    "er is geen mailverzending ingesteld (Koppelingen → Verzenden (SMTP) of Microsoft 365)";

}  // namespace

bool kanMailen(const Server& s) {
    return mail::KanVersturen(mail::StoreOmgeving(s.db()));
}

Leeg zetMailInRij(const Server& s, std::string_view soort, std::string_view sleutel, std::string_view adres,
                  std::string_view onderwerp, std::string_view tekst) {
    // Refused before queuing, so the page can say at once what is not set up.
    if (!kanMailen(s)) return fout(std::string(kGeenMailverzending), FoutSoort::ongeldig);
    PROBEER(store::ZetMailsInRij(s.db(), soort, sleutel,
                                 {{std::string(adres), std::string(onderwerp), std::string(tekst)}}));
    return {};
}

std::string uitnodigingBasis(bool https, std::string_view host) {
    return (https ? "https://" : "http://") + std::string(host);
}

std::string uitnodigingsAdres(const Server& s, const http::Request& r) {
    std::string eigen = store::EigenAdres(s.db());
    if (!eigen.empty()) return eigen;
    return uitnodigingBasis(s.isHTTPS(r), r.host);
}

}  // namespace orvanta::web
