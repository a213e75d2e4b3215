// The five Microsoft 365 features an administrator can switch on, the scope a
// choice of them asks for, and the check that tries each chosen feature with the
// desk's token and turns a failure into a short advice with the wizard step that
// fixes it. The outcome of the last check is a status record (store::toestand::MsRechten)
// whose verdicts are catalogue codes, so a page says them in its reader's language.
//
// Any thread may call these functions; the check blocks for its token requests
// and probes, one after another, and never fails.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"
#include "store/toestand.h"

namespace orvanta::msbeheer {

struct Functie {
    std::string Sleutel;  // as stored in ms_functies
    std::string Naam;
    std::string Uitleg;
    std::vector<std::string> Rechten;  // Graph permission names
    std::vector<std::string> Scope;    // each permission with the Graph resource prefix
    std::string Proef;                 // a path below the Graph base that proves the feature works
};

// The verdict on one part of a check: whether it works, and why, as a catalogue code
// with the values its text names.
struct Uitslag {
    std::string Deel;  // the feature key (as in ms_functies), "intune", or a tested part
    bool Gelukt = false;
    std::string Code;
    store::ToestandWaarden Waarden;
    std::string Rechten;  // the permission names joined by ", "
    std::string Actie;    // the wizard step that fixes it: "aanmelden", "rechten", "certificaat" or empty
    std::string Detail;   // a failure's own text: for the log, never stored or shown
};

// A fresh copy of the feature table, in its fixed order.
std::vector<Functie> Functies();
// User.Read, offline_access, openid and profile, then the scopes of the named features
// in table order, each once, joined by blanks.
std::string ScopeVoorFuncties(const std::vector<std::string>& sleutels);
// One line per chosen feature in table order, then the Intune line when the inventory is chosen.
std::vector<Uitslag> ControleerFuncties(store::Store& db);
// Records the verdicts in the subject's status record, a failure when one part failed;
// the failures' own texts go to the log.
[[nodiscard]] Leeg BewaarUitslagen(store::Store& db, std::string_view onderwerp, const std::vector<Uitslag>& lijst);
// The verdicts of the subject's record; what can be read of them, none when nothing can.
std::vector<Uitslag> LeesUitslagen(store::Store& db, std::string_view onderwerp);

// ---- details, for the tests

// The verdict on a failed token request or probe: its code and values (the advice for
// a refusal Microsoft explains, else the failure's kind) and the wizard step that fixes it.
Uitslag oordeelVoor(const Fout& f);

}  // namespace orvanta::msbeheer
