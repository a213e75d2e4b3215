// The older Microsoft 365 connection routes that no page shows but older installations and
// scripts still post to: the Microsoft settings with the Teams bot's identity, a Microsoft
// 365 mailbox's sign-in and sign-off, and the Teams chat's own device sign-in. All for
// administrators; each answers 303 to "/koppelingen" with a "melding" code.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"
#include "http/http.h"
#include "msbeheer/msaanmelden.h"
#include "store/store.h"

namespace orvanta::web {

class Server;

void routesMsLegacy(Server& s);

// The Microsoft settings form as posted (switches exactly "on" when ticked).
struct MicrosoftFormulier {
    std::string tenant, botAppID, botGeheim, endpoint;
    bool kanaalLezen = false, kanaalPosten = false, chat = false;
};
// Stores the form; the bot secret sealed, and kept as it was when left empty.
[[nodiscard]] Leeg microsoftBewaren(store::Store& db, const MicrosoftFormulier& f);
// Forgets the older mailbox link and switches off every Microsoft 365 mailbox (no other).
[[nodiscard]] Leeg mailboxAfmelden(store::Store& db);
// Links a Microsoft 365 mailbox and reads its unread inbox once, leaving it unread. The
// redirect code: "aangemeld", or "devicefout" with the reason in device_fout.
[[nodiscard]] Uitkomst<std::string> mailboxKoppelen(store::Store& db, std::string_view mailbox,
                                                    const msbeheer::msTaal& taal);
// The Teams chat's device sign-in at a named tenant: "teamscode", or "teamsfout" with the
// reason in teams_fout.
[[nodiscard]] Uitkomst<std::string> teamsChatBeginnen(store::Store& db, std::string_view beheerderAdres,
                                                      const msbeheer::msTaal& taal);
// "teamswacht", "teamsklaar" or "teamsfout".
[[nodiscard]] Uitkomst<std::string> teamsChatPollen(store::Store& db, const msbeheer::msTaal& taal);
[[nodiscard]] Leeg teamsChatAfmelden(store::Store& db);

}  // namespace orvanta::web
