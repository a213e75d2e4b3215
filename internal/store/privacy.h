// Wiping a person: the account goes, and what tickets, replies, history, AI texts, devices
// and the audit log say about him is pseudonymised, live and archived alike, in one
// transaction. His files go after the commit, and a fingerprint of his address is kept in
// "gewist.json" in the data folder, so that a restored backup can be wiped again at start.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

// The text that takes the place of every pseudonymised name, address and author.
inline constexpr std::string_view Verwijderd = "[verwijderd]";

// The counts of one wipe.
struct WisResultaat {
    int64_t Tickets = 0;    // tickets, live and archived, on which the person was the caller
    int64_t Reacties = 0;   // replies, live and archived, written by the person
    int64_t Bijlagen = 0;   // attachment rows removed
    int64_t Apparaten = 0;  // devices that no longer have the person as owner
};

// Wipes the user. Refuses the last administrator ("dit is de laatste beheerder", kind
// geweigerd): a holder of the administrator role while fewer than two active users have it
// as their base role. Everything in the database is one transaction; an error leaves the
// database as it was, removes no file and leaves the list of wiped addresses unchanged.
// An unknown id is geenRijen.
Uitkomst<WisResultaat> WisPersoon(Store& st, int64_t userID);

// At start: wipes again every user whose address is on the list of wiped addresses and
// whose account was made before that address's latest wipe (a backup restored after the
// wipe brings him back). Returns how many were wiped; failures are logged and skipped.
int64_t WisOpnieuw(Store& st);

// ---- the list of wiped addresses (exposed for the tests) -------------------------------

struct GewistRegel {
    std::string Afdruk;  // 64 lower-case hexadecimal characters
    std::string Op;      // moment of the latest wipe of the address, stored-time form
};

// SHA-256 in lower-case hex of a fixed prefix and the address, trimmed and lower-cased.
// The prefix never changes: lists that come back with a restored backup must still match.
std::string gewistAfdruk(std::string_view adres);
// The list in "gewist.json"; a missing or damaged file is an empty list.
std::vector<GewistRegel> gewistLijst(Store& st);

}  // namespace orvanta::store
