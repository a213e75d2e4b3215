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
    const InstellingDef* def;
    std::string_view waarde;
};

// Written by Seed when the key is missing; an existing key keeps its value.
constexpr Standaard standaardInstellingen[] = {
    {&inst::OrganisatieNaam, "Mijn organisatie"},
    {&inst::OrganisatieEmail, ""},
    {&inst::OrganisatieLogo, ""},
    {&inst::InternDomeinen, ""},
    {&inst::MelderZelfdeTeams, "1"},
    {&inst::InventarisIntervalUren, "24"},
    {&inst::BewaarTijdlijnDagen, "180"},
    {&inst::BewaarMeldingenDagen, "180"},
    {&inst::BewaarMailDagen, "90"},
    {&inst::BackupAantal, "14"},
    {&inst::BackupDagelijks, "1"},
    {&inst::SessieInactiefUren, "12"},
    {&inst::RechtenPerTeam, "0"},
    {&inst::MeldingenPerTeam, "0"},
    {&inst::Tijdzone, "Europe/Amsterdam"},
    {&inst::Werkdagen, "1,2,3,4,5"},
    {&inst::WerkdagVan, "08:00"},
    {&inst::WerkdagTot, "17:30"},
    {&inst::SlaReactie1, "60"},
    {&inst::SlaOplossing1, "240"},
    {&inst::SlaReactie2, "240"},
    {&inst::SlaOplossing2, "960"},
    {&inst::SlaReactie3, "960"},
    {&inst::SlaOplossing3, "2400"},
    {&inst::Prioriteit1, "Spoed"},
    {&inst::Prioriteit2, "Normaal"},
    {&inst::Prioriteit3, "Laag"},
    {&inst::AiProvider, "ollama"},
    {&inst::AiEndpoint, StandaardAIAdres},
    {&inst::AiModel, ""},
    {&inst::AiVoorstel, "0"},
    {&inst::SyncUitschakelen, "1"},
    {&inst::HandmatigUitschakelenDagen, "0"},
    {&inst::HandmatigVerwijderDagen, "0"},
    {&inst::NummerPrefix, ""},
    {&inst::NummerDatum, "jaar"},
    {&inst::NummerLengte, "6"},
    {&inst::NummerScheiding, "-"},
    {&inst::MededelingTekst, ""},
    {&inst::MededelingStart, ""},
    {&inst::MededelingEind, ""},
    {&inst::TeamStandaard, "ICT Servicedesk"},
    {&inst::ArchiefNaJaren, "2"},
    {&inst::ArchiefVerwijderNaJaren, "5"},
    {&inst::MeldingenKanaal, "0"},
    {&inst::AuditAan, "0"},
    {&inst::AuditBewaarDagen, "365"},
    {&inst::AchterProxy, "0"},
    {&inst::MeldingOverDagen, "3"},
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

std::string InstellingLezer::InstellingOf(std::string_view sleutel, std::string_view terugval) {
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
    if (const InstellingDef* def = ZoekInstelling(sleutel); def && !waarde.empty() && def->soort != InstellingSoort::geheim)
        if (const Weigering w = Toets(*def, waarde); w != Weigering::geen)
            return fout("instelling " + std::string(sleutel) + ": " + std::string(WeigeringTekst(w)), FoutSoort::ongeldig);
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
        st.reset().bindAll(s.def->sleutel, s.waarde);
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
