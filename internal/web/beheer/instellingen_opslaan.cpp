// The save of the settings form, the backup buttons and the key download.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#include "ai/netwerken.h"
#include "backup/backup.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "store/meldingen.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "text/text.h"
#include "web/beheer/instellingen.h"
#include "web/functies.h"
#include "web/kader.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// Stored as posted (trimmed) whenever the body holds them, once every one of them
// fits its declaration in the catalogue.
constexpr std::string_view gewoneSleutels[] = {
    "organisatie_naam",
    "organisatie_email",
    "werkdagen",
    "werkdag_van",
    "werkdag_tot",
    "prioriteit_1",
    "prioriteit_2",
    "prioriteit_3",
    "wachtrij_interval",
    "sync_uitschakelen",
    "handmatig_uitschakelen_dagen",
    "handmatig_verwijder_dagen",
    "nummer_prefix",
    "nummer_datum",
    "nummer_lengte",
    "nummer_scheiding",
    "mededeling_tekst",
    "mededeling_start",
    "mededeling_eind",
    "audit_aan",
    "audit_inzage",
    "audit_bewaar_dagen",
    "achter_proxy",
    "sessie_inactief_uren",
    "tfa_beleid",
    "intern_domeinen",
    "inventaris_interval_uren",
    "bewaar_tijdlijn_dagen",
    "bewaar_meldingen_dagen",
    "bewaar_mail_dagen",
    "backup_aantal",
    "archief_na_jaren",
    "archief_verwijder_na_jaren",
    "prullenbak_legen_dagen",
    "privacy_tekst",
};

constexpr std::string_view melderSchakelaars[] = {"melder_nieuw_aan", "melder_gesloten_aan", "melder_zelfde_teams",
                                                  "melder_via_mail",  "melder_via_teams",    "melder_volglink"};

// The switches a page announces in "vinkjes"; any other value is ignored.
constexpr std::string_view gemarkeerdeSchakelaars[] = {"meldingen_kanaal", "rechten_per_team", "meldingen_per_team"};

// Writes settings and remembers whether one failed; each failure is logged. The
// save goes on after a failed write (what was stored stays stored) and reports it
// at the end.
struct Schrijver {
    store::Store& db;
    bool fout = false;

    void zet(std::string_view sleutel, std::string_view waarde) {
        if (auto gezet = db.ZetInstelling(sleutel, waarde); !gezet) meld(gezet, sleutel);
    }
    void meld(const Leeg& uitkomst, std::string_view wat) {
        if (uitkomst) return;
        fout = true;
        log::Line("instelling " + std::string(wat) + " bewaren: " + uitkomst.error().tekst());
    }
};

std::string getrimd(const http::Values& v, std::string_view naam) {
    return std::string(text::Trim(v.Get(naam)));
}
bool aan(const http::Values& v, std::string_view naam) {
    return v.Get(naam) == "on";
}
std::string_view nulOfEen(bool b) {
    return b ? "1" : "0";
}

std::string_view weigeringSleutel(store::Weigering w) {
    switch (w) {
        case store::Weigering::geenGetal:
            return "instellingen.geweigerd_geen_getal";
        case store::Weigering::buitenBereik:
            return "instellingen.geweigerd_buiten_bereik";
        case store::Weigering::teLang:
            return "instellingen.geweigerd_te_lang";
        case store::Weigering::geenKeuze:
            return "instellingen.geweigerd_geen_keuze";
        case store::Weigering::geenAdres:
            return "instellingen.geweigerd_geen_adres";
        case store::Weigering::geenMoment:
        case store::Weigering::geen:
            break;
    }
    return "instellingen.geweigerd_geen_moment";
}

// A posted field and the setting it is stored in. A field in other units than its
// setting (hours or days for minutes) takes whole numbers from `min` to `max` and
// is stored times `factor`.
struct Veld {
    std::string naam;
    const store::InstellingDef* def = nullptr;
    std::string waarde;  // as posted, trimmed
    int64_t factor = 1, min = 0, max = 0;

    store::Weigering weigering() const {
        if (!def) return store::Weigering::geenKeuze;
        if (factor == 1) return store::Toets(*def, waarde);
        const auto n = text::ParseInt(waarde);
        if (!n) return store::Weigering::geenGetal;
        return *n < min || *n > max ? store::Weigering::buitenBereik : store::Weigering::geen;
    }
    // The value to store; only once the field is not refused.
    std::string opgeslagen() const { return factor == 1 ? waarde : std::to_string(*text::ParseInt(waarde) * factor); }
};

