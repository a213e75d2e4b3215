// The save of the settings form, the backup buttons and the key download.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#include "ai/netwerken.h"
#include "backup/backup.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "store/event.h"
#include "store/meldingen.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "text/text.h"
#include "web/beheer/instellingen.h"
#include "web/beheer/netwerk.h"
#include "web/functies.h"
#include "web/kader.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// Stored as posted (trimmed) whenever the body holds them, once every one of them
// fits its declaration in the catalogue.
constexpr const store::InstellingDef* gewoneInstellingen[] = {
    &store::inst::OrganisatieNaam,
    &store::inst::OrganisatieEmail,
    &store::inst::Werkdagen,
    &store::inst::WerkdagVan,
    &store::inst::WerkdagTot,
    &store::inst::Prioriteit1,
    &store::inst::Prioriteit2,
    &store::inst::Prioriteit3,
    &store::inst::WachtrijInterval,
    &store::inst::SyncUitschakelen,
    &store::inst::HandmatigUitschakelenDagen,
    &store::inst::HandmatigVerwijderDagen,
    &store::inst::NummerPrefix,
    &store::inst::NummerDatum,
    &store::inst::NummerLengte,
    &store::inst::NummerScheiding,
    &store::inst::MededelingTekst,
    &store::inst::MededelingStart,
    &store::inst::MededelingEind,
    &store::inst::AuditAan,
    &store::inst::AuditInzage,
    &store::inst::AuditBewaarDagen,
    &store::inst::AchterProxy,
    &store::inst::SessieInactiefUren,
    &store::inst::TfaBeleid,
    &store::inst::InternDomeinen,
    &store::inst::InventarisIntervalUren,
    &store::inst::BewaarTijdlijnDagen,
    &store::inst::BewaarMeldingenDagen,
    &store::inst::BewaarMailDagen,
    &store::inst::BackupAantal,
    &store::inst::ArchiefNaJaren,
    &store::inst::ArchiefVerwijderNaJaren,
    &store::inst::PrullenbakLegenDagen,
    &store::inst::PrivacyTekst,
};

// melderBerichten writes the whole row in one go, and a box that is not ticked posts nothing and
// so becomes "0". That is why it runs only when the form announces itself with
// "melder_berichten_formulier"; otherwise a save from another topic page would switch them all
// off.
constexpr const store::InstellingDef* melderSchakelaars[] = {
    &store::inst::MelderNieuwAan, &store::inst::MelderGeslotenAan, &store::inst::MelderZelfdeTeams,
    &store::inst::MelderViaMail,  &store::inst::MelderViaTeams,    &store::inst::MelderVolglink,
};

// The switches a page announces in "vinkjes"; any other value is ignored.
constexpr const store::InstellingDef* gemarkeerdeSchakelaars[] = {
    &store::inst::MeldingenKanaal,
    &store::inst::RechtenPerTeam,
    &store::inst::MeldingenPerTeam,
};

// Writes settings and remembers whether one failed; each failure is logged. The
// save goes on after a failed write (what was stored stays stored) and reports it
// at the end.
struct Schrijver {
    store::Store& db;
    // Goes to true at the first failure and is never reset, so one look at the end covers the
    // whole save.
    bool fout = false;

    void zet(const store::InstellingDef& def, std::string_view waarde) {
        if (auto gezet = db.ZetInstelling(def, waarde); !gezet) meld(gezet, def.sleutel);
    }
    // Takes the outcome of other store calls too (message texts, notification rules, secrets), so
    // that they count in `fout` like a plain setting. A successful outcome leaves `fout` as it
    // was.
    void meld(const Leeg& uitkomst, std::string_view wat) {
        if (uitkomst) return;
        fout = true;
        log::Line("instelling " + std::string(wat) + " bewaren: " + uitkomst.error().tekst());
    }
};

