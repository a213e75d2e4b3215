// The catalogue of settings: every setting the desk reads, declared once with its
// kind, default, range or choices, longest text and the right that changes it.
// Code names a setting by its entry here (inst::ArchiefNaJaren), never by a
// literal key, and reads it through the typed readers of InstellingLezer.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "store/inst_beheer.h"
#include "store/inst_diensten.h"
#include "store/inst_geheimen.h"
#include "store/inst_microsoft.h"
#include "store/inst_werk.h"
#include "store/instellingdef.h"

namespace orvanta::store {

// Reading settings through the catalogue. Store is one; modules that only read
// settings need no more than this.
class InstellingLezer {
  public:
    virtual ~InstellingLezer() = default;

    // The stored text of a key as it stands; empty when missing.
    virtual std::string Instelling(std::string_view sleutel) = 0;
    // The stored text of a declared setting as it stands, for code that reads it
    // as written; a sealed secret is read with Store::Geheim.
    std::string Instelling(const InstellingDef& def) { return Instelling(def.sleutel); }
    // The value, or `terugval` when it is empty.
    std::string InstellingOf(std::string_view sleutel, std::string_view terugval);
    std::string InstellingOf(const InstellingDef& def, std::string_view terugval) {
        return InstellingOf(def.sleutel, terugval);
    }
    // A sealed setting's value, opened; empty when it cannot be opened.
    virtual std::string Geheim(std::string_view sleutel) = 0;
    std::string Geheim(const InstellingDef& def) { return Geheim(def.sleutel); }

    // A number within its range: an empty value reads as the default; a value that
    // is no whole number or lies outside the range reads as the default (or the
    // nearest bound for a clamped setting) and is logged once.
    int64_t Getal(const InstellingDef& def);
    // A switch: "1" on, "0" off, anything else the default.
    bool Aan(const InstellingDef& def);
    // A text, choice, address or moment: the stored value when it fits, else the
    // default (a value that does not fit is logged once). Empty stays empty unless
    // the setting is a choice without an empty choice.
    // A sealed secret reads as empty here: secrets are read opened with Store::Geheim.
    std::string Tekst(const InstellingDef& def);

  private:
    void meldOnbruikbaar(const InstellingDef& def, const std::string& waarde, std::string_view gebruikt);

    std::mutex gemeldMu_;
    std::set<std::string, std::less<>> gemeld_;  // guarded by gemeldMu_: "key=value" logged
};

// Reading and writing settings, for modules whose only writes are settings (a
// rotated token, a wizard's progress). Store is one.
class InstellingSchrijver : public InstellingLezer {
  public:
    // Writes the value; the old value stays when that fails. A declared setting takes
    // only what Toets lets through (kind ongeldig otherwise); empty, which reads as
    // the default, always fits; a sealed secret is not checked, as its sealed text is not the value.
    [[nodiscard]] virtual Leeg ZetInstelling(std::string_view sleutel, std::string_view waarde) = 0;
    [[nodiscard]] Leeg ZetInstelling(const InstellingDef& def, std::string_view waarde) {
        return ZetInstelling(def.sleutel, waarde);
    }
    // Stores the value sealed; nothing is written when it cannot be sealed.
    [[nodiscard]] virtual Leeg ZetGeheim(std::string_view sleutel, std::string_view waarde) = 0;
    [[nodiscard]] Leeg ZetGeheim(const InstellingDef& def, std::string_view waarde) {
        return ZetGeheim(def.sleutel, waarde);
    }
};

}  // namespace orvanta::store
