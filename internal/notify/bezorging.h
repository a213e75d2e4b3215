// Delivering what a notification pass or an assignment notice collected: one digest
// mail per recipient address, one post in the desk's Teams channel, and the two mail
// routes of this package (an HTML mail and a plain-text mail).
//
// Both routes take the first usable active Microsoft 365 mailbox, else SMTP, the same
// choice as every mail to one address (mail/route.h). Nothing here keeps state: any
// thread may call, also several at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "i18n/catalogus.h"
#include "store/instellingcatalogus.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::notify {

// The error of both routes when neither a Microsoft 365 mailbox nor SMTP is set up.
inline constexpr std::string_view kGeenMailverzending = "geen mailverzending ingesteld";

// One digest entry for one recipient.
struct startMelding {
    int64_t userID = 0;
    std::string email;
    std::string tekst;
    std::string soort;  // the rule key; the digest groups by it
    std::string nummer;
    std::string onderwerp;
};

// Texts in the notification language of one pass: `melding_taal`, "en" when empty.
// The catalogue must outlive the translator.
struct Vertaler {
    const i18n::Catalogus* catalogus = nullptr;
    std::string taal;

    std::string operator()(std::string_view sleutel, std::initializer_list<i18n::Paar> args = {}) const {
        return catalogus->T(taal, sleutel, args);
    }
};
Vertaler vertalerVoor(store::InstellingLezer& instellingen, const i18n::Catalogus& catalogus);

// The digest of one address: (plain text, inner HTML before framing). Repeats of the
// same kind, number and text are dropped; entries are grouped by kind in order of first
// appearance. Ticket links only when `basis` (the desk's own address) is known.
std::pair<std::string, std::string> meldingenMail(const Vertaler& t, const std::vector<startMelding>& meldingen,
                                                  std::string_view basis);

// One digest mail per address, in order of first appearance; entries without address are
// dropped. A failed send is logged and does not stop the others.
void stuurMails(store::Store& st, const Vertaler& t, const std::vector<startMelding>& meldingen);

// One post with a line per entry (repeats kept: one per recipient) in the desk's Teams
// channel, when `meldingen_kanaal` is "1" and the channel link is complete. Failures are
// logged.
void stuurTeamsKanaal(store::Store& st, const Vertaler& t, const std::vector<startMelding>& meldingen);

// A mail with the inner HTML framed with the logo; Microsoft 365 gets only the HTML.
[[nodiscard]] Leeg stuurMailHtml(store::Store& st, std::string_view aan, std::string_view onderwerp,
                                 std::string_view tekst, std::string_view html);
// A plain-text mail (with a logo, its HTML form with the logo as well).
[[nodiscard]] Leeg stuurMail(store::Store& st, std::string_view aan, std::string_view onderwerp,
                             std::string_view tekst);

}  // namespace orvanta::notify
