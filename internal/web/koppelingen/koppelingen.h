// The integrations page "/koppelingen" with its mailbox and outgoing-mail
// section: adding, changing, linking, switching off and deleting mailboxes,
// fetching mail at once, and saving and testing the SMTP settings.
//
// Every form post answers 303 to "/koppelingen" with a "melding" code. Adding,
// changing and deleting a mailbox is for administrators; switching off and the
// SMTP settings for the role beheerder; linking a team or kind, adding a
// Microsoft 365 mailbox and fetching at once for the right
// "koppelingen.beheren" (administrators always pass). Refusals answer 403
// "Alleen een beheerder kan dit.".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "store/intake.h"
#include "store/store.h"

namespace orvanta::web {

class Server;

// The first active Microsoft 365 mailbox in `postbussen` (listed by id), whose last check
// and error the Microsoft 365 card shows; null when there is none.
const store::MailAccount* eersteGraphPostbus(const std::vector<store::MailAccount>& postbussen);

// The redirect of a code: "/koppelingen?melding=<code>" and its anchor.
std::string koppelingenAdres(std::string_view code);

// The SMTP settings as posted. Passwords are taken as typed, never trimmed.
struct SmtpFormulier {
    std::string host, poort, gebruiker, van, geheim;
    bool certOverslaan = false;
};
// Stores the settings; an empty password keeps the stored one. A sender address that is
// set but not a plain valid address is refused (kind ongeldig) and nothing is stored.
[[nodiscard]] Leeg smtpBewaren(store::Store& db, const SmtpFormulier& f);

}  // namespace orvanta::web
