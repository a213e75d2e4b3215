// A reply draft from the configured model: one chat call, a check of the answer for
// personal data and other people's names, and the accepted answer stored as the
// ticket's only draft.
//
// A chat call blocks its caller for up to the AI time-out; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ai/bron.h"
#include "ai/config.h"
#include "fout/fout.h"
#include "store/ticket.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::ai {

// The start of the error text of a draft the check refused.
inline constexpr std::string_view kTegengehouden = "het concept is tegengehouden";
inline constexpr std::string_view kLeegAntwoord = "het model gaf een leeg antwoord";

// Voorstel's refusal when the model, looked up for this draft, now counts as external:
// such a draft is made only after the agent has seen what is sent.
inline constexpr std::string_view kNuExtern =
    "het model staat nu buiten het eigen netwerk; vraag het concept opnieuw aan om eerst te zien wat er "
    "verstuurd wordt";

// Whether the error (or one it wraps) is the refusal of a draft by the check.
bool Tegengehouden(const Fout& f);

struct Concept {
    std::string Tekst;                 // trimmed
    std::vector<std::string> Bronnen;  // the sources' origins, in order
    std::string Model;
    bool ZonderBronnen = false;
};

// The model's answer to the two texts, trimmed (possibly empty). A local model
// server gets a token budget with a fallback for models that think first; an
// OpenAI-compatible service a plain chat call. The request goes only to the
// addresses the configuration's verdict was made on.
[[nodiscard]] Uitkomst<std::string> Genereer(std::string_view systeem, std::string_view gebruiker, const Config& c);

// What the draft check can find, in the order it looks: a code, whose text in the reader's
// language is "ai_controle.bevinding.<code>" in the catalogue, and the Dutch sentence that
// the refusal's error (and so the log) carries. No sentence holds another.
struct Bevinding {
    std::string_view code;
    std::string_view zin;
};
inline constexpr std::array<Bevinding, 6> kBevindingen{{
    {"email", "het antwoord bevat een e-mailadres"},
    {"telefoon", "het antwoord bevat een telefoonnummer"},
    {"ticketnummer", "het antwoord noemt een ticketnummer"},
    {"rekeningnummer", "het antwoord bevat een rekeningnummer"},
    {"burgerservicenummer", "het antwoord bevat een burgerservicenummer"},
    {"andere_naam", "het antwoord noemt de naam van iemand anders"},
}};

// The findings that forbid using the answer for this ticket (the Dutch sentences of
// kBevindingen), empty when it may be used.
std::vector<std::string> ControleerConcept(store::Store& st, std::string_view antwoord, const store::Ticket& t);

// The codes of the findings of a draft the check refused (the error or one it wraps), in
// the order of kBevindingen; empty for any other error.
std::vector<std::string> Bevindingen(const Fout& f);

// Checks the answer and stores it as the ticket's draft in place of the earlier ones,
// in one transaction. An empty or refused answer keeps the earlier draft.
[[nodiscard]] Uitkomst<Concept> BewaarConcept(store::Store& st, std::string_view antwoord, std::string_view model,
                                              const std::vector<Bron>& bronnen, const store::Ticket& t);

// Genereer, then BewaarConcept with the configuration's model.
[[nodiscard]] Uitkomst<Concept> Verstuur(store::Store& st, std::string_view systeem, std::string_view gebruiker,
                                         const std::vector<Bron>& bronnen, const Config& c, const store::Ticket& t);

// From the settings to the stored draft of a model inside the own networks: the
// configuration with its verdict fixed (refused with kNuExtern when it is external),
// the prompt with solved tickets, Verstuur. A stop ends the model call within about
// a second.
[[nodiscard]] Uitkomst<Concept> Voorstel(store::Store& st, const store::Ticket& t, std::stop_token stop = {});

}  // namespace orvanta::ai
