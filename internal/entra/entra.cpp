/*
 * Carries an import from gathering to recorded outcome. A worker round asks magDraaien whether a
 * run is due and then calls VoerUit, which under one lock gathers the users through Verzamel,
 * hands them to the store, cleans up, reports new agents and fetches photos. A failed gathering or
 * store import is recorded under EntraSync and ends the run; a failed photo fetch goes to a record
 * of its own and the run still counts as good. magDraaien reads the EntraSync record back, so one
 * run's outcome decides when the next is due.
 */
#include "entra/entra.h"

#include <filesystem>
#include <mutex>

#include "log/log.h"
#include "msgegevens/directory.h"
#include "platform/system.h"
#include "store/gebruikers.h"
#include "store/tekstbewerking.h"
#include "store/tijd.h"
#include "store/toestand.h"

namespace orvanta::entra {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxFotos = 300;
constexpr auto kFotoWeek = std::chrono::hours(24 * 7);
constexpr auto kEersteWacht = std::chrono::minutes(2);
constexpr auto kTussenWacht = std::chrono::minutes(5);

// One import at a time, whoever starts it (the worker or the import screen).
std::mutex importMu;

// Writes the file before telling the store, so the stored path does not name a file whose write
// failed. The name depends on the id alone: user 7 gets avatars/7-entra.bin, and a newer photo
// replaces the older one.
Leeg bewaarFoto(store::Store& st, const std::string& dataMap, int64_t id, const msgegevens::FotoBestand& foto) {
    const fs::path map = fs::path(dataMap) / "avatars";
    PROBEER(platform::MakeDirectories(map, 0755));
    const std::string naam = std::to_string(id) + "-entra.bin";
    PROBEER(platform::WriteFileAtomic(map / naam, foto.Data, 0644));
    store::ZetFotoUitEntra(st, id, "avatars/" + naam, foto.Mime);
    return {};
}

void meldFout(store::Store& st, const Fout& f) {
    store::LogBijFout(store::ZetToestandFout(st, store::toestand::EntraSync, f, FoutCode(f)), "toestand van de import");
}

}  // namespace

std::string resultaatTekst(const store::SyncResultaat& r, const store::Opruiming& o) {
    return std::to_string(r.Gevonden) + " gevonden, " + std::to_string(r.Nieuw) + " nieuw, " +
           std::to_string(r.Bijgewerkt) + " bijgewerkt, " + std::to_string(r.Overgeslagen) + " overgeslagen, " +
           std::to_string(r.Uitgezet + o.Uitgezet) + " uitgezet, " + std::to_string(o.Verwijderd) + " verwijderd";
}

Uitkomst<Verzameling> Verzamel(store::Store& st) {
    auto regels = PROBEER(store::LijstEntraBronnen(st));
    if (regels.empty())
        return fout(std::string(GeenRegelsTekst), FoutSoort::ongeldig);
    Verzameling v;
    std::set<std::string> genomen;
    for (const auto& regel : regels) {
        auto lijst = regel.Soort == "groep" ? msgegevens::GebruikersInGroep(st, regel.Waarde)
                                            : msgegevens::GebruikersOpVeld(st, regel.Soort, regel.Waarde);
        // One failing rule fails the whole gathering, so a partial list of users never reaches the
        // store import.
        if (!lijst) return fout(wikkel(lijst.error(), regel.Naam + " (" + regel.Rol + ")"));
        v.Tellingen.push_back(
            {regel.Naam.empty() ? regel.Waarde : regel.Naam, regel.Rol, static_cast<int64_t>(lijst->size())});
        for (auto& g : *lijst) {
            const std::string adres = store::adresVorm(g.Email);
            if (adres.empty()) continue;
            // Done before the duplicate check below: someone first found by a rule with another
            // role and later by an agent rule is kept once in Gebruikers, yet still lands in
            // Agents.
            if (regel.Rol == "agent") v.Agents.insert(adres);
            if (genomen.insert(adres).second) v.Gebruikers.push_back(std::move(g));
        }
    }
    return v;
}

Leeg VoerUit(store::Store& st, const Omgeving& omgeving, store::SyncResultaat& uit) {
    std::lock_guard slot(importMu);
    uit = {};
    auto v = Verzamel(st);
    if (!v) {
        meldFout(st, v.error());
        return fout(v.error());
    }
    if (auto geimporteerd = store::ImporteerEntra(st, v->Gebruikers, v->Agents, uit); !geimporteerd) {
        meldFout(st, geimporteerd.error());
        return geimporteerd;
    }
    const store::Opruiming opgeruimd = store::RuimOp(st);
    // Called while importMu is held and the mutex is not recursive, so this callback must not
    // start an import itself and wait for it.
    if (!uit.NieuweAgents.empty() && omgeving.OpNieuweAgents) omgeving.OpNieuweAgents(uit.NieuweAgents);
    BewaarFotoUitkomst(st, HaalFotos(st, omgeving.DataMap));
    store::LogBijFout(store::ZetToestand(st, store::toestand::EntraSync, store::ToestandSoort::ok, "",
                                         resultaatTekst(uit, opgeruimd)),
                      "toestand van de import");
    return {};
}

