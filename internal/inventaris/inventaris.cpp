#include "inventaris/inventaris.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "log/log.h"
#include "msgegevens/intune.h"
#include "net/outside.h"
#include "store/apparaten.h"
#include "store/tekstbewerking.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "text/format.h"
#include "text/text.h"

namespace orvanta::inventaris {

namespace {

constexpr auto kEersteWacht = std::chrono::minutes(3);
constexpr auto kTussenWacht = std::chrono::minutes(10);
// A longer interval never comes due; it also keeps the hour arithmetic far from overflow.
constexpr int64_t kMaxUren = 24 * 365 * 100;

constexpr std::string_view kGeenGroepen = "er zijn nog geen groepen gekozen";

// The one run of the process: whether it goes on, and its task (kept to be joined).
struct Lopend {
    std::mutex mu;
    bool bezig = false;  // guarded by mu
    std::string stap;    // guarded by mu
    std::jthread taak;   // guarded by mu
};
Lopend& lopend() {
    static Lopend l;
    return l;
}

std::string samen(const std::vector<std::string>& delen) {
    std::string uit;
    for (const auto& d : delen) uit += (uit.empty() ? "" : " | ") + d;
    return uit;
}

std::string leeg(std::string_view s) {
    return store::trimSpatie(s);
}

Leeg doorgaan(std::stop_token stop) {
    if (stop.stop_requested())
        return fout("de inventarisatie is afgebroken omdat Orvanta stopt", FoutSoort::tijdslimiet);
    return {};
}

void zetStap(std::string stap) {
    Lopend& l = lopend();
    std::lock_guard slot(l.mu);
    l.stap = std::move(stap);
}

// The note for a chosen group that gave no devices: its code and values.
void legeGroep(store::Store& st, const store::InventarisBron& bron, store::ToestandWaarden& waarden) {
    auto info = msgegevens::GroepInfo(st, bron.GroepID);
    if (!info) {
        waarden["advies"] = AdviesLegeGroep;
        waarden["groep"] = bron.Naam;
        return;
    }
    waarden["advies"] = AdviesLegeGroepLeden;
    waarden["groep"] = leeg(info->Naam).empty() ? bron.Naam : info->Naam;
    waarden["leden"] = std::to_string(info->Leden);
}

// The Intune entry of a device: by the registration id that Intune's azureADDeviceId
// holds, else by the directory object id.
const msgegevens::Apparaat* opID(const msgegevens::Serienummers& intune, const msgegevens::Apparaat& a) {
    for (const std::string* id : {&a.RegistratieID, &a.ID}) {
        auto it = intune.perID.find(text::ToLower(*id));
        if (!id->empty() && it != intune.perID.end()) return &it->second;
    }
    return nullptr;
}

// The run's task: one run, then the busy state cleared. The switch is cleared last, so a
// new run never sees its settings cleared by the end of this one.
void draai(store::Store& st, std::stop_token stop) {
    net::StopOutsideCalls eindigt(stop);
    auto uit = VoerUit(st, zetStap, stop);
    if (!uit) {
        const std::string_view code = uit.error().tekst() == kGeenGroepen ? FoutGeenGroepen : std::string_view();
        store::LogBijFout(store::ZetToestandFout(st, store::toestand::Inventaris, uit.error(), code),
                          "toestand van de inventaris");
    }
    Lopend& l = lopend();
    std::lock_guard slot(l.mu);
    l.stap.clear();
    l.bezig = false;
}

}  // namespace

bool Start(store::Store& st) {
    Lopend& l = lopend();
    std::lock_guard slot(l.mu);
    if (l.bezig) return false;
    l.bezig = true;
    // The previous run's task has cleared the switch, its last act: joining it is quick.
    if (l.taak.joinable()) l.taak.join();
    l.stap = "Bezig met ophalen...";
    store::LogBijFout(store::ZetToestand(st, store::toestand::Inventaris, store::ToestandSoort::bezig, ToestandBezig),
                      "toestand van de inventaris");
    l.taak = std::jthread([&st](std::stop_token stop) { draai(st, stop); });
    return true;
}

bool Bezig() {
    Lopend& l = lopend();
    std::lock_guard slot(l.mu);
    return l.bezig;
}

std::string HuidigeStap() {
    Lopend& l = lopend();
    std::lock_guard slot(l.mu);
    return l.stap;
}

void Stop() {
    std::jthread taak;
    {
        Lopend& l = lopend();
        std::lock_guard slot(l.mu);
        taak = std::move(l.taak);
    }
    taak.request_stop();
    if (taak.joinable()) taak.join();
}

void WachtOpRun() {
    std::jthread taak;
    {
        Lopend& l = lopend();
        std::lock_guard slot(l.mu);
        taak = std::move(l.taak);
    }
    if (taak.joinable()) taak.join();
}

Uitkomst<Telling> VoerUit(store::Store& st, const Voortgang& voortgang, std::stop_token stop) {
    auto meld = [&](const std::string& stap) {
        if (voortgang) voortgang(stap);
    };
    const auto bronnen = PROBEER(store::InventarisBronnen(st));
    if (bronnen.empty()) return fout(std::string(kGeenGroepen), FoutSoort::ongeldig);

    // 1. The devices of the active groups, each once, from the first group that has it.
    std::vector<msgegevens::Apparaat> lijst;
    std::set<std::string> gezien;
    store::ToestandWaarden notitie;  // the last group that gave no devices
    bool afgekapt = false;  // a list was cut off by the paging limits
    for (const auto& bron : bronnen) {
        if (!bron.Actief) continue;
        PROBEER(doorgaan(stop));
        meld("Apparaten ophalen uit " + bron.Naam + "...");
        bool deelAfgekapt = false;
        auto apparaten = msgegevens::ApparatenInGroep(st, bron.GroepID, &deelAfgekapt);
        if (!apparaten) return fout(wikkel(apparaten.error(), bron.Naam));
        afgekapt = afgekapt || deelAfgekapt;
        if (apparaten->empty()) legeGroep(st, bron, notitie);
        for (auto& a : *apparaten)
            if (gezien.insert(a.ID).second) lijst.push_back(std::move(a));
    }

    // 2. Serial numbers and primary users from Intune, by id first, then by name.
    PROBEER(doorgaan(stop));
    meld("Serienummers ophalen uit Intune...");
    const msgegevens::Serienummers intune = msgegevens::IntuneSerienummers(st);
    int64_t opId = 0, opNaam = 0;
    for (auto& a : lijst) {
        if (const msgegevens::Apparaat* e = opID(intune, a)) {
            vulAan(a, *e);
            ++opId;
        }
    }
    for (auto& a : lijst) {
        const std::string naam = text::ToLower(leeg(a.Naam));
        if (!leeg(a.Serienummer).empty() || naam.empty()) continue;
        if (auto it = intune.perNaam.find(naam); it != intune.perNaam.end()) {
            vulAan(a, it->second);
            ++opNaam;
        }
    }
    log::Line("inventaris: Intune " + samen(intune.notities) + " - " + std::to_string(opId) + " gekoppeld op id, " +
              std::to_string(opNaam) + " op naam" + (intune.fouten.empty() ? "" : " | " + samen(intune.fouten)));

    // 3. Registered owners for the devices Intune gave no primary user.
    PROBEER(doorgaan(stop));
    meld("Eigenaren opzoeken...");
    msgegevens::VulEigenaren(st, lijst, [&](int gedaan, int totaal) {
        meld("Eigenaren opzoeken: " + std::to_string(gedaan) + " van " + std::to_string(totaal));
    });
    const auto metSerie = std::count_if(lijst.begin(), lijst.end(),
                                        [](const msgegevens::Apparaat& a) { return !leeg(a.Serienummer).empty(); });

    // 4. Store them one by one; a failure keeps what was stored and removes nothing.
    Telling telling;
    const std::string totaal = std::to_string(lijst.size());
    int64_t plek = 0;
    for (const auto& a : lijst) {
        PROBEER(doorgaan(stop));
        const std::string naam = opgeslagenNaam(a);
        meld("Apparaten wegschrijven: " + std::to_string(++plek) + " van " + totaal);
        auto nieuw = store::BewaarApparaat(st, {a.ID, naam, a.Serienummer, a.Model, a.OS, a.Ingeschakeld,
                                                a.LaatsteContact, a.EigenaarMail, a.EigenaarNaam});
        if (!nieuw) {
            log::Line("inventaris: apparaat " + a.ID + " opslaan: " + nieuw.error().tekst());
            return fout("het apparaat " + text::Quote(naam) + " kon niet worden opgeslagen; de eerdere zijn bewaard",
                        nieuw.error().soort());
        }
        ++(*nieuw ? telling.Nieuw : telling.Bijgewerkt);
        if (!a.Ingeschakeld) ++telling.Uitgezet;
    }

    // 5. Devices no longer met: only when every list was read whole.
    PROBEER(doorgaan(stop));
    meld("Opruimen...");
    if (!afgekapt) {
        std::vector<std::string> ids(gezien.begin(), gezien.end());
        auto weg = PROBEER(store::VerwijderVerdwenenApparaten(st, ids, kVerdwenenKeren, kVerdwenenDuur));
        telling.Verwijderd = weg.Verwijderd;
        telling.Uitgezet += weg.Uitgezet;
    }

    store::ToestandWaarden waarden{{"nieuw", std::to_string(telling.Nieuw)},
                                   {"bijgewerkt", std::to_string(telling.Bijgewerkt)},
                                   {"uitgezet", std::to_string(telling.Uitgezet)},
                                   {"verwijderd", std::to_string(telling.Verwijderd)},
                                   {"intune_id", std::to_string(opId)},
                                   {"intune_naam", std::to_string(opNaam)},
                                   {"met_serie", std::to_string(metSerie)},
                                   {"apparaten", totaal}};
    if (lijst.empty()) {
        waarden.merge(notitie);
    } else if (metSerie == 0 && intune.notities.empty()) {
        waarden["advies"] = AdviesGeenCertificaat;
    } else if (metSerie == 0) {
        waarden["advies"] = AdviesGeenSerienummers;
        waarden["totaal"] = totaal;
    }
    if (afgekapt) waarden["afgekapt"] = "1";
    PROBEER_WIKKEL(store::ZetToestand(st, store::toestand::Inventaris, store::ToestandSoort::ok, ToestandKlaar,
                                      store::SchrijfWaarden(waarden)),
                   "toestand van de inventaris");
    return telling;
}

bool magDraaien(store::Store& st, int64_t uren) {
    const auto t = store::HaalToestand(st, store::toestand::Inventaris);
    if (!t || t->GeluktOp.empty()) return true;
    const auto moment = store::LeesTijd(t->GeluktOp);
    if (!moment) return true;
    if (uren > kMaxUren) return false;
    return st.NuMoment() - *moment >= std::chrono::hours(uren);
}

void vulAan(msgegevens::Apparaat& a, const msgegevens::Apparaat& intune) {
    for (auto [eigen, van] : {std::pair{&a.Serienummer, &intune.Serienummer}, std::pair{&a.Model, &intune.Model},
                              std::pair{&a.OS, &intune.OS}})
        if (leeg(*eigen).empty()) *eigen = *van;
    if (leeg(a.EigenaarMail).empty()) {
        a.EigenaarMail = intune.EigenaarMail;
        a.EigenaarNaam = intune.EigenaarNaam;
    }
}

std::string opgeslagenNaam(const msgegevens::Apparaat& a) {
    if (std::string naam = leeg(a.Naam); !naam.empty()) return naam;
    if (std::string serie = leeg(a.Serienummer); !serie.empty()) return serie;
    return "Apparaat " + text::Truncate(a.ID, 8);
}

Werker::Werker(std::function<void()> ronde, Wacht wacht)
    : PeriodicTask(kEersteWacht, kTussenWacht, std::move(ronde), std::move(wacht)) {}

Werker::~Werker() {
    // The schedule first, so that it starts no run after the running one stopped.
    PeriodicTask::Stop();
    inventaris::Stop();
}

int64_t IntervalUren(store::Store& st) {
    // Not the catalogue's 1-720 reader: a stored 0 or 1000 is what the schedule uses.
    return st.InstellingInt(store::inst::InventarisIntervalUren.sleutel, 24);
}

std::unique_ptr<Werker> StartWorker(store::Store& st, Wacht wacht) {
    return std::make_unique<Werker>(
        [&st] {
            const int64_t uren = IntervalUren(st);
            if (uren > 0 && !Bezig() && magDraaien(st, uren)) Start(st);
        },
        std::move(wacht));
}

}  // namespace orvanta::inventaris
