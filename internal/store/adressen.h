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

// Readers documented as giving empty text, 0, false or an empty list do so on any failure;
// the others return the database error.

// -- system addresses and the mail flood test (systeemadressen.cpp)
Leeg ZetSysteemadres(Store& st, int64_t userID, bool aan);
bool IsSysteemadres(Store& st, std::string_view email);
std::vector<Systeemaccount> LijstSysteemaccounts(Store& st);
std::set<int64_t> SysteemadresIDs(Store& st);
// Mail tickets of that caller address created at or after `sinds` (trash included), and
// the greatest of their numbers; (0, "") when none or on failure.
std::pair<int64_t, std::string> RecenteMailTickets(Store& st, std::string_view email, Moment sinds);
// -- the desk's own address and the follow link (adres.cpp, volglink.cpp)
// publieke_url without trailing "/", else the address hook's answer; empty when neither.
std::string EigenAdres(Store& st);
// The 22-character key of a ticket number (trimmed, upper case). Makes the secret on first
// use, once however many tasks ask; empty when no secret can be made or stored.
std::string VolgSleutel(Store& st, std::string_view nummer);
bool VolgpaginaAan(Store& st);
// "/volg/<number escaped>/<key>"; empty while the follow page is off or without a key.
std::string VolgPad(Store& st, std::string_view nummer);
std::string VolgLink(Store& st, std::string_view nummer);  // EigenAdres + VolgPad, or empty
// -- mailboxes and knowledge sources (mailaccounts.cpp, bronnen.cpp). A row that cannot be
//    read ends the read with its error.
Uitkomst<std::vector<store::MailAccount>> LijstMailAccounts(Store& st);  // by id
Uitkomst<store::MailAccount> HaalMailAccount(Store& st, int64_t id);
Uitkomst<std::vector<Bron>> LijstBronnen(Store& st);  // by id

}  // namespace orvanta::store
