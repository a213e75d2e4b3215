// What the desk already knows about a ticket's question, and the prompt built from it.
//
// Sources come from the full-text tables: pieces of indexed documents, published
// knowledge articles and, when the setting allows, solved tickets. For an external
// model the ticket's own texts are anonymised first. Retrieval never fails: errors
// only give fewer sources. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/bron.h"
#include "ai/config.h"
#include "store/ticket.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::ai {

// The search terms of a text, each a word followed by "*": lower-cased, everything but
// a-z, 0-9 and the accented Latin-1 letters separating words, words of fewer than 3
// characters and repeats skipped, at most 12; only stop words → up to 8 of those.
std::vector<std::string> zoektermen(std::string_view tekst);
// The terms as one full-text query: each quoted as a prefix ("printer"*), joined by " OR ".
std::string FtsVraag(const std::vector<std::string>& termen);

// Up to `n` document pieces, then up to `n` published articles matching the text.
std::vector<Bron> Zoek(store::Store& st, std::string_view tekst, int n);

struct PromptTekst {
    std::string systeem;
    std::string gebruiker;
    std::vector<Bron> bronnen;
};

// The two texts for the model from their parts (the texts as given, untrimmed).
PromptTekst Prompt(std::string_view organisatie, std::string_view onderwerp, std::string_view beschrijving,
                   const std::vector<std::string>& reacties, const std::vector<Bron>& bronnen);

// The prompt for the server model of `c`: anonymised when it counts as external.
PromptTekst BouwPrompt(store::Store& st, bool metTickets, const store::Ticket& t, const Config& c);
// The prompt for a model on the agent's own computer: never anonymised.
PromptTekst BouwPromptLokaal(store::Store& st, bool metTickets, const store::Ticket& t);

}  // namespace orvanta::ai
