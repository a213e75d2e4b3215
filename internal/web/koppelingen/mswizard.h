// The Microsoft 365 wizard's own routes on the integrations page: saving the choice
// and closing the wizard. Both are for administrators and answer 303 back to the
// section "#ms" of "/koppelingen".
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"
#include "store/intake.h"
#include "store/store.h"
#include "store/toestand.h"
#include "template/value.h"

namespace orvanta::web {

class Server;

void routesMsWizard(Server& s);

// The address back to the section: "/koppelingen", then "?" and the query with its keys
// in sorted order when there is one ("stap" when `stap` is not empty, then `paren`),
// then "#ms".
std::string msAdres(std::string_view stap, std::initializer_list<std::pair<std::string, std::string>> paren = {});

// The wizard's keys of the page data (MSStap, MSStapNummer, MSKeuze, ...): the step the request
// shows for the current choice, its neighbours, the permissions and the proposals of the
// forms. The wizard's notice (store::toestand::MsMelding) is DeviceFout or MSGelukt in the
// reader's language, and goes once shown.
void msWizardData(const Server& s, const http::Request& r, tmpl::Map& data);

// Every key of the Microsoft 365 card (MSGekoppeld ... MSKanalen, the wizard's keys among them).
// Drops an expired device code first. MailFout and MailLaatst come from the first active
// Graph mailbox of `postbussen` (in id order). The Teams team and channel lists are asked of
// Microsoft only on the channel step with channel reading on and the query "teams=1"; a
// failure shows in DeviceFout.
void msKaartData(const Server& s, const http::Request& r, const std::vector<store::MailAccount>& postbussen,
                 tmpl::Map& data);

// The text of a catalogue code with its values, in the reader's language.
using StatusTekst = std::function<std::string(std::string_view code, const store::ToestandWaarden& waarden)>;
// The nine support lines of the older connection, worded by `woorden`; secrets only as filled
// or empty, the sign-in line "actief" while a device sign-in waits for its code.
std::vector<std::string> koppelStatus(store::Store& db, const StatusTekst& woorden);

}  // namespace orvanta::web
