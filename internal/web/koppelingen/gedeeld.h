// A shared Microsoft 365 mailbox read with an administrator's own sign-in (Full Access):
// its device-code sign-in, the read test, the disconnect, and the panel's page data. The
// routes are for administrators and answer 303 to the mailbox card.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"
#include "http/http.h"
#include "store/store.h"
#include "template/template.h"

namespace orvanta::web {

class Server;

void routesGedeeld(Server& s);
// The shared-mailbox panel's keys for the integrations page.
void gedeeldData(const Server& s, const http::Request& r, tmpl::Map& data);

// Asks a device code for the shared mailbox `adres`; a refusal is recorded as the
// sign-in's outcome (store::toestand::GedeeldAanmelden) for the page.
[[nodiscard]] Leeg gedeeldBeginnen(store::Store& db, std::string_view adres, std::string_view tenant,
                                   std::string_view beheerderAdres);
// Asks Microsoft once whether the sign-in completed. True while Microsoft still waits.
// A sign-in whose account cannot read the mailbox is not kept.
[[nodiscard]] Uitkomst<bool> gedeeldPollen(store::Store& db);
// Reads the linked mailbox once and records the outcome (store::toestand::GedeeldTest).
[[nodiscard]] Leeg gedeeldTesten(store::Store& db);
// Forgets the shared mailbox's sign-in and switches its row off; the wizard's link stays.
[[nodiscard]] Leeg gedeeldLoskoppelen(store::Store& db);

}  // namespace orvanta::web
