// Addresses: the desk's own address and follow links, system addresses, mailboxes and knowledge sources.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "store/intake.h"
#include "store/tijd.h"

namespace orvanta::store {

class Store;

// -- system addresses and the mail flood test (systeemadressen.cpp)
Leeg ZetSysteemadres(Store& st, int64_t userID, bool aan);
// Whether a user with that address (trimmed, any case) is a system address; a blank address is not.
Uitkomst<bool> IsSysteemadres(Store& st, std::string_view email);
Uitkomst<std::vector<Systeemaccount>> LijstSysteemaccounts(Store& st);
Uitkomst<std::set<int64_t>> SysteemadresIDs(Store& st);
// Mail tickets of that caller address created at or after `sinds` (trash included), and
// the greatest of their numbers; (0, "") when none.
Uitkomst<std::pair<int64_t, std::string>> RecenteMailTickets(Store& st, std::string_view email, Moment sinds);
// -- the desk's own address and the follow link (adres.cpp, volglink.cpp)
// publieke_url without trailing "/", else the address hook's answer; empty when neither.
// Reads only settings, so it cannot fail.
std::string EigenAdres(Store& st);
// The same for links a caller opens on his own device (the follow link): under the desk's
// own certificate authority the hook answers the plain HTTP address, which the report form
// and the follow page keep serving, so that a phone without the desk's root opens it.
std::string MelderAdres(Store& st);
// The 22-character key of a ticket number (trimmed, upper case). Makes the secret on first
// use, once however many tasks ask; an error when no secret can be made or stored.
Uitkomst<std::string> VolgSleutel(Store& st, std::string_view nummer);
bool VolgpaginaAan(Store& st);  // a setting: cannot fail
// "/volg/<number escaped>/<key>"; empty while the follow page is off. An error when no key
// can be made.
Uitkomst<std::string> VolgPad(Store& st, std::string_view nummer);
// MelderAdres + VolgPad; empty when either is empty.
Uitkomst<std::string> VolgLink(Store& st, std::string_view nummer);
// -- mailboxes and knowledge sources (mailaccounts.cpp, bronnen.cpp). A row that cannot be
//    read ends the read with its error.
Uitkomst<std::vector<store::MailAccount>> LijstMailAccounts(Store& st);  // by id
Uitkomst<store::MailAccount> HaalMailAccount(Store& st, int64_t id);
Uitkomst<std::vector<Bron>> LijstBronnen(Store& st);  // by id

}  // namespace orvanta::store
