#include "web/koppelingen/updates.h"

#include <chrono>

#include "backup/backup.h"
#include "log/log.h"
#include "store/instellingcatalogus.h"
#include "store/toestand.h"
#include "text/text.h"
#include "update/werker.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/lokaal.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {
namespace {

namespace inst = store::inst;

// The reasons an installation names, as the worker passes them, and their catalogue keys.
std::string_view redenSleutel(std::string_view reden) {
    if (reden == "met de hand") return "updates.reden_met_de_hand";
    if (reden == "automatisch") return "updates.reden_automatisch";
    if (reden == "via het systeemvak") return "updates.reden_systeemvak";
    return {};
}

// A record of the update worker in the reader's language, its values filled in.
std::string uitkomstTekst(const Server& s, const http::Request& r, const store::Toestand& t) {
    auto waarden = store::LeesWaarden(t.Waarde);
    if (auto reden = waarden.find("reden"); reden != waarden.end()) {
        const std::string_view sleutel = redenSleutel(reden->second);
        reden->second = sleutel.empty() ? std::string() : codeMetWaarden(s, r, sleutel, {});
    }
    return codeMetWaarden(s, r, t.Code, waarden);
}

void updatesScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    store::Store& db = s.db();
    // After an update the remembered release is this build: the page shows a fresh check.
    if (update::vergeetIngehaaldeUpdate(db)) (void)update::controleerUpdate(db);
    const update::Omgeving o = update::HuidigeOmgeving();
    const std::string backupKeuze = db.Instelling(inst::UpdateBackup);
    const auto gevonden = update::gevondenUpdate(db);
    const auto controle = store::HaalToestand(db, store::toestand::UpdateControle);
    const auto poging = store::HaalToestand(db, store::toestand::UpdateInstallatie);
    tmpl::Map d{
        {"Huidig", o.versie},
        {"Kanaal", o.kanaal},
        {"Laatste", controle ? controle->Op : ""},
        {"Uitkomst", controle ? uitkomstTekst(s, r, *controle) : ""},
        {"Nieuw", gevonden ? gevonden->versie : ""},
        {"Download", gevonden ? gevonden->download : ""},
        {"Released", gevonden ? gevonden->uitgebracht : ""},
        {"SHA256", gevonden ? gevonden->sha256 : ""},
        {"Onecht", controle && controle->Code == update::ControleOnecht},
        {"Dagelijks", db.Instelling(inst::UpdateControle) != "0"},
        {"Melding", r.query.Get("melding")},
        {"AutoAan", db.Instelling(inst::UpdateAuto) == "1"},
        {"AutoTijd", update::updateTijd(db.Instelling(inst::UpdateTijd))},
        {"AutoBackup", backupKeuze.empty() || backupKeuze == "1"},
        {"AutoUitkomst", poging ? uitkomstTekst(s, r, *poging) : ""},
        {"AutoOp", poging ? poging->Op : ""},
        {"BackupMap", backup::Map(db)},
    };
    basis(s, w, r, "updates", std::move(d));
}

// The settings of the form, as stored.
struct UpdateKeuzes {
    std::string dagelijks, automatisch, tijd, backup;
};

Leeg bewaarKeuzes(store::Store& db, const UpdateKeuzes& k) {
    PROBEER(db.ZetInstelling(inst::UpdateControle, k.dagelijks));
    PROBEER(db.ZetInstelling(inst::UpdateAuto, k.automatisch));
    PROBEER(db.ZetInstelling(inst::UpdateTijd, k.tijd));
    return db.ZetInstelling(inst::UpdateBackup, k.backup);
}

void updateControleren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (!leesFormulier(r, w)) return;
    const bool automatisch = r.FormValue("auto") == "1";
    // Installing by itself needs the daily check to find a release.
    const UpdateKeuzes k{.dagelijks = automatisch || !r.FormValue("dagelijks").empty() ? "1" : "0",
                         .automatisch = automatisch ? "1" : "0",
                         .tijd = update::updateTijd(r.FormValue("tijd")),
                         .backup = r.FormValue("backup") == "1" ? "1" : "0"};
    if (auto r2 = bewaarKeuzes(s.db(), k); !r2) return storeFout(w, r2.error(), "update-instellingen bewaren");
    if (r.FormValue("doe") == "opslaan") return naar(w, r, "/koppelingen/updates?melding=bewaard");
    (void)update::controleerUpdate(s.db());
    naar(w, r, "/koppelingen/updates?melding=gecontroleerd");
}

void updateInstalleren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const auto gevonden = update::gevondenUpdate(s.db());
    s.audit(r, "update.installeren", "update", 0, gevonden ? gevonden->versie : "");
    // The outcome shows in the last-attempt line and the log; nobody waits for it.
    if (!s.achtergrond([&db = s.db()] { (void)update::installeerUpdate(db, "met de hand"); }))
        return storeFout(w, Fout("de desk stopt"), "update starten");
    // The note that an update is being installed only where the last check found one: the
    // attempt checks the feed again and its outcome line tells when nothing was newer.
    naar(w, r, gevonden ? "/koppelingen/updates?melding=installeren" : "/koppelingen/updates");
}

bool magLokaal(const Server& s, const http::Request& r) {
    return vanafDezeServer(r) && r.headers.Get("X-Orvanta-Systeemvak") == "1" && r.headers.Get("Origin").empty() &&
           s.db().Instelling(inst::AchterProxy) != "1";
}

void lokaalBijwerken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magLokaal(s, r)) return http::NotFound(w);
    const auto nu =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    if (!update::claimLokaalMoment(nu.count())) {
        w.WriteHeader(200);
        w.Write(update::lokaalNietAangenomen());
        return;
    }
    log::Line("update: gevraagd vanuit het systeemvak");
    w.WriteHeader(200);
    // The attempt (backup, download, start) may take minutes: the connection is
    // handed to the I/O side and the answer follows from a task of its own.
    auto stroom = w.StartStream();
    if (!stroom) {
        w.Write(update::bijwerkUitkomst(s.db()));
        return;
    }
    const bool gestart = s.achtergrond([stroom, &db = s.db()] {
        stroom->Write(update::bijwerkUitkomst(db));
        stroom->Close();
    });
    if (!gestart) {
        stroom->Write(std::string(update::StoptRegel));
        stroom->Close();
    }
}

}  // namespace

void routesUpdates(Server& s) {
    moet(s.route("GET /koppelingen/updates", Bewaking::agent, Baan::verzoek, op(s, updatesScherm)));
    moet(s.route("POST /koppelingen/updates", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, updateControleren)));
    moet(s.route("POST /koppelingen/updates/installeren", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, updateInstalleren)));
    moet(s.route("POST /lokaal/bijwerken", Bewaking::open, Baan::verzoek, op(s, lokaalBijwerken)));
}

}  // namespace orvanta::web