// The check and the save both read a field through this, so the text that was judged is the text
// that is stored. A missing field gives an empty string; callers ask Has first when absence must
// mean "leave alone".
std::string getrimd(const http::Values& v, std::string_view naam) {
    return std::string(text::Trim(v.Get(naam)));
}
// Only the exact value "on" counts. An unticked box and a field the page never had both give
// false, so the caller needs a marker to tell them apart.
bool aan(const http::Values& v, std::string_view naam) {
    return v.Get(naam) == "on";
}
std::string_view nulOfEen(bool b) {
    return b ? "1" : "0";
}

// `geen` shares the last text only to keep the switch complete; weigeringen handles that case
// before it asks for a key.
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
    // Stands after the switch so that every value of the enum yields a key.
    return "instellingen.geweigerd_geen_moment";
}

// A posted field and the setting it is stored in. A field in other units than its
// setting (hours or days for minutes) takes whole numbers from `min` to `max` and
// is stored times `factor`.
struct Veld {
    // The name in the form. For the term fields it differs from the key of the setting in `def`.
    std::string naam;
    const store::InstellingDef* def = nullptr;
    std::string waarde;  // as posted, trimmed
    // With factor 1 the limits here are not used and the declaration in `def` decides. With
    // another factor they are in the unit of the form, not in that of the setting.
    int64_t factor = 1, min = 0, max = 0;

    // Judges without storing. For "sla_oplossing_dagen" (factor 480, from 1) the text "2" passes,
    // "0" is buitenBereik and "twee" is geenGetal. A field without a declaration is refused, so
    // after `geen` the caller may use `def`.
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
    // Adds a field only when it was posted, with 1 as the lowest value. The callers divide the
    // maximum in minutes by the factor, rounding down, so that the product stays within it: a
    // limit of 1000 minutes would allow 16 hours, stored as 960.
    const auto voeg = [&](std::string naam, const store::InstellingDef& def, int64_t factor, int64_t max) {
        if (body.Has(naam)) velden.push_back({naam, &def, getrimd(body, naam), factor, 1, max});
    };
    voeg("sla_reactie_uren", inst::SlaReactieStandaard, 60, inst::SlaReactieStandaard.max / 60);
    voeg("sla_oplossing_dagen", inst::SlaOplossingStandaard, 480, inst::SlaOplossingStandaard.max / 480);
    const store::InstellingDef* reactie[] = {&inst::SlaReactie1, &inst::SlaReactie2, &inst::SlaReactie3};
    const store::InstellingDef* oplossing[] = {&inst::SlaOplossing1, &inst::SlaOplossing2, &inst::SlaOplossing3};
    // The fields are numbered from 1 and the arrays from 0. "termijn_reactie_uren_2" with "4" thus
    // ends up as 240 in SlaReactie2. All six share the limit kMaxTermijnMinuten.
    for (int p = 1; p <= 3; ++p) {
        const std::string n = std::to_string(p);
        voeg("termijn_reactie_uren_" + n, *reactie[p - 1], 60, inst::kMaxTermijnMinuten / 60);
        voeg("termijn_oplossing_uren_" + n, *oplossing[p - 1], 60, inst::kMaxTermijnMinuten / 60);
    }
    return velden;
}

// The posted fields that are stored under a declared setting.
std::vector<Veld> getoetsteVelden(const http::Values& body) {
    // This list decides what weigeringen looks at, while the save writes these fields from its own
    // code. A setting added to gewoneInstellingen is picked up by both; a field that is written
    // separately needs its own entry here to be checked.
    std::vector<Veld> velden;
    for (const store::InstellingDef* def : gewoneInstellingen)
        if (body.Has(def->sleutel)) velden.push_back({std::string(def->sleutel), def, getrimd(body, def->sleutel)});
    // Same condition as in bewaarInstellingen: without the marker melderBerichten does not run, so
    // the field would not be stored and need not refuse the save.
    if (body.Get("melder_berichten_formulier") == "1" && body.Has("actie_vertraging"))
        velden.push_back({"actie_vertraging", &store::inst::ActieVertraging, getrimd(body, "actie_vertraging")});
    if (body.Has("privacy_url"))
        velden.push_back({"privacy_url", &store::inst::PrivacyURL, getrimd(body, "privacy_url")});
    for (Veld& v : termijnVelden(body)) velden.push_back(std::move(v));
    return velden;
}

