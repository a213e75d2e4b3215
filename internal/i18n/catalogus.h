// The language catalogue: every fixed text of the desk, looked up by key.
//
// Dutch ("nl") is the source language: its shipped file defines the keys and is
// the fallback for every text another language lacks. Each language has three
// layers, the later winning:
//   1. shipped: talen/<code>.json built into the program;
//   2. community: <data folder>/talen/<code>.json, a whole language;
//   3. customisations: <data folder>/talen/aanpassingen/<code>.json, single texts.
//
// A language file is a JSON object from key to either a text or a plural
// {"one": ..., "other": ...}; texts hold named placeholders such as "{n}".
//
// Threads: every const method may be called from any number of threads at once;
// Herlaad, Bewaar and Verwijder swap in a freshly read set, so readers see either
// the old or the new set, never a mix.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "text/format.h"

namespace orvanta::i18n {

// One text: plain when Gewoon is non-empty, else plural (Een for one, Meer for
// any other count).
struct Tekst {
    std::string Gewoon;
    std::string Een;
    std::string Meer;

    bool leeg() const { return Gewoon.empty() && Een.empty() && Meer.empty(); }
    // The forms in checking order: Gewoon alone, else Een and Meer.
    std::vector<std::string_view> alle() const;
    bool operator==(const Tekst&) const = default;
};

// The texts of one file, by key.
using Bundel = std::map<std::string, Tekst, std::less<>>;

// One installed language.
struct Taal {
    std::string Code;
    std::string Naam;  // its own name ("Nederlands", "English")
    int Procent = 0;   // share of the Dutch keys it translates, 0..100
    bool Geleverd = false;
    bool Community = false;
    int Aanpassingen = 0;  // keys in its customisation file
};

// The result of checking a language file against Dutch.
struct Uitslag {
    std::vector<std::string> Fouten;     // sorted
    std::vector<std::string> Ontbreekt;  // Dutch keys the file lacks, sorted
    std::vector<std::string> Onbekend;   // keys Dutch does not have, sorted
    int Aantal = 0;                      // keys in the file, unknown ones included
};

// Controleer's answer: the parsed bundle (absent when the code or the JSON is
// refused) and the findings.
struct Controle {
    std::optional<Bundel> bundel;
    Uitslag uitslag;
};

// Bewaar's answer: the findings are returned also when storing failed, so the
// caller can report counts.
struct BewaarUitkomst {
    Uitslag uitslag;
    Leeg gelukt;
};

// One name and value for T: the value's kind matters ("n" with the integer 1
// picks the one form; the text "1" or an unsigned 1 does not).
struct Paar {
    std::string_view naam;
    text::Arg waarde;
};

// A source of shipped language files: (name, contents) pairs, name as
// "talen/nl.json".
using GeleverdeBron = std::function<std::vector<std::pair<std::string, std::string>>()>;

// The language files built into the program.
std::vector<std::pair<std::string, std::string>> IngebouwdeTalen();

// True for "nl", "en", "pt-BR": two or three lower-case letters, optionally a
// dash and two upper-case letters.
bool IsTaalcode(std::string_view code);

// The distinct placeholders ("{naam}") of a text, sorted.
std::vector<std::string> Placeholders(std::string_view tekst);

// Checks file contents for language `code` against the Dutch bundle.
Controle Controleer(std::string_view code, std::string_view bytes, const Bundel& nl);

// A bundle in the file format: keys sorted, two spaces per level, final line
// break.
[[nodiscard]] Uitkomst<std::string> Opmaken(const Bundel& bundel);

class Catalogus {
  public:
    // An empty `dataMap` reads the shipped layer only. Call Herlaad before use.
    explicit Catalogus(std::filesystem::path dataMap = {}, GeleverdeBron geleverd = IngebouwdeTalen);

    // (Re)reads all three layers. Refused data-folder files are left out and
    // their messages kept for Fouten.
    void Herlaad();

    // The text of `sleutel` in `taal`, placeholders filled from `args` in order.
    // A key found nowhere comes back as it is.
    std::string T(std::string_view taal, std::string_view sleutel, std::span<const Paar> args = {}) const;
    std::string T(std::string_view taal, std::string_view sleutel, std::initializer_list<Paar> args) const {
        return T(taal, sleutel, std::span<const Paar>(args.begin(), args.size()));
    }

    // Installed languages: Dutch first, then by name.
    std::vector<Taal> Talen() const;
    bool Bestaat(std::string_view code) const;
    // The first installed language an Accept-Language value asks for; "" when none.
    std::string Kies(std::string_view acceptLanguage) const;
    // Load errors of the last reload, by full file path.
    std::map<std::string, std::string> Fouten() const;
    // The shipped Dutch bundle, the reference for all checks.
    std::shared_ptr<const Bundel> BronBundel() const;

    // One language as a file. soort: "geleverd", "community", "aanpassingen" (that
    // layer's file) or "volledig" (every Dutch key, translated where possible).
    [[nodiscard]] Uitkomst<std::string> Bestand(std::string_view code, std::string_view soort) const;

    // Checks `bytes` and stores them as layer "community" or "aanpassingen" of
    // the data folder, without the keys Dutch does not know; then reloads.
    BewaarUitkomst Bewaar(std::string_view code, std::string_view laag, std::string_view bytes);
    // Removes that layer's file (already gone counts as removed); then reloads.
    [[nodiscard]] Leeg Verwijder(std::string_view code, std::string_view laag);

  private:
    using Laag = std::map<std::string, Bundel, std::less<>>;
    struct Stand {
        Laag geleverd, community, aanpassen;
        std::map<std::string, std::string> fouten;
        std::vector<Taal> talen;  // worked out once per reload: every request asks for it
    };

    static std::vector<Taal> berekenTalen(const Stand& s);

    std::shared_ptr<const Stand> stand() const;
    [[nodiscard]] Uitkomst<std::filesystem::path> laagMap(std::string_view laag) const;

    const std::filesystem::path dataMap_;
    const GeleverdeBron geleverdeBron_;
    mutable std::shared_mutex mu_;
    std::shared_ptr<const Stand> stand_;  // guarded by mu_; never changed once published
};

}  // namespace orvanta::i18n
