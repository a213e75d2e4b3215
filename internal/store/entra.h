// Keeping the users in step with the organisation's directory: the import rules,
// the import of one merged directory list, the clean-up of stale callers, and the
// bulk marks and deletions of the callers page.
//
// ImporteerEntra and RuimOp never run at the same time: a periodic sync, a sync
// started by hand and the daily housekeeping wait for each other, so one run never
// sees the half-written state of another.
//
// Why an account is off is kept beside the moment (users.uitgezet_door): the sync
// switches back on only the accounts that it or the clean-up switched off. An
// account that a person switched off stays off, even while the directory still
// delivers it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/gebruiker.h"

namespace orvanta::store {

class Store;

// One person as the directory delivers him.
struct EntraGebruiker {
    std::string EntraID;
    std::string Naam;
    std::string Voornaam;
    std::string Email;
    std::string Afdeling;
    std::string Functie;
    std::string Kantoor;
    bool Actief = true;  // false: blocked in the directory; the import switches him off
    bool Gast = false;   // a guest account of another organisation
};

struct SyncResultaat {
    int64_t Gevonden = 0;
    int64_t Nieuw = 0;
    int64_t Bijgewerkt = 0;    // refreshed, or promoted while marked by hand
    int64_t Overgeslagen = 0;  // no address, guest, creation failed, marked by hand
    int64_t Uitgezet = 0;      // callers the directory no longer delivers, switched off
    int64_t Verwijderd = 0;    // stays 0: RuimOp's caller reports deletions
    // Active directory users, not marked by hand, that this run did not deliver
    // (ID, Naam, Email, Rol, Verloopt and LoginWijze filled).
    std::vector<store::Gebruiker> NietGevonden;
    std::vector<int64_t> NieuweAgents;  // made agents by this run, in the order made
};

// One import rule: the people of a group, a department or an office, and the role they get.
struct EntraBron {
    int64_t ID = 0;
    std::string Soort;  // groep, afdeling or kantoor
    std::string Waarde;
    std::string Naam;
    std::string Rol;  // agent or melder
};

// Imports one merged directory list; `agents` holds the trimmed lower-case addresses
// that must be agents. Creates missing users, refreshes known ones, promotes callers
// of an agent rule and, unless `sync_uitschakelen` is "0", switches off the directory
// callers no longer delivered. A user delivered as blocked (Actief false) is never made
// and a known one is switched off, any role (counted in Uitgezet). `uit` holds the counts so far also when an error (of a
// refresh or a promotion) ends the run; what was written before it stays written.
[[nodiscard]] Leeg ImporteerEntra(Store& st, const std::vector<EntraGebruiker>& lijst,
                                  const std::set<std::string>& agents, SyncResultaat& uit);

struct Opruiming {
    int64_t Uitgezet = 0;
    int64_t Verwijderd = 0;
};
// Switches off callers who did not come from the directory after
// `handmatig_uitschakelen_dagen` days without contact, then deletes callers switched
// off (with a recorded moment) more than `handmatig_verwijder_dagen` days ago. Users
// marked by hand are left alone; 0 days means never. A failing statement counts 0
// and is logged.
Opruiming RuimOp(Store& st);

// Marks (or unmarks) each listed user as kept out of the directory sync; returns how
// many ids named a user. A failing statement is logged and not counted.
int64_t ZetUitgesloten(Store& st, const std::vector<int64_t>& ids, bool uitgesloten);

// A person switches an account on again (any base role), or switches a caller off: the
// moment is kept, and the sync leaves such an account off. Neither is an error for an id
// that names no such account.
Leeg ZetWeerAan(Store& st, int64_t id);
Leeg ZetMelderUit(Store& st, int64_t id);

// Deletes the listed users in order, never leaving the desk without an active
// administrator; returns how many were deleted. Failures are logged and skipped.
int64_t VerwijderGebruikers(Store& st, const std::vector<int64_t>& ids);

// Every rule by role, then label, then value (agent rules first).
Uitkomst<std::vector<EntraBron>> LijstEntraBronnen(Store& st);
// Adds a rule. A blank value adds nothing; an unknown kind becomes "groep", any role
// but exactly "agent" becomes "melder"; an identical rule is not added twice.
Leeg VoegEntraBronToe(Store& st, std::string_view soort, std::string_view waarde, std::string_view naam,
                      std::string_view rol);
// Deletes the rule; the users it brought in stay.
Leeg VerwijderEntraBron(Store& st, int64_t id);

}  // namespace orvanta::store