bool magWijzigen(store::Store& db, const store::InstellingDef& def, const store::Gebruiker& g) {
    // A failed lookup of the right counts as not having it.
    const auto mag = store::MagInstelling(db, def, g);
    return mag && *mag;
}

// Whether storing `waarde` leaves the setting as the page showed it.
bool ongewijzigd(store::Store& db, const store::InstellingDef& def, std::string_view waarde) {
    // Equal text is enough for a setting of any kind. Only a numeric setting gets a second chance
    // below, so that another spelling of the same number does not count as a change.
    if (waarde == db.Instelling(def)) return true;
    const auto n = text::ParseInt(waarde);
    return def.soort == store::InstellingSoort::getal && n && *n == db.Getal(def);
}

}  // namespace

// Reads and compares but stores nothing. bewaarInstellingen writes most fields without testing
// them again, so this has to run first, on the same body. It goes on after a refusal, so the user
// sees every field that needs attention at once.
Weigeringen weigeringen(const i18n::Catalogus& talen, std::string_view taal, store::Store& db,
                        const store::Gebruiker& g, const http::Values& body) {
    Weigeringen uit;
    for (const Veld& v : getoetsteVelden(body)) {
        // Every field the save stores is declared; one that is not is refused rather than stored unchecked.
        const store::Weigering w = v.weigering();
        // The label is looked up by the key of the setting, not by the name of the form field, so
        // the term fields use the label of the setting they are stored in.
        const std::string naam = talen.T(taal, "instelling." + std::string(v.def ? v.def->sleutel : v.naam));
        // `def` is set here, because weigering() refuses a field without one. The comparison uses
        // the value in the unit of the setting, so hours are converted before they are held
        // against stored minutes.
        if (w == store::Weigering::geen) {
            // A setting is changed only by those holding its right; the value the page showed may come back.
            if (magWijzigen(db, *v.def, g) || ongewijzigd(db, *v.def, v.opgeslagen())) continue;
            // One such line is enough to make instellingenOpslaan answer 403 instead of 400, even
            // when other lines are about values that do not fit.
            uit.geenRecht = true;
            uit.regels.push_back(talen.T(taal, "instellingen.geweigerd_recht", {{"veld", naam}}));
            continue;
        }
        // The limits in the message are in the unit the user typed: for "sla_oplossing_dagen" it
        // names 1 as the minimum and the maximum in days, not in minutes.
        const int64_t min = v.factor != 1 ? v.min : v.def ? v.def->min : 0;
        // For a text that is too long the maximum is its allowed length. That outcome comes from
        // the declaration's own check, so `def` is set in that branch.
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

// Call only when the form carried these switches, since everything missing from `body` is stored
// as off.
void melderBerichten(Schrijver& sw, const http::Values& body) {
    for (const store::InstellingDef* def : melderSchakelaars) sw.zet(*def, nulOfEen(aan(body, def->sleutel)));
    // Written as "0" on each save of this form, whatever was posted.
    sw.zet(store::inst::MelderAntwoordAan, "0");
    // Whether the "opgelost" message goes out is kept with the message text itself, not in a
    // setting. Team 0 is the general text.
    auto opgelost = store::Bericht(sw.db, "mail_opgelost", 0);
    // A failed read is reported at the end like a failed write, and the remaining fields are still
    // stored. A text that does not exist is passed over without an error.
    if (!opgelost) {
        sw.fout = true;
        log::Line("berichttekst mail_opgelost lezen: " + opgelost.error().tekst());
    } else if (*opgelost) {
        const store::BerichtTemplate& b = **opgelost;
        // Subject and text go back as they were read; only the last argument follows the tick box.
        sw.meld(store::ZetBericht(sw.db, b.Soort, b.Sleutel, 0, b.Onderwerp, b.Tekst, aan(body, "melder_opgelost_aan")),
                "mail_opgelost");
    }
    sw.zet(store::inst::MelderVia, aan(body, "melder_via_origineel") ? "origineel" : "kies");
    // Checked with the other fields before anything is stored.
    if (body.Has("actie_vertraging")) sw.zet(store::inst::ActieVertraging, getrimd(body, "actie_vertraging"));
}

// Gives whether an entry was refused.
bool eigenNetwerk(const Server& s, const http::Request& r, Schrijver& sw, const http::Values& body) {
    // Splits the input into networks that were understood and entries that were not. The good ones
    // are stored even when others are refused, so one typing error does not lose the rest of the
    // list.
    const ai::GelezenNetwerken gelezen = ai::LeesNetwerken(body.Get("eigen_netwerk"));
    const std::string tekst = ai::NetwerkenTekst(gelezen.netwerken);
    // Compares the text rebuilt from the parsed networks, not the raw input, so a difference in
    // spelling that parses to the same list causes no write and no audit entry.
    if (tekst != sw.db.Instelling(store::inst::EigenNetwerk)) {
        sw.zet(store::inst::EigenNetwerk, tekst);
        std::string lijst;
        for (const ai::Netwerk& n : gelezen.netwerken) lijst += (lijst.empty() ? "" : ", ") + n.Tekst();
        s.audit(r, "instellingen.eigen_netwerk", "instellingen", 0, lijst);
    }
    std::string geweigerd;
    for (const std::string& g : gelezen.geweigerd) geweigerd += (geweigerd.empty() ? "" : ", ") + g;
    // Written on every call, also when nothing was refused, so that the entries refused in an
    // earlier save disappear.
    sw.zet(store::inst::EigenNetwerkFout, geweigerd);
    return !gelezen.geweigerd.empty();
}

void meldingsregels(Schrijver& sw, const http::Values& body, int64_t team) {
    auto regels = store::Meldingsregels(sw.db);
    if (!regels) {
        sw.fout = true;
        log::Line("meldingsregels lezen: " + regels.error().tekst());
        return;
    }
    // Read after bewaarInstellingen has stored the switches in "vinkjes", so turning on
    // MeldingenPerTeam takes effect for the rules in the same form. Without a team the general
    // rules are written.
    const bool perTeam = sw.db.Aan(store::inst::MeldingenPerTeam) && team > 0;
    for (const store::Meldingsregel& regel : *regels) {
        const std::string veld = "regel_" + std::to_string(regel.ID);
        // The name field shows that the rule was on the page. Without this test a rule that was
        // not posted would be stored with all its boxes off.
        if (!body.Has(veld + "_naam")) continue;
        // Empty or unreadable input becomes 0 instead of refusing the save.
        const int64_t dagen = text::ParseInt(text::Trim(body.Get(veld + "_dagen"))).value_or(0);
        const bool actief = aan(body, veld + "_actief"), app = aan(body, veld + "_app");
        const bool mail = aan(body, veld + "_mail"), teams = aan(body, veld + "_teams");
        // A team's version holds no roles; those are read and stored for the general rule only.
        if (perTeam) {
            sw.meld(store::ZetTeamRegel(sw.db, team, regel.ID, actief, dagen, app, mail, teams), veld);
            continue;
        }
        std::vector<std::string> rollen;
        for (std::string_view rol : body.GetAll(veld + "_rol")) rollen.emplace_back(rol);
        // Days below zero are raised to 0, so "-3" is stored as 0. When no role is ticked, the
        // list goes in empty.
        sw.meld(store::ZetMeldingsregel(sw.db, regel.ID, actief, std::max<int64_t>(dagen, 0), app, mail, teams, rollen),
                veld);
    }
}

// The term fields were checked with the other fields before anything is stored.
void termijnen(Schrijver& sw, const http::Values& body) {
    // This field posts "1" rather than "on", so `aan` does not fit here. Any other posted value
    // switches it off, and an absent field leaves the setting alone.
    if (body.Has("termijn_automatisch"))
        sw.zet(store::inst::TermijnAutomatisch, nulOfEen(body.Get("termijn_automatisch") == "1"));
    // The test is repeated because opgeslagen() may only be called on a field that was not
    // refused.
    for (const Veld& v : termijnVelden(body))
        if (v.weigering() == store::Weigering::geen) sw.zet(*v.def, v.opgeslagen());
}

}  // namespace

// Works in the order folder, switches, password and stops at the first refusal. What was stored
// before that point stays: a password that is too short does not undo a new folder. Both the big
// save and backupNu use it, and both put the returned code straight into a redirect.
std::string bewaarBackupInstellingen(const Server& s, const http::Request& r, const http::Values& body,
                                     const store::Gebruiker& g) {
    store::Store& db = s.db();
    Schrijver sw{db};
    // Where the backups go and whether they carry the key decide who can read the
    // database and secret.key: only those with the settings' right choose that.
    namespace inst = store::inst;
    if (body.Has("backup_map")) {
        const std::string map = getrimd(body, "backup_map");
        // The page posts the folder back even when nobody touched it. An unchanged value therefore
        // needs no right and is not tested again.
        if (map != db.Instelling(inst::BackupMap)) {
            if (!magWijzigen(db, inst::BackupMap, g)) return "backuprecht";
            // The folder is tried before it is stored, so a refused folder leaves the previous one
            // in place.
            if (auto goed = backup::Controleer(map); !goed) {
                log::Line("back-upmap " + map + ": " + goed.error().tekst());
                // The code carries a second query parameter with it; callers must place it
                // directly after "fout=" and before any "#".
                return "backupmap&reden=" + std::string(backup::FoutNaam(goed.error()));
            }
            sw.zet(store::inst::BackupMap, map);
            if (sw.fout) return "opslaan";
            s.audit(r, "backup.map", "instellingen", 0, map);
        }
    }
    // The marker tells unticked boxes from a form without them. Both rights are tested before
    // either switch is written, so it is both or neither.
    if (body.Get("backup_vinkjes") == "1") {
        if (!magWijzigen(db, inst::BackupDagelijks, g) || !magWijzigen(db, inst::BackupSleutelMee, g))
            return "backuprecht";
        sw.zet(store::inst::BackupDagelijks, nulOfEen(aan(body, "backup_dagelijks")));
        sw.zet(store::inst::BackupSleutelMee, nulOfEen(aan(body, "backup_sleutel_mee")));
    }

    // Not trimmed, unlike the other fields: spaces at the ends are part of the password and must
    // match in the repeated field.
    const std::string_view wachtwoord = body.Get("backup_wachtwoord");
    const bool uit = aan(body, "backup_wachtwoord_uit");
    // An empty password field without the "uit" box means no change, so it needs no right.
    if ((!wachtwoord.empty() || uit) && !magWijzigen(db, inst::BackupWachtwoord, g)) return "backupwachtwoord_recht";
    if (!wachtwoord.empty()) {
        // A length of 12 is accepted, 11 is not. The length comes before the comparison, so a
        // short password gets that message even when the two fields differ.
        if (text::Length(wachtwoord) < 12) return "backupwachtwoord_kort";
        if (body.Get("backup_wachtwoord2") != wachtwoord) return "backupwachtwoord_ongelijk";
        sw.meld(db.ZetGeheim(store::inst::BackupWachtwoord, wachtwoord), "backup_wachtwoord");
        if (!sw.fout)
            s.audit(r, "backup.versleuteling", "instellingen", 0, store::CodeRegel({"wachtwoord_ingesteld", {}}));
    } else if (uit && !db.Geheim(store::inst::BackupWachtwoord).empty()) {
        // Reached only without a new password, which takes precedence over the "uit" box, and only
        // when one is stored. Saving with the box ticked again adds no audit entry.
        sw.meld(db.ZetGeheim(store::inst::BackupWachtwoord, ""), "backup_wachtwoord");
        if (!sw.fout) s.audit(r, "backup.versleuteling", "instellingen", 0, store::CodeRegel({"uitgezet", {}}));
    }
    return sw.fout ? "opslaan" : "";
}

// Expects a body that weigeringen has passed. The order matters: the switches come before the
// rules that depend on them, and the port comes last, because its outcome decides the address of
// the page.
OpslagUitslag bewaarInstellingen(const Server& s, const http::Request& r, const http::Values& body, int64_t team) {
    store::Store& db = s.db();
    Schrijver sw{db};
    for (const store::InstellingDef* def : gewoneInstellingen)
        if (body.Has(def->sleutel)) sw.zet(*def, getrimd(body, def->sleutel));
    if (body.Get("melder_berichten_formulier") == "1") melderBerichten(sw, body);
    // The page lists the switches it shows, so a listed one without its own field is stored as "0"
    // and one that is not listed keeps its value.
    for (std::string_view k : body.GetAll("vinkjes"))
        for (const store::InstellingDef* def : gemarkeerdeSchakelaars)
            if (def->sleutel == k) sw.zet(*def, nulOfEen(aan(body, k)));
    // Not among the fields of weigeringen, so it is tested on the spot. A value that does not fit
    // is skipped and the stored name stays.
    if (const auto naam = body.Get(store::inst::TeamsAgentNaam.sleutel);
        body.Has(store::inst::TeamsAgentNaam.sleutel) &&
        store::Toets(store::inst::TeamsAgentNaam, naam) == store::Weigering::geen)
        sw.zet(store::inst::TeamsAgentNaam, naam);

    // The value becomes part of the redirect, so only a known topic is used; anything else leads
    // to the overview.
    const std::string_view terug = body.Get("terug");
    const std::string doel = isOnderwerp(terug) ? "/instellingen/" + std::string(terug) : "/instellingen";
    // A refusal in the backup fields ends the save here: the settings above are stored, the
    // networks, rules and terms below are not. The inner function keeps its own `fout`, hence the
    // test on both.
    if (std::string code = bewaarBackupInstellingen(s, r, body, s.gebruikerUit(r)); !code.empty())
        return {doel + "?fout=" + code + "#bewaren", sw.fout || code == "opslaan"};

    // Has comes first: on a page without this field an empty text would otherwise be read as an
    // empty list and replace the stored one.
    const bool geweigerd = body.Has("eigen_netwerk") && eigenNetwerk(s, r, sw, body);
    if (body.Get("bewaartermijn_formulier") == "1") sw.zet(store::inst::BewaartermijnGekozen, "1");
    // Only a web link (checked with the other fields): it is shown to callers who are not signed in.
    if (body.Has("privacy_url")) sw.zet(store::inst::PrivacyURL, getrimd(body, "privacy_url"));
    meldingsregels(sw, body, team);
    termijnen(sw, body);

    s.audit(r, "instellingen.opgeslagen", "instellingen", 0, "");
    // A failed write goes before a refused network, as the page shows one outcome. In both cases
    // the port is left untouched.
    if (sw.fout) return {doel + "?fout=opslaan", true};
    if (geweigerd) return {doel + "?fout=netwerk#eigen-netwerk", false};
    // The port belongs to the page's form too, so that its one "Opslaan" stores what was typed there.
    if (body.Has("poort") && poortGewijzigd(s, body.Get("poort"))) {
        // Any non-empty value of "firewall_mee" counts as ticked.
        const PoortUitslag poort = bewaarPoort(s, r, body.Get("poort"), !body.Get("firewall_mee").empty());
        if (poort.geenRecht) return {doel + "?fout=poortrecht#netwerk", false};
        return {doel + "?" + poort.query + "#netwerk", false};
    }
    // Keeps the chosen team in the address, for example "&team=3", so that the page returns to the
    // rules just edited.
    return {doel + "?melding=opgeslagen" + (team > 0 ? "&team=" + std::to_string(team) : ""), false};
}

void instellingenOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const store::Gebruiker g = s.gebruikerUit(r);
    // The right is tested before the body is read.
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
        // Rendered directly instead of through a redirect, since the refused values exist only in
        // this request. An empty "Onderwerp" gives the overview.
        return instellingenMet(s, w, r,
                               tmpl::Map{{"Onderwerp", isOnderwerp(terug) ? std::string(terug) : std::string()},
                                         {"Geweigerd", std::move(regels)}},
                               geweigerd.geenRecht ? 403 : 400);
    }
    // A missing or unreadable team becomes 0, which stands for the general rules.
    const int64_t team = atoi(r.query.Get("team")).value_or(0);
    naar(w, r, bewaarInstellingen(s, r, form->values, team).doel);
}

