#include <algorithm>
#include <filesystem>

#include "log/log.h"
#include "store/categorieen.h"
#include "store/meldingen.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "text/text.h"

namespace orvanta::store {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds cacheDuur{5};

constexpr const char* upsert =
    "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

struct Standaard {
    std::string_view sleutel;
    std::string_view waarde;
};

// Written by Seed when the key is missing; an existing key keeps its value.
constexpr Standaard standaardInstellingen[] = {
    {"organisatie_naam", "Mijn organisatie"},
    {"organisatie_email", ""},
    {"organisatie_logo", ""},
    {"intern_domeinen", ""},
    {"melder_zelfde_teams", "1"},
    {"inventaris_interval_uren", "24"},
    {"bewaar_tijdlijn_dagen", "180"},
    {"bewaar_meldingen_dagen", "180"},
    {"bewaar_mail_dagen", "90"},
    {"backup_aantal", "14"},
    {"backup_dagelijks", "1"},
    {"sessie_inactief_uren", "12"},
    {"rechten_per_team", "0"},
    {"meldingen_per_team", "0"},
    {"tijdzone", "Europe/Amsterdam"},
    {"werkdagen", "1,2,3,4,5"},
    {"werkdag_van", "08:00"},
    {"werkdag_tot", "17:30"},
    {"sla_reactie_1", "60"},
    {"sla_oplossing_1", "240"},
    {"sla_reactie_2", "240"},
    {"sla_oplossing_2", "960"},
    {"sla_reactie_3", "960"},
    {"sla_oplossing_3", "2400"},
    {"prioriteit_1", "Spoed"},
    {"prioriteit_2", "Normaal"},
    {"prioriteit_3", "Laag"},
    {"ai_provider", "ollama"},
    {"ai_endpoint", StandaardAIAdres},
    {"ai_model", ""},
    {"ai_voorstel", "0"},
    {"sync_uitschakelen", "1"},
    {"handmatig_uitschakelen_dagen", "0"},
    {"handmatig_verwijder_dagen", "0"},
    {"nummer_prefix", ""},
    {"nummer_datum", "jaar"},
    {"nummer_lengte", "6"},
    {"nummer_scheiding", "-"},
    {"mededeling_tekst", ""},
    {"mededeling_start", ""},
    {"mededeling_eind", ""},
    {"team_standaard", "ICT Servicedesk"},
    {"archief_na_jaren", "2"},
    {"archief_verwijder_na_jaren", "5"},
    {"meldingen_kanaal", "0"},
    {"audit_aan", "0"},
    {"audit_bewaar_dagen", "365"},
    {"achter_proxy", "0"},
    {"melding_over_dagen", "3"},
};
static_assert(std::size(standaardInstellingen) == 49);

std::string zoek(const Store::Instellingen& kaart, std::string_view sleutel) {
    const auto it = kaart.find(std::string(sleutel));
    return it == kaart.end() ? std::string() : it->second;
}

// White space as number reading skips it (a line feed excepted): the ASCII
// controls tab to carriage return, the space, and the Unicode spaces.
size_t spatieLengte(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    switch (s[0]) {
        case ' ':
        case '\t':
        case '\v':
        case '\f':
        case '\r':
            return 1;
        default:
            break;
    }
    if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (s.size() >= 3) {
        const uint32_t c = (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
        if ((b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 &&
            (c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
             c == 0x3000))
            return 3;
    }
    return 0;
}

// A name that stays inside the folder it is joined to.
bool isEnkeleNaam(std::string_view naam) {
    return !naam.empty() && naam != "." && naam != ".." &&
           naam.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<int64_t> LeesGeheelGetal(std::string_view s) {
    while (!s.empty()) {
        if (s[0] == '\n') return std::nullopt;
        const size_t n = spatieLengte(s);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    // The number is the sign and the digits that follow; what comes after them is not read.
    const size_t teken = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    return text::ParseInt(s.substr(0, std::min(s.find_first_not_of("0123456789", teken), s.size())));
}

std::shared_ptr<const Store::Instellingen> Store::laadInstellingen() {
    // The table is read and installed while the write connection is held, and
    // ZetInstelling drops the cache under that same hold: so a load can never
    // install a table read before a write after that write dropped the cache,
    // and a value written through ZetInstelling is seen by every later read.
    return Schrijf([&](sqlite::Database& db) -> std::shared_ptr<const Instellingen> {
        auto nieuw = std::make_shared<Instellingen>();
        const Leeg gelezen = [&]() -> Leeg {
            auto st = PROBEER(db.query("SELECT key, value FROM settings"));
            return st.each([&](const sqlite::Statement& rij) { (*nieuw)[rij.columnText(0)] = rij.columnText(1); });
        }();

        std::unique_lock slot(instMu_);
        if (!gelezen) {
            // Keep the values last read rather than turning every setting into
            // its default; the next read tries again.
            if (inst_) return inst_;
            return std::make_shared<const Instellingen>();
        }
        inst_ = nieuw;
        instGeladen_ = NuMoment();
        instGeldig_ = true;
        return nieuw;
    });
}

void Store::merkOngedeclareerd(std::string_view sleutel) {
    if (IsGedeclareerd(sleutel)) return;
    {
        std::lock_guard slot(ongedeclareerdMu_);
        if (!ongedeclareerd_.emplace(sleutel).second) return;
    }
    log::Line("instelling " + std::string(sleutel) + " staat niet in de catalogus");
}

std::set<std::string, std::less<>> Store::OngedeclareerdeSleutels() {
    std::lock_guard slot(ongedeclareerdMu_);
    return ongedeclareerd_;
}

std::string Store::Instelling(std::string_view sleutel) {
    merkOngedeclareerd(sleutel);
    {
        std::shared_lock slot(instMu_);
        const auto leeftijd = NuMoment() - instGeladen_;
        if (inst_ && instGeldig_ && leeftijd >= Moment::duration::zero() && leeftijd < cacheDuur) {
            return zoek(*inst_, sleutel);
        }
    }
    return zoek(*laadInstellingen(), sleutel);
}

std::string Store::InstellingOf(std::string_view sleutel, std::string_view terugval) {
    std::string waarde = Instelling(sleutel);
    return waarde.empty() ? std::string(terugval) : waarde;
}

int64_t Store::InstellingInt(std::string_view sleutel, int64_t terugval) {
    const std::string waarde = Instelling(sleutel);
    if (waarde.empty()) return terugval;
    return LeesGeheelGetal(waarde).value_or(terugval);
}

void Store::VergeetInstellingen() {
    std::unique_lock slot(instMu_);
    instGeldig_ = false;
}

Leeg Store::ZetInstelling(std::string_view sleutel, std::string_view waarde) {
    merkOngedeclareerd(sleutel);
    return Schrijf([&](sqlite::Database& db) {
        Leeg geschreven = db.run(upsert, sleutel, waarde);
        std::unique_lock slot(instMu_);
        instGeldig_ = false;
        if (geschreven && inst_) {
            // The fallback for a failed reload carries the new value as well.
            auto kopie = std::make_shared<Instellingen>(*inst_);
            (*kopie)[std::string(sleutel)] = std::string(waarde);
            inst_ = std::move(kopie);
        }
        return geschreven;
    });
}

std::map<std::string, std::string> Store::AlleInstellingen() {
    std::map<std::string, std::string> alle;
    const Leeg gelezen = Schrijf([&](sqlite::Database& db) -> Leeg {
        auto st = PROBEER(db.query("SELECT key, value FROM settings"));
        return st.each([&](const sqlite::Statement& rij) { alle[rij.columnText(0)] = rij.columnText(1); });
    });
    if (!gelezen) return {};
    return alle;
}

bool Store::HeeftLogo() {
    const std::string naam = Instelling(store::inst::OrganisatieLogo);
    if (text::Trim(naam).empty() || !isEnkeleNaam(naam)) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(data_) / "logo" / naam, ec);
}

Leeg Store::zaaiInstellingen(sqlite::Database& db) {
    auto st = PROBEER(db.prepare("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO NOTHING"));
    for (const Standaard& s : standaardInstellingen) {
        st.reset().bindAll(s.sleutel, s.waarde);
        PROBEER(st.run());
    }
    // An administrator's own manifest address stays; only the former default goes.
    return db.run("DELETE FROM settings WHERE key = 'update_manifest' AND value = ?", VorigManifestAdres);
}

Leeg Store::Seed() {
    return Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(zaaiInstellingen(db));
        // The seeding steps of the other areas follow here, each with this same
        // `db` and in this order: categories, notification rules, rights, caller
        // templates, message texts, teams.
        PROBEER(zaaiCategorieen(db));
        PROBEER(zaaiMeldingsregels(db));
        PROBEER(zaaiRechten(db));
        PROBEER(zaaiMelderSjablonen(db));
        PROBEER(zaaiBerichten(db));
        PROBEER(zaaiTeams(db));
        return {};
    });
}

}  // namespace orvanta::store
