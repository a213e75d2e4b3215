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
// Where a step of the older routes sends the browser: the redirect code and, for a
// failure, its reason in the language of `taal`, for the next page only. Microsoft's own
// words go to the log, never into the reason.
struct MsLegacyStap {
    std::string melding;
    std::string reden;
    bool operator==(const MsLegacyStap&) const = default;
};
// The code of a successful read of the linked mailbox (values mailbox and n).
inline constexpr std::string_view PostbusGelezen = "koppelingen.ms_postbus_gelezen";
// Links a Microsoft 365 mailbox and reads its unread inbox once, leaving it unread:
// "aangemeld" (the read's count in the status record toestand::MsPostbus), or "devicefout".
[[nodiscard]] Uitkomst<MsLegacyStap> mailboxKoppelen(store::Store& db, std::string_view mailbox,
                                                     const msbeheer::msTaal& taal);
// The Teams chat's device sign-in at a named tenant: "teamscode", or "teamsfout".
[[nodiscard]] Uitkomst<MsLegacyStap> teamsChatBeginnen(store::Store& db, std::string_view beheerderAdres,
                                                       const msbeheer::msTaal& taal);
// "teamswacht", "teamsklaar" or "teamsfout".
[[nodiscard]] Uitkomst<MsLegacyStap> teamsChatPollen(store::Store& db, const msbeheer::msTaal& taal);
[[nodiscard]] Leeg teamsChatAfmelden(store::Store& db);

}  // namespace orvanta::web