void backupNu(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    // The backup fields on the form are stored first, so that the backup runs with the folder and
    // password just typed. If they are refused, no backup is made.
    if (std::string code = bewaarBackupInstellingen(s, r, form->values, s.gebruikerUit(r)); !code.empty())
        return naar(w, r, "/instellingen?fout=" + code + "#bewaren");
    store::Store& db = s.db();
    auto gemaakt = backup::Maak(db);
    if (!gemaakt) {
        // The failure itself is also recorded. When even that cannot be written, the page reports
        // the failed write instead of the failed backup.
        const bool bewaard = static_cast<bool>(backup::MeldBackupFout(db, gemaakt.error()));
        return naar(w, r, bewaard ? "/instellingen?fout=backup#bewaren" : "/instellingen?fout=opslaan#bewaren");
    }
    naar(w, r, "/instellingen?melding=backup#bewaren");
}

void backupTerugzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    store::Store& db = s.db();
    const std::string pad(form->values.Get("map"));
    // Only files the request for a restore; a refusal comes back with its reason in the address. A
    // filed request can still be withdrawn through backupIntrekken.
    if (auto gevraagd = backup::VraagHerstel(db, pad, form->values.Get("herstel_wachtwoord")); !gevraagd) {
        log::Line("terugzetten van " + pad + ": " + gevraagd.error().tekst());
        return naar(w, r,
                    "/instellingen?fout=herstel&reden=" + std::string(backup::FoutNaam(gevraagd.error())) +
                        "#bewaren");
    }
    s.audit(r, "backup.herstel_gevraagd", "backup", 0, pad);
    naar(w, r, "/instellingen?melding=herstel#bewaren");
}

