// The five Microsoft 365 features an administrator can switch on, the scope a
// choice of them asks for, and the check that tries each chosen feature with the
// desk's token and turns a failure into a short advice with the wizard step that
// fixes it. The outcome of the last check is kept in ms_rechten.
//
// Any thread may call these functions; the check blocks for its token requests
// and probes, one after another, and never fails.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

namespace orvanta::msbeheer {

struct Functie {
    std::string Sleutel;  // as stored in ms_functies
    std::string Naam;
    std::string Uitleg;
    std::vector<std::string> Rechten;  // Graph permission names
    std::vector<std::string> Scope;    // each permission with the Graph resource prefix
    std::string Proef;                 // a path below the Graph base that proves the feature works
};

// The outcome of the check for one feature.
struct Uitslag {
    std::string Naam;
    bool Gelukt = false;
    std::string Detail;   // "werkt", or what went wrong
    std::string Rechten;  // the permission names joined by ", "
    std::string Actie;    // the wizard step that fixes it: "aanmelden", "rechten", "certificaat" or empty
};

// A fresh copy of the feature table, in its fixed order.
std::vector<Functie> Functies();
// User.Read, offline_access, openid and profile, then the scopes of the named features
// in table order, each once, joined by blanks.
std::string ScopeVoorFuncties(const std::vector<std::string>& sleutels);
// One line per chosen feature in table order, then the Intune line when the inventory is chosen.
std::vector<Uitslag> ControleerFuncties(store::Store& db);
// Stores the outcome in ms_rechten (null for no lines).
[[nodiscard]] Leeg BewaarRechten(store::InstellingSchrijver& db, const std::vector<Uitslag>& lijst);
// The stored outcome; what can be read of it, an empty list when nothing can.
std::vector<Uitslag> LeesRechten(store::InstellingLezer& db);

// ---- details, for the tests

// The advice for an error text (the first matching rule, any case).
std::string uitlegRecht(std::string_view tekst);
// The wizard step for an error text, or empty.
std::string actieVoor(std::string_view tekst);

}  // namespace orvanta::msbeheer