// The term fields: hours or working days (of 8 hours) for a setting in working minutes.
std::vector<Veld> termijnVelden(const http::Values& body) {
    namespace inst = store::inst;
    std::vector<Veld> velden;
    const auto voeg = [&](std::string naam, const store::InstellingDef& def, int64_t factor, int64_t max) {
        if (body.Has(naam)) velden.push_back({naam, &def, getrimd(body, naam), factor, 1, max});
    };
    voeg("sla_reactie_uren", inst::SlaReactieStandaard, 60, inst::SlaReactieStandaard.max / 60);
    voeg("sla_oplossing_dagen", inst::SlaOplossingStandaard, 480, inst::SlaOplossingStandaard.max / 480);
    const store::InstellingDef* reactie[] = {&inst::SlaReactie1, &inst::SlaReactie2, &inst::SlaReactie3};
    const store::InstellingDef* oplossing[] = {&inst::SlaOplossing1, &inst::SlaOplossing2, &inst::SlaOplossing3};
    for (int p = 1; p <= 3; ++p) {
        const std::string n = std::to_string(p);
        voeg("termijn_reactie_uren_" + n, *reactie[p - 1], 60, inst::kMaxTermijnMinuten / 60);
        voeg("termijn_oplossing_uren_" + n, *oplossing[p - 1], 60, inst::kMaxTermijnMinuten / 60);
    }
    return velden;
}

// The posted fields that are stored under a declared setting.
std::vector<Veld> getoetsteVelden(const http::Values& body) {
    std::vector<Veld> velden;
    for (std::string_view k : gewoneSleutels)
        if (body.Has(k)) velden.push_back({std::string(k), store::ZoekInstelling(k), getrimd(body, k)});
    if (body.Get("melder_berichten_formulier") == "1" && body.Has("actie_vertraging"))
        velden.push_back({"actie_vertraging", &store::inst::ActieVertraging, getrimd(body, "actie_vertraging")});
    if (body.Has("privacy_url"))
        velden.push_back({"privacy_url", &store::inst::PrivacyURL, getrimd(body, "privacy_url")});
    for (Veld& v : termijnVelden(body)) velden.push_back(std::move(v));
    return velden;
}

// Whether `g` holds the right the setting declares; "beheerder" is the role itself.
bool magWijzigen(store::Store& db, const store::InstellingDef& def, const store::Gebruiker& g) {
    if (def.recht == "beheerder") return g.IsBeheerder();
    const auto mag = store::Mag(db, def.recht, g);
    return mag && *mag;
}

// Whether storing `waarde` leaves the setting as the page showed it.
bool ongewijzigd(store::Store& db, const store::InstellingDef& def, std::string_view waarde) {
    if (waarde == db.Instelling(def.sleutel)) return true;
    const auto n = text::ParseInt(waarde);
    return def.soort == store::InstellingSoort::getal && n && *n == db.Getal(def);
}

}  // namespace

Weigeringen weigeringen(const i18n::Catalogus& talen, std::string_view taal, store::Store& db,
                        const store::Gebruiker& g, const http::Values& body) {
    Weigeringen uit;
    for (const Veld& v : getoetsteVelden(body)) {
        // Every field the save stores is declared; one that is not is refused rather than stored unchecked.
        const store::Weigering w = v.weigering();
        const std::string naam = talen.T(taal, "instelling." + std::string(v.def ? v.def->sleutel : v.naam));
        if (w == store::Weigering::geen) {
            // A setting is changed only by those holding its right; the value the page showed may come back.
            if (magWijzigen(db, *v.def, g) || ongewijzigd(db, *v.def, v.opgeslagen())) continue;
            uit.geenRecht = true;
            uit.regels.push_back(talen.T(taal, "instellingen.geweigerd_recht", {{"veld", naam}}));
            continue;
        }
        const int64_t min = v.factor != 1 ? v.min : v.def ? v.def->min : 0;
        const int64_t max = w == store::Weigering::teLang ? static_cast<int64_t>(v.def->maxLengte)
                            : v.factor != 1               ? v.max
                            : v.def                       ? v.def->max
                                                          : 0;
        uit.regels.push_back(talen.T(taal, weigeringSleutel(w),
                                     {{"veld", naam}, {"min", std::to_string(min)}, {"max", std::to_string(max)}}));
    }
    return uit;
}

