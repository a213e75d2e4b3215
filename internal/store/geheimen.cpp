#include <filesystem>

#include "log/log.h"
#include "secret/secret.h"
#include "store/store.h"

namespace orvanta::store {

namespace fs = std::filesystem;

namespace {

// The settings that hold sealed secrets, in the order the start-up pass walks them.
constexpr auto& geheimeSleutels = inst::kGeheimen;
static_assert(std::size(geheimeSleutels) == 21);

struct GeheimeKolom {
    const char* tabel;
    const char* kolom;
};
constexpr GeheimeKolom geheimeKolommen[] = {
    {"mail_accounts", "geheim"},
    {"sources", "geheim"},
    {"users", "totp_geheim"},
};

// A stored value that still has to be sealed: plain text, including a plain
// value that merely begins with "v1.". A value in the exact sealed form that
// does not open is left alone: it was sealed under another key.
bool moetVerzegeld(std::string_view waarde) {
    return !waarde.empty() && (!secret::IsVerzegeld(waarde) || !secret::HeeftVerzegeldeVorm(waarde));
}

}  // namespace

std::vector<std::string> Store::GeheimeSleutels() {
    std::vector<std::string> sleutels;
    for (const InstellingDef* def : geheimeSleutels) sleutels.emplace_back(def->sleutel);
    return sleutels;
}

namespace {

// Logs a key problem once per kind of problem, not at every read.
void meldSleutelProbleem(std::atomic<bool>& gemeld, const std::string& tekst) {
    if (!gemeld.exchange(true)) log::Line("[gegevens] " + tekst);
}

// How many stored values have the exact form of a sealed text.
int64_t telVerzegeld(Store& opslag) {
    int64_t aantal = 0;
    const auto tel = [&](const sqlite::Statement& rij) {
        if (secret::HeeftVerzegeldeVorm(rij.columnTextView(0))) ++aantal;
    };
    opslag.Schrijf([&](sqlite::Database& db) {
        std::string sleutels;
        for (const InstellingDef* def : geheimeSleutels)
            sleutels += (sleutels.empty() ? "'" : ", '") + std::string(def->sleutel) + "'";
        if (auto st =
                db.query("SELECT value FROM settings WHERE key IN (" + sleutels + ") AND substr(value, 1, 3) = 'v1.'"))
            LogBijFout(st->each(tel), "verzegelde instellingen tellen");
        for (const GeheimeKolom& k : geheimeKolommen) {
            const std::string kolom = k.kolom;
            if (auto st =
                    db.query("SELECT " + kolom + " FROM " + k.tabel + " WHERE substr(" + kolom + ", 1, 3) = 'v1.'"))
                LogBijFout(st->each(tel), "verzegelde kolommen tellen");
        }
    });
    return aantal;
}

}  // namespace

std::optional<std::string> Store::geheimSleutel() {
    const fs::path pad = fs::path(data_) / "secret.key";
    auto sleutel = secret::Laad(pad, secret::Aanmaken::nee);
    if (sleutel) {
        sleutelOntbreektGemeld_ = false;
        sleutelOnbruikbaarGemeld_ = false;
        return std::move(*sleutel);
    }
    if (!sleutel.error().is(FoutSoort::nietGevonden)) {
        meldSleutelProbleem(
            sleutelOnbruikbaarGemeld_,
            sleutel.error().tekst() + "; versleutelde instellingen zijn onbruikbaar tot het bestand hersteld is");
        return std::nullopt;
    }
    // A new key would make every value sealed under the lost one unreadable for
    // good, and the old key could no longer be put back. Refuse while such
    // values are stored.
    if (const int64_t verzegeld = telVerzegeld(*this); verzegeld > 0) {
        meldSleutelProbleem(
            sleutelOntbreektGemeld_,
            "de sleutel " + pad.string() + " ontbreekt terwijl " + std::to_string(verzegeld) +
                " opgeslagen geheimen ermee versleuteld zijn; er wordt geen nieuwe sleutel gemaakt. "
                "Zet het bestand terug uit een back-up, of maak die geheimen leeg en voer ze opnieuw in");
        return std::nullopt;
    }
    auto nieuw = secret::Laad(pad, secret::Aanmaken::ja);
    if (!nieuw) {
        meldSleutelProbleem(sleutelOnbruikbaarGemeld_, "sleutel aanmaken: " + nieuw.error().tekst());
        return std::nullopt;
    }
    return std::move(*nieuw);
}

std::string Store::Geheim(std::string_view sleutel) {
    return Ontzegel(Instelling(sleutel));
}

Leeg Store::ZetGeheim(std::string_view sleutel, std::string_view waarde) {
    if (waarde.empty()) return ZetInstelling(sleutel, "");
    const auto k = geheimSleutel();
    if (!k) return fout("geheim " + std::string(sleutel) + " opslaan: er is geen bruikbare sleutel");
    const std::string verzegeld =
        PROBEER_WIKKEL(secret::Versleutel(*k, waarde), "geheim " + std::string(sleutel) + " versleutelen");
    return ZetInstelling(sleutel, verzegeld);
}

std::string Store::Verzegel(std::string_view waarde) {
    if (waarde.empty()) return {};
    const auto k = geheimSleutel();
    if (!k) return {};
    auto verzegeld = secret::Versleutel(*k, waarde);
    return verzegeld ? std::move(*verzegeld) : std::string();
}

std::string Store::Ontzegel(std::string_view waarde) {
    if (waarde.empty()) return {};
    if (!secret::IsVerzegeld(waarde)) return std::string(waarde);  // a plain value of an older version
    const auto k = geheimSleutel();
    if (!k) return {};  // never hand out the sealed text itself
    return secret::Ontsleutel(*k, waarde);
}

int Store::VersleutelGeheimen() {
    const auto k = geheimSleutel();
    if (!k) return 0;
    int aantal = 0;

    for (const InstellingDef* def : geheimeSleutels) {
        const std::string_view sleutel = def->sleutel;
        const std::string waarde = Instelling(sleutel);
        if (!moetVerzegeld(waarde)) continue;
        auto verzegeld = secret::Versleutel(*k, waarde);
        if (verzegeld && ZetInstelling(sleutel, *verzegeld)) ++aantal;
    }

    for (const GeheimeKolom& kolom : geheimeKolommen) {
        Schrijf([&](sqlite::Database& db) {
            // All rows are read before the first update.
            std::vector<std::pair<int64_t, std::string>> plat;
            auto st = db.query(std::string("SELECT id, ") + kolom.kolom + " FROM " + kolom.tabel + " WHERE " +
                               kolom.kolom + " IS NOT NULL AND " + kolom.kolom + " <> ''");
            if (!st) return;
            const Leeg gelezen = st->each([&](const sqlite::Statement& rij) {
                if (moetVerzegeld(rij.columnTextView(1))) plat.emplace_back(rij.columnInt(0), rij.columnText(1));
            });
            st = sqlite::Statement();
            if (!gelezen) return;
            const std::string update =
                std::string("UPDATE ") + kolom.tabel + " SET " + kolom.kolom + " = ? WHERE id = ?";
            for (const auto& [id, waarde] : plat) {
                auto verzegeld = secret::Versleutel(*k, waarde);
                if (verzegeld && db.run(update, *verzegeld, id)) ++aantal;
            }
        });
    }
    return aantal;
}

}  // namespace orvanta::store
