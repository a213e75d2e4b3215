// Plain-text mail of the desk's own pages (sign-in codes, invitations, new agents) and
// the address an invitation's link starts with. Any handler thread; no state.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::web {

class Server;

// One plain-text mail.
struct AanmeldMail {
    std::string onderwerp;
    std::string tekst;
};

// Puts one plain-text mail of a page in the desk's mail queue under `sleutel` (store/postrij.h),
// in the caller's transaction when it runs one; the mail worker delivers it and keeps a failure
// for the administrator's notice. Fails at once, queuing nothing, when no way out is set up.
[[nodiscard]] Leeg zetMailInRij(const Server& s, std::string_view soort, std::string_view sleutel,
                                std::string_view adres, std::string_view onderwerp, std::string_view tekst);

// Whether sign-in mail can be sent at all (a usable Microsoft 365 mailbox, or SMTP with host and sender).
bool kanMailen(const Server& s);

// The base address of an invitation made from a page: the scheme the request
// came in by and its Host header as the administrator typed it.
std::string uitnodigingBasis(bool https, std::string_view host);

// The address an invitation's link starts with: the desk's own address, else (only when
// that is unknown) the scheme and Host of the request.
std::string uitnodigingsAdres(const Server& s, const http::Request& r);

}  // namespace orvanta::web