namespace {

void melderBerichten(Schrijver& sw, const http::Values& body) {
    for (std::string_view k : melderSchakelaars) sw.zet(k, nulOfEen(aan(body, k)));
    sw.zet("melder_antwoord_aan", "0");
    auto opgelost = store::Bericht(sw.db, "mail_opgelost", 0);
    if (!opgelost) {
        sw.fout = true;
        log::Line("berichttekst mail_opgelost lezen: " + opgelost.error().tekst());
    } else if (*opgelost) {
        const store::BerichtTemplate& b = **opgelost;
        sw.meld(store::ZetBericht(sw.db, b.Soort, b.Sleutel, 0, b.Onderwerp, b.Tekst, aan(body, "melder_opgelost_aan")),
                "mail_opgelost");
    }
    sw.zet("melder_via", aan(body, "melder_via_origineel") ? "origineel" : "kies");
    // Checked with the other fields before anything is stored.
    if (body.Has("actie_vertraging")) sw.zet("actie_vertraging", getrimd(body, "actie_vertraging"));
}

// Gives whether an entry was refused.
bool eigenNetwerk(const Server& s, const http::Request& r, Schrijver& sw, const http::Values& body) {
    const ai::GelezenNetwerken gelezen = ai::LeesNetwerken(body.Get("eigen_netwerk"));
    const std::string tekst = ai::NetwerkenTekst(gelezen.netwerken);
    if (tekst != sw.db.Instelling(store::inst::EigenNetwerk)) {
        sw.zet("eigen_netwerk", tekst);
        std::string lijst;
        for (const ai::Netwerk& n : gelezen.netwerken) lijst += (lijst.empty() ? "" : ", ") + n.Tekst();
        s.audit(r, "instellingen.eigen_netwerk", "instellingen", 0, lijst);
    }
    std::string geweigerd;
    for (const std::string& g : gelezen.geweigerd) geweigerd += (geweigerd.empty() ? "" : ", ") + g;
    sw.zet("eigen_netwerk_fout", geweigerd);
    return !gelezen.geweigerd.empty();
}

void meldingsregels(Schrijver& sw, const http::Values& body, int64_t team) {
    auto regels = store::Meldingsregels(sw.db);
    if (!regels) {
        sw.fout = true;
        log::Line("meldingsregels lezen: " + regels.error().tekst());
        return;
    }
    const bool perTeam = sw.db.Aan(store::inst::MeldingenPerTeam) && team > 0;
    for (const store::Meldingsregel& regel : *regels) {
        const std::string veld = "regel_" + std::to_string(regel.ID);
        if (!body.Has(veld + "_naam")) continue;
        const int64_t dagen = text::ParseInt(text::Trim(body.Get(veld + "_dagen"))).value_or(0);
        const bool actief = aan(body, veld + "_actief"), app = aan(body, veld + "_app");
        const bool mail = aan(body, veld + "_mail"), teams = aan(body, veld + "_teams");
        if (perTeam) {
            sw.meld(store::ZetTeamRegel(sw.db, team, regel.ID, actief, dagen, app, mail, teams), veld);
            continue;
        }
        std::vector<std::string> rollen;
        for (std::string_view rol : body.GetAll(veld + "_rol")) rollen.emplace_back(rol);
        sw.meld(store::ZetMeldingsregel(sw.db, regel.ID, actief, std::max<int64_t>(dagen, 0), app, mail, teams, rollen),
                veld);
    }
}

// The term fields were checked with the other fields before anything is stored.
void termijnen(Schrijver& sw, const http::Values& body) {
    if (body.Has("termijn_automatisch"))
        sw.zet("termijn_automatisch", nulOfEen(body.Get("termijn_automatisch") == "1"));
    for (const Veld& v : termijnVelden(body))
        if (v.weigering() == store::Weigering::geen) sw.zet(v.def->sleutel, v.opgeslagen());
}

}  // namespace

