// Microsoft 365 mailboxes for the intake and the mail routes: the Graph
// configuration of a mailbox with the desk's delegated token service behind
// it, the intake's reader of such mailboxes, and sending through one.
#pragma once

#include <string_view>

#include "graph/postbus.h"
#include "mail/intake.h"
#include "mail/route.h"
#include "store/store.h"

namespace orvanta::mail {

// VoorPostbus with the desk's delegated link going through the token service.
graph::Config GraphConfig(store::Store& st, std::string_view adres);

// Reads a Microsoft 365 mailbox: the unread inbox mail received from the cut-off on (at
// most 25 per pass); finishing marks the handled messages read. Each fetched message
// travels as a small JSON record in RuwBericht::Data.
class GraphLezer : public Lezer {
  public:
    [[nodiscard]] Uitkomst<Ophaling> Haal(store::Store& st, const store::MailAccount& postbus, const std::string&,
                                          store::Moment vanaf) const override;
    [[nodiscard]] Uitkomst<Bericht> Lees(const RuwBericht& ruw) const override;
    std::string Echtheid(const RuwBericht& ruw, std::string_view ontvanger) const override;
};

// One mail through the mailbox's Graph link (route.h's Microsoft 365 route).
[[nodiscard]] Leeg VerstuurViaGraph(store::Store& st, const Postbus& postbus, const GraphMail& mail);

}  // namespace orvanta::mail
