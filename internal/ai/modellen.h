// The models the configured provider offers: fetched on an administrator's request,
// kept in the settings as plain lines, read back for the model choice.
//
// Runs in the caller's request; no state of its own besides the settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/config.h"
#include "fout/fout.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::ai {

struct Model {
    std::string Naam;
    int64_t GrootteMB = 0;   // whole MiB, 0 when not given
    std::string Parameters;  // as the server describes it ("8.0B"), may be empty
    bool Embedding = false;
};

// The provider's models, chat models first, then by lower-cased name (stable).
// The local server is asked at "/api/tags"; an OpenAI-compatible service at
// "<endpoint>/models" and, when that gives nothing, "<endpoint>/v1/models". Each fetch
// has 4 s and reads at most 4 MiB; the key goes only with the OpenAI-compatible
// requests and never to another host after a redirect. A model whose name holds a "|",
// a control character or blanks at either end is left out, and such a parameter size
// is dropped, so that every model is one cache line that reads back as it was.
[[nodiscard]] Uitkomst<std::vector<Model>> Modellen(const Config& c);

// The cache text: "name|MiB|parameters|1 or 0" per model, joined by line feeds.
std::string ModellenTekst(const std::vector<Model>& modellen);
// Reads the cache text back; blank lines are skipped, missing fields read as empty.
std::vector<Model> LeesModellenTekst(std::string_view tekst);

// Lists the models with the current configuration and stores the outcome: on
// success the list, an empty error and the time, then fills an empty model choice;
// on failure only the error and the time (the old list stays). Returns the listing's
// error; a failing settings write is returned as well.
[[nodiscard]] Leeg aiModellenOphalen(store::Store& st);

// When no model is chosen, chooses the first chat model of the cached list. Never
// asks the provider.
[[nodiscard]] Leeg zorgVoorAIModel(store::Store& st);

// The cached list, and whether the chosen model is set but missing from it.
struct ModellenLijst {
    std::vector<Model> modellen;
    bool onbekend = false;
};
ModellenLijst aiModellenLijst(store::Store& st);

}  // namespace orvanta::ai