// Withdrawing keeps the data as they are, so everyone who sees the notice of a
// waiting restore may do it.
void backupIntrekken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), i18n::foutmelding::Instellingen))
        return;
    // Read before the withdrawal, because the audit entry needs the name afterwards. When nothing
    // is waiting, for example after a second click, the page returns without a message or an audit
    // entry.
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
    // The overload with an error code does not throw, so a missing file ends in the 404 below.
    const auto grootte = std::filesystem::file_size(pad, ec);
    std::ifstream in(pad, std::ios::binary);
    // On an error file_size returns the largest possible value; using that as the length would
    // make the string throw, hence 0.
    std::string sleutel(ec ? 0 : grootte, '\0');
    // A read that yields fewer bytes than the measured size also fails, so a partial key is not
    // sent.
    if (ec || !in || !in.read(sleutel.data(), static_cast<std::streamsize>(sleutel.size())))
        return http::Error(w, "Er is nog geen sleutel.", 404);
    // Recorded only once the key has been read in full, and before it goes out.
    s.audit(r, "sleutel.gedownload", "instellingen", 0, "");
    w.Header().Set("Content-Type", "application/octet-stream");
    w.Header().Set("Content-Disposition", "attachment; filename=\"orvanta-secret.key\"");
    // Keeps browsers and proxies from storing a copy of the key.
    w.Header().Set("Cache-Control", "no-store");
    w.Write(sleutel);
}

}  // namespace orvanta::web