std::string bewaarBackupInstellingen(const Server& s, const http::Request& r, const http::Values& body,
                                     const store::Gebruiker& g) {
    store::Store& db = s.db();
    Schrijver sw{db};
    // Where the backups go and whether they carry the key decide who can read the
    // database and secret.key: only those with the settings' right choose that.
    namespace inst = store::inst;
    if (body.Has("backup_map")) {
        const std::string map = getrimd(body, "backup_map");
        if (map != db.Instelling(inst::BackupMap.sleutel)) {
            if (!magWijzigen(db, inst::BackupMap, g)) return "backuprecht";
            if (auto goed = backup::Controleer(map); !goed) {
                sw.zet("backup_map_fout", goed.error().tekst());
                return sw.fout ? "opslaan" : "backupmap";
            }
            sw.zet("backup_map", map);
            if (sw.fout) return "opslaan";
            s.audit(r, "backup.map", "instellingen", 0, map);
        }
    }
    if (body.Get("backup_vinkjes") == "1") {
        if (!magWijzigen(db, inst::BackupDagelijks, g) || !magWijzigen(db, inst::BackupSleutelMee, g))
            return "backuprecht";
        sw.zet("backup_dagelijks", nulOfEen(aan(body, "backup_dagelijks")));
        sw.zet("backup_sleutel_mee", nulOfEen(aan(body, "backup_sleutel_mee")));
    }

    const std::string_view wachtwoord = body.Get("backup_wachtwoord");
    const bool uit = aan(body, "backup_wachtwoord_uit");
    if ((!wachtwoord.empty() || uit) && !magWijzigen(db, inst::BackupWachtwoord, g)) return "backupwachtwoord_recht";
    if (!wachtwoord.empty()) {
        if (text::Length(wachtwoord) < 12) return "backupwachtwoord_kort";
        if (body.Get("backup_wachtwoord2") != wachtwoord) return "backupwachtwoord_ongelijk";
        sw.meld(db.ZetGeheim(store::inst::BackupWachtwoord, wachtwoord), "backup_wachtwoord");
        if (!sw.fout) s.audit(r, "backup.versleuteling", "instellingen", 0, "wachtwoord ingesteld");
    } else if (uit && !db.Geheim(store::inst::BackupWachtwoord).empty()) {
        sw.meld(db.ZetGeheim(store::inst::BackupWachtwoord, ""), "backup_wachtwoord");
        if (!sw.fout) s.audit(r, "backup.versleuteling", "instellingen", 0, "uitgezet");
    }
    return sw.fout ? "opslaan" : "";
}

OpslagUitslag bewaarInstellingen(const Server& s, const http::Request& r, const http::Values& body, int64_t team) {
    store::Store& db = s.db();
    Schrijver sw{db};
    for (std::string_view k : gewoneSleutels)
        if (body.Has(k)) sw.zet(k, getrimd(body, k));
    if (body.Get("melder_berichten_formulier") == "1") melderBerichten(sw, body);
    for (std::string_view k : body.GetAll("vinkjes"))
        if (std::find(std::begin(gemarkeerdeSchakelaars), std::end(gemarkeerdeSchakelaars), k) !=
            std::end(gemarkeerdeSchakelaars))
            sw.zet(k, nulOfEen(aan(body, k)));
    if (const auto naam = body.Get("teams_agent_naam"); naam == "volledig" || naam == "voornaam" || naam == "uit")
        sw.zet("teams_agent_naam", naam);

    const std::string_view terug = body.Get("terug");
    const std::string doel = isOnderwerp(terug) ? "/instellingen/" + std::string(terug) : "/instellingen";
    if (std::string code = bewaarBackupInstellingen(s, r, body, s.gebruikerUit(r)); !code.empty())
        return {doel + "?fout=" + code + "#bewaren", sw.fout || code == "opslaan"};

    const bool geweigerd = body.Has("eigen_netwerk") && eigenNetwerk(s, r, sw, body);
    if (body.Get("bewaartermijn_formulier") == "1") sw.zet("bewaartermijn_gekozen", "1");
    // Only a web link (checked with the other fields): it is shown to callers who are not signed in.
    if (body.Has("privacy_url")) sw.zet("privacy_url", getrimd(body, "privacy_url"));
    meldingsregels(sw, body, team);
    termijnen(sw, body);

    s.audit(r, "instellingen.opgeslagen", "instellingen", 0, "");
    if (sw.fout) return {doel + "?fout=opslaan", true};
    if (geweigerd) return {doel + "?fout=netwerk#eigen-netwerk", false};
    return {doel + "?melding=opgeslagen" + (team > 0 ? "&team=" + std::to_string(team) : ""), false};
}

void instellingenOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", g), i18n::foutmelding::Instellingen)) return;
    // Read as far as the body cap allows, so that an overlong field is refused with its own message.
    auto gelezen = r.ParseForm(kCapIngelogd);
    if (!gelezen) return http::Error(w, "ongeldig formulier", 400);
    const http::Form* form = *gelezen;
    // A value that does not fit refuses the whole save: the page comes back with what
    // was typed and a line per field, and nothing of it is stored.
    if (auto geweigerd = weigeringen(s.talen(), s.taalVan(r, g.ID), s.db(), g, form->values);
        !geweigerd.regels.empty()) {
        tmpl::List regels;
        for (std::string& regel : geweigerd.regels) regels.emplace_back(std::move(regel));
        const std::string_view terug = form->values.Get("terug");
        const IngevuldFormulier ingevuld(form->values);
        return instellingenMet(s, w, r,
                               tmpl::Map{{"Onderwerp", isOnderwerp(terug) ? std::string(terug) : std::string()},
                                         {"Geweigerd", std::move(regels)}},
                               geweigerd.geenRecht ? 403 : 400);
    }
    const int64_t team = atoi(r.query.Get("team")).value_or(0);
    naar(w, r, bewaarInstellingen(s, r, form->values, team).doel);
}

void backupNu(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    if (std::string code = bewaarBackupInstellingen(s, r, form->values, s.gebruikerUit(r)); !code.empty())
        return naar(w, r, "/instellingen?fout=" + code + "#bewaren");
    store::Store& db = s.db();
    Schrijver sw{db};
    auto gemaakt = backup::Maak(db);
    sw.zet("laatste_backup_fout", gemaakt ? "" : gemaakt.error().tekst());
    if (!gemaakt) return naar(w, r, "/instellingen?fout=backup#bewaren");
    naar(w, r, sw.fout ? "/instellingen?fout=opslaan#bewaren" : "/instellingen?melding=backup#bewaren");
}

void backupTerugzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    store::Store& db = s.db();
    const std::string pad(form->values.Get("map"));
    if (auto gevraagd = backup::VraagHerstel(db, pad, form->values.Get("herstel_wachtwoord")); !gevraagd) {
        Schrijver sw{db};
        sw.zet("laatste_backup_fout", gevraagd.error().tekst());
        return naar(w, r, "/instellingen?fout=herstel#bewaren");
    }
    s.audit(r, "backup.herstel_gevraagd", "backup", 0, pad);
    naar(w, r, "/instellingen?melding=herstel#bewaren");
}

// Withdrawing keeps the data as they are, so everyone who sees the notice of a
// waiting restore may do it.
void backupIntrekken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), i18n::foutmelding::Instellingen))
        return;
    const auto naam = backup::WachtendHerstel(s.db());
    if (!naam) return naar(w, r, "/instellingen#bewaren");
    if (auto weg = backup::TrekHerstelIn(s.db()); !weg) {
        log::Line("terugzetten intrekken: " + weg.error().tekst());
        return naar(w, r, "/instellingen?fout=intrekken#bewaren");
    }
    s.audit(r, "backup.herstel_ingetrokken", "backup", 0, *naam);
    naar(w, r, "/instellingen?melding=ingetrokken#bewaren");
}

void sleutelDownload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const std::filesystem::path pad = std::filesystem::path(s.dataMap()) / "secret.key";
    std::error_code ec;
    const auto grootte = std::filesystem::file_size(pad, ec);
    std::ifstream in(pad, std::ios::binary);
    std::string sleutel(ec ? 0 : grootte, '\0');
    if (ec || !in || !in.read(sleutel.data(), static_cast<std::streamsize>(sleutel.size())))
        return http::Error(w, "Er is nog geen sleutel.", 404);
    s.audit(r, "sleutel.gedownload", "instellingen", 0, "");
    w.Header().Set("Content-Type", "application/octet-stream");
    w.Header().Set("Content-Disposition", "attachment; filename=\"orvanta-secret.key\"");
    w.Header().Set("Cache-Control", "no-store");
    w.Write(sleutel);
}

}  // namespace orvanta::web