void BewaarFotoUitkomst(store::Store& st, const Uitkomst<int64_t>& fotos) {
    store::LogBijFout(fotos ? store::ZetToestand(st, store::toestand::EntraFotos, store::ToestandSoort::ok, "")
                            : store::ZetToestandFout(st, store::toestand::EntraFotos, fotos.error()),
                      "toestand van de foto's");
}

std::string FoutCode(const Fout& f) {
    if (f.kern() == GeenRegelsTekst) return "import.fout_geen_regels";
    return std::string(store::CodeVoorFout(f));
}

Uitkomst<int64_t> HaalFotos(store::Store& st, const std::string& dataMap) {
    if (st.Instelling(store::inst::EntraFotos) != "1" || dataMap.empty()) return 0;
    auto kandidaten = PROBEER(store::FotoKandidaten(
        st, st.NuMoment() - std::chrono::duration_cast<store::Moment::duration>(kFotoWeek), kMaxFotos));
    int64_t opgeslagen = 0, geweigerd = 0;
    std::optional<msgegevens::FotoFout> laatste;
    for (const auto& k : kandidaten) {
        auto foto = msgegevens::Foto(st, k.EntraID);
        if (!foto) {
            // A failure that does not concern this one user ends the fetch at once; photos stored
            // earlier in the loop stay stored.
            if (!foto.error().PerGebruiker()) return fout(foto.error().Error(), FoutSoort::extern_);
            store::ZetFotoGeprobeerd(st, k.ID);
            ++geweigerd;
            laatste = foto.error();
            continue;
        }
        // An empty answer is stored with an empty path and type. It counts as neither stored nor
        // refused, so a single one keeps the check after the loop from reporting failure.
        if (foto->Data.empty()) {
            store::ZetFotoUitEntra(st, k.ID, "", "");
            continue;
        }
        PROBEER(bewaarFoto(st, dataMap, k.ID, *foto));
        ++opgeslagen;
    }
    // Equal counts with at least one candidate mean at least one refusal, so `laatste` is set
    // here.
    if (!kandidaten.empty() && geweigerd == static_cast<int64_t>(kandidaten.size()))
        return fout("geen enkele foto kon worden opgehaald (" + std::to_string(geweigerd) +
                        " geprobeerd); later opnieuw. Laatste fout: " + laatste->Error(),
                    FoutSoort::extern_);
    return opgeslagen;
}

// Measures the interval from the last good import, or from the start time when there is none. With
// interval 2 and a last success at 10:00, a run is due from 12:00 on. A failed run leaves that
// time alone, so the import stays due at the next check. A start time in the future blocks
// everything; a reference time that cannot be read counts as due.
bool magDraaien(store::Store& st) {
    const int64_t uren = st.Getal(store::inst::EntraIntervalUren);
    if (uren <= 0) return false;
    const store::Moment nu = st.NuMoment();
    const std::string start = st.Instelling(store::inst::EntraStart);
    const auto startMoment = store::LeesTijd(start);
    if (startMoment && nu < *startMoment) return false;
    const auto laatste = store::HaalToestand(st, store::toestand::EntraSync);
    std::string referentie = laatste ? laatste->GeluktOp : std::string();
    if (referentie.empty()) referentie = start;
    if (referentie.empty()) return true;
    const auto ref = store::LeesTijd(referentie);
    if (!ref) return true;
    return nu - *ref >= std::chrono::hours(uren);
}

Werker::Werker(std::function<void()> ronde, Wacht wacht)
    : PeriodicTask(kEersteWacht, kTussenWacht, std::move(ronde), std::move(wacht)) {}

// The round keeps a reference to the store, which must therefore outlive the worker; `omgeving` is
// moved into it.
std::unique_ptr<Werker> StartWorker(store::Store& st, Omgeving omgeving) {
    return std::make_unique<Werker>([&st, omgeving = std::move(omgeving)] {
        if (!magDraaien(st)) return;
        store::SyncResultaat r;
        if (auto gedaan = VoerUit(st, omgeving, r); !gedaan) log::Line("directory-import: " + gedaan.error().tekst());
    });
}

}  // namespace orvanta::entra
