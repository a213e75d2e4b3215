// A shared Microsoft 365 mailbox read with an administrator's own sign-in (Full Access):
// its device-code sign-in, the read test, the disconnect, and the panel's page data. The
// routes are for administrators and answer 303 to the mailbox card.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"
#include "msbeheer/msaanmelden.h"
#include "store/store.h"
#include "template/template.h"

namespace orvanta::web {

class Server;

void routesGedeeld(Server& s);
// The shared-mailbox panel's keys for the integrations page.
void gedeeldData(store::Store& db, tmpl::Map& data);

// Asks a device code for the shared mailbox `adres`; errors for the page go to mail_fout.
[[nodiscard]] Leeg gedeeldBeginnen(store::Store& db, std::string_view adres, std::string_view tenant,
                                   std::string_view beheerderAdres, const msbeheer::msTaal& taal);
// Asks Microsoft once whether the sign-in completed. True while Microsoft still waits.
// A sign-in whose account cannot read the mailbox is not kept.
[[nodiscard]] Uitkomst<bool> gedeeldPollen(store::Store& db, const msbeheer::msTaal& taal);
// Reads the linked mailbox once and stores the outcome in mail_test.
[[nodiscard]] Leeg gedeeldTesten(store::Store& db, const msbeheer::msTaal& taal);
// Forgets the shared mailbox's sign-in and switches its row off; the wizard's link stays.
[[nodiscard]] Leeg gedeeldLoskoppelen(store::Store& db);

}  // namespace orvanta::web
