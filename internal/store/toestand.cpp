#include "store/toestand.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "store/archief.h"
#include "store/event.h"
#include "store/store.h"

namespace orvanta::store {

namespace {

std::string_view soortTekst(ToestandSoort s) {
    switch (s) {
        case ToestandSoort::ok:
            return "ok";
        case ToestandSoort::fout:
            return "fout";
        case ToestandSoort::bezig:
            return "bezig";
    }
    return "ok";
}

ToestandSoort leesSoort(std::string_view s) {
    if (s == "fout") return ToestandSoort::fout;
    if (s == "bezig") return ToestandSoort::bezig;
    return ToestandSoort::ok;
}

// A settings row that once held a worker's outcome. With a subject, its value moves
// into that subject's record: a last good run's moment, its value, or both; without,
// the row just goes.
enum class Naar { niets, moment, waarde, beide };

struct VroegereSleutel {
    std::string_view sleutel;
    std::string_view onderwerp = {};
    Naar naar = Naar::niets;
};

constexpr VroegereSleutel kVroeger[] = {
    {"laatste_backup", toestand::Backup, Naar::beide},
    {"archief_laatste", toestand::Archief, Naar::moment},
    {"archief_resultaat", toestand::Archief, Naar::waarde},
    {"entra_laatst", toestand::EntraSync, Naar::moment},
    {"entra_resultaat", toestand::EntraSync, Naar::waarde},
    {"laatste_backup_fout"},
    {"backup_map_fout"},
    {"herstel_fout"},
    {"archief_fout"},
    {"export_laatst"},
    {"export_bestand"},
    {"export_grootte"},
    {"export_regels"},
    {"audit_opruim_op"},
    {"avg_fout"},
    {"entra_fout"},
    {"entra_fotos_fout"},
    {"entra_rechten_op"},
    {"gebruikers_fout"},
    {"gebruikers_laatst"},
    {"laatste_verzend_fout"},
    {"taal_fout"},
    {"taal_uitslag"},
    {"locatie_import"},
    {"sjabloon_waarschuwing"},
    {"bron_laatste_fout"},
    {"smtp_test_fout"},
    {"ai_modellen_fout"},
    {"ai_tickets_fout"},
    {"poort_fout"},
    // The update worker checks again in its first round when its record is missing.
    {"update_nieuw"},
    {"update_download"},
    {"update_released"},
    {"update_sha256"},
    {"update_uitkomst"},
    {"update_onecht"},
    {"update_laatste_check"},
    {"update_auto_op"},
    {"update_auto_uitkomst"},
    {"inventaris_laatst", toestand::Inventaris, Naar::moment},
    {"inventaris_resultaat"},
    {"inventaris_fout"},
    {"inventaris_stap"},
    {"inventaris_intune"},
    {"inventaris_bezig"},
    // The start, the HTTPS service and the firewall buttons record their next outcome.
    {"poort_terugval"},
    {"https_fout"},
    {"https_terugval"},
    {"firewall_fout"},
    {"ms_login_fout"},
    {"bron_laatste_uitkomst"},
    {"remote_netbird_fout"},
    {"teams_laatste_fout"},
    {"teams_kanaal_fout"},
    {"teams_kanaal_uitkomst"},
    // The older Microsoft routes: a failure's reason is a one-time text now, and the
    // linked mailbox's test read is recorded again when it is linked.
    {"device_fout"},
    {"teams_fout"},
    {"graph_test"},
    {"graph_log"},
    // A pending code of a device sign-in that no route asks for any more; such a code
    // expires within minutes, so nothing is lost.
    {"device_code"},
    // The Intune certificate step and its test record their next outcome.
    {"intune_cert_fout"},
    {"intune_test"},
    // The shared mailbox's sign-in and test read record their next outcome.
    {"mail_fout"},
    {"mail_test"},
    // The Microsoft 365 wizard's notices, texts in the language of whoever caused them:
    // the wizard's next step writes its notice as a record.
    {"ms_fout"},
    {"ms_gelukt"},
    // The Microsoft 365 check and test, kept as Dutch sentences: the next check or test
    // records its verdicts in the reader's language.
    {"ms_rechten"},
    {"ms_test"},
    {"ms_test_op"},
    // The Teams passes' moments are their records' now; the channel's outcome went already,
    // so its moment alone says nothing.
    {"teams_laatste_controle", toestand::TeamsChat, Naar::moment},
    {"teams_kanaal_controle", toestand::TeamsKanaal, Naar::moment},
    {"teams_kanaal_uitkomst_tijd"},
    // The directory's permission check and the inventory's count of serial numbers, kept as
    // Dutch lines: the next check or run records them again.
    {"entra_rechten"},
    {"inventaris_serienummers"},
    {"ai_modellen", toestand::AiModellen, Naar::waarde},
    {"ai_modellen_op", toestand::AiModellen, Naar::moment},
    {"ai_tickets_aantal", toestand::AiTickets, Naar::waarde},
    {"ai_tickets_op", toestand::AiTickets, Naar::moment},
    {"meldingen_gelijk", toestand::MeldingenGelijk, Naar::waarde},
    {"https_le_laatst", toestand::LetsEncrypt, Naar::waarde},
    {"https_ca_nieuw", toestand::HttpsCaNieuw, Naar::waarde},
    // Shown only on the page right after an import; its failed rows held inner error texts.
    {"csv_import_resultaat"},
};

// Settings rows that once held an integration's state, by the subject whose record now
// keeps them and their name among its values. A row that is missing or empty adds nothing;
// of two rows for one name the first with a value wins.
struct VroegereWaarde {
    std::string_view sleutel, onderwerp, naam;
};

constexpr VroegereWaarde kVroegereWaarden[] = {
    // The remote-access card's state.
    {"remote_netbird_status", toestand::Remote, "status"},
    {"remote_bezig_sinds", toestand::Remote, "bezig_sinds"},
    {"remote_netbird_ip", toestand::Remote, "ip"},
    {"remote_netbird_fqdn", toestand::Remote, "fqdn"},
    {"remote_netbird_peer", toestand::Remote, "peer"},
    {"remote_netbird_versie", toestand::Remote, "versie"},
    {"remote_netbird_laatst", toestand::Remote, "laatst"},
    {"remote_log", toestand::Remote, "log"},
    // The first-run progress.
    {"startlijst", toestand::Start, startwaarde::Startlijst},
    {"rechten_bekeken", toestand::Start, startwaarde::RechtenBekeken},
    {"firewall_vraag", toestand::Start, startwaarde::FirewallVraag},
    // A Microsoft 365 wizard under way goes on where it stood, its pending code too (the
    // device code itself stayed sealed in ms_code; a stale one expires at the next view).
    {"ms_wizard", toestand::MsWizard, "open"},
    {"ms_stap", toestand::MsWizard, "stap"},
    {"ms_keuze_mail", toestand::MsWizard, "keuze_mail"},
    {"ms_keuze_chat", toestand::MsWizard, "keuze_chat"},
    {"ms_keuze_kanaal_lezen", toestand::MsWizard, "keuze_kanaal_lezen"},
    {"ms_keuze_kanaal_posten", toestand::MsWizard, "keuze_kanaal_posten"},
    {"ms_keuze_intune", toestand::MsWizard, "keuze_intune"},
    {"ms_manier", toestand::MsWizard, "manier"},
    {"ms_keuze_account", toestand::MsWizard, "account"},
    {"ms_keuze_mailbox", toestand::MsWizard, "account"},
    {"ms_user_code", toestand::MsAanmelding, "user_code"},
    {"ms_uri", toestand::MsAanmelding, "uri"},
    {"ms_code_tijd", toestand::MsAanmelding, "tijd"},
    {"ms_code_doel", toestand::MsAanmelding, "doel"},
    {"mail_user_code", toestand::GedeeldKoppeling, "user_code"},
    {"mail_uri", toestand::GedeeldKoppeling, "uri"},
    {"mail_stap", toestand::GedeeldKoppeling, "stap"},
    {"teams_user_code", toestand::TeamsChatAanmelding, "user_code"},
    {"teams_uri", toestand::TeamsChatAanmelding, "uri"},
};

// The record's upsert: a success sets GeluktOp and the value (empty included), any
// other kind the value only when one is given.
Leeg schrijfToestand(sqlite::Database& db, std::string_view onderwerp, ToestandSoort soort, std::string_view code,
                     std::string_view waarde, std::string_view op, std::string_view detail) {
    return db.run(
        "INSERT INTO toestand (onderwerp, soort, code, waarde, op, gelukt_op, detail) "
        "VALUES (?1, ?2, ?3, ?4, ?5, CASE WHEN ?6 THEN ?5 ELSE '' END, ?7) "
        "ON CONFLICT(onderwerp) DO UPDATE SET soort = excluded.soort, code = excluded.code, op = excluded.op, "
        "detail = excluded.detail, "
        "waarde = CASE WHEN ?6 OR excluded.waarde <> '' THEN excluded.waarde ELSE waarde END, "
        "gelukt_op = CASE WHEN ?6 THEN excluded.op ELSE gelukt_op END",
        onderwerp, soortTekst(soort), code, waarde, op, soort == ToestandSoort::ok ? 1 : 0, detail);
}

Uitkomst<ToestandWaarden> leesWaardenVan(sqlite::Database& db, std::string_view onderwerp) {
    auto waarde = db.queryText("SELECT waarde FROM toestand WHERE onderwerp = ?", onderwerp);
    if (!waarde && waarde.error().is(FoutSoort::geenRijen)) return ToestandWaarden{};
    if (!waarde) return fout(std::move(waarde).error());
    return LeesWaarden(*waarde);
}

// Only the value changes; a new record is ok as of `op`, without a success.
Leeg schrijfWaarden(sqlite::Database& db, std::string_view onderwerp, const ToestandWaarden& waarden,
                    std::string_view op) {
    return db.run(
        "INSERT INTO toestand (onderwerp, soort, waarde, op) VALUES (?1, 'ok', ?2, ?3) "
        "ON CONFLICT(onderwerp) DO UPDATE SET waarde = excluded.waarde",
        onderwerp, SchrijfWaarden(waarden), op);
}

// The rows of kVroegereWaarden become values of their records, on top of what each
// record holds, and go.
Leeg migreerWaarden(sqlite::Database& db) {
    std::map<std::string_view, ToestandWaarden> gevonden;
    for (const VroegereWaarde& v : kVroegereWaarden) {
        auto waarde = db.queryText("SELECT value FROM settings WHERE key = ?", v.sleutel);
        if (waarde && !waarde->empty())
            gevonden[v.onderwerp].emplace(v.naam, *waarde);
        else if (!waarde && !waarde.error().is(FoutSoort::geenRijen))
            return std::unexpected(
                wikkel(std::move(waarde).error(), "instelling " + std::string(v.sleutel) + " lezen"));
    }
    for (auto& [onderwerp, nieuw] : gevonden) {
        ToestandWaarden waarden = PROBEER(leesWaardenVan(db, onderwerp));
        for (auto& [naam, waarde] : nieuw) waarden.insert_or_assign(naam, std::move(waarde));
        PROBEER_WIKKEL(schrijfWaarden(db, onderwerp, waarden, ""), "toestand " + std::string(onderwerp) + " overnemen");
    }
    for (const VroegereWaarde& v : kVroegereWaarden)
        PROBEER_WIKKEL(db.run("DELETE FROM settings WHERE key = ?", v.sleutel),
                       "instelling " + std::string(v.sleutel) + " opruimen");
    return {};
}

// The backup's record keeps the moment and the folder of the last good backup as values;
// an older desk kept the moment alone as the value and the folder in a settings row.
Leeg migreerBackup(sqlite::Database& db) {
    PROBEER_WIKKEL(db.run("UPDATE toestand SET waarde = json_object('moment', waarde) "
                          "WHERE onderwerp = ? AND waarde <> '' AND NOT json_valid(waarde)",
                          toestand::Backup),
                   "toestand backup overnemen");
    PROBEER_WIKKEL(db.run("UPDATE toestand SET waarde = json_set(waarde, '$.map', s.value) "
                          "FROM (SELECT value FROM settings WHERE key = 'laatste_backup_map' AND value <> '') AS s "
                          "WHERE onderwerp = ? AND json_valid(waarde)",
                          toestand::Backup),
                   "toestand backup overnemen");
    PROBEER_WIKKEL(db.run("DELETE FROM settings WHERE key = 'laatste_backup_map'"),
                   "instelling laatste_backup_map opruimen");
    return {};
}

// The archive run's counts as an older desk wrote them in Dutch ("2 gearchiveerd, 0
// verwijderd") become the code line pages read in their reader's language; an old text
// of another shape goes, the moment of the run stays.
Leeg migreerArchiefWaarde(sqlite::Database& db) {
    auto oud = db.queryText("SELECT waarde FROM toestand WHERE onderwerp = ?", toestand::Archief);
    if (!oud && oud.error().is(FoutSoort::geenRijen)) return {};
    if (!oud) return std::unexpected(wikkel(std::move(oud).error(), "toestand archief lezen"));
    if (oud->empty() || LeesCodeRegel(*oud)) return {};
    long long gearchiveerd = 0, verwijderd = 0;
    int gelezen = 0;
    const bool telling =
        std::sscanf(oud->c_str(), "%lld gearchiveerd, %lld verwijderd%n", &gearchiveerd, &verwijderd, &gelezen) == 2 &&
        static_cast<size_t>(gelezen) == oud->size();
    const std::string nieuw = telling ? ArchiefTekst({gearchiveerd, verwijderd}) : std::string();
    PROBEER_WIKKEL(db.run("UPDATE toestand SET waarde = ? WHERE onderwerp = ?", nieuw, toestand::Archief),
                   "toestand archief overnemen");
    return {};
}

}  // namespace

Leeg ZetToestand(Store& st, std::string_view onderwerp, ToestandSoort soort, std::string_view code,
                 std::string_view waarde, std::string_view detail) {
    if (!detail.empty()) log::Line(std::string(onderwerp) + ": " + std::string(detail));
    const std::string op = st.Nu();
    return st.Schrijf(
        [&](sqlite::Database& db) { return schrijfToestand(db, onderwerp, soort, code, waarde, op, detail); });
}

Leeg WijzigToestandWaarden(Store& st, std::string_view onderwerp, const std::function<void(ToestandWaarden&)>& wijzig,
                           const std::optional<ToestandUitkomst>& uitkomst) {
    if (uitkomst && !uitkomst->detail.empty()) log::Line(std::string(onderwerp) + ": " + uitkomst->detail);
    const std::string op = st.Nu();
    return st.Transactie([&](sqlite::Database& db) -> Leeg {
        ToestandWaarden waarden = PROBEER(leesWaardenVan(db, onderwerp));
        wijzig(waarden);
        if (!uitkomst) return schrijfWaarden(db, onderwerp, waarden, op);
        return schrijfToestand(db, onderwerp, uitkomst->soort, uitkomst->code, SchrijfWaarden(waarden), op,
                               uitkomst->detail);
    });
}

ToestandWaarden HaalToestandWaarden(Store& st, std::string_view onderwerp) {
    auto t = HaalToestand(st, onderwerp);
    return t ? LeesWaarden(t->Waarde) : ToestandWaarden{};
}

std::string ToestandWaarde(Store& st, std::string_view onderwerp, std::string_view naam) {
    const ToestandWaarden waarden = HaalToestandWaarden(st, onderwerp);
    auto it = waarden.find(naam);
    return it == waarden.end() ? std::string() : it->second;
}

Leeg ZetToestandWaarde(Store& st, std::string_view onderwerp, std::string_view naam, std::string_view waarde) {
    return WijzigToestandWaarden(
        st, onderwerp, [&](ToestandWaarden& w) { w.insert_or_assign(std::string(naam), std::string(waarde)); });
}

Leeg ZetToestandFout(Store& st, std::string_view onderwerp, const Fout& f, std::string_view code) {
    return ZetToestand(st, onderwerp, ToestandSoort::fout, code.empty() ? CodeVoorFout(f) : code, {}, f.tekst());
}

std::string SchrijfWaarden(const ToestandWaarden& waarden) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [naam, waarde] : waarden) j[naam] = waarde;
    // A value with broken UTF-8 is kept with replacement characters, never refused.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ToestandWaarden LeesWaarden(std::string_view waarde) {
    ToestandWaarden uit;
    const nlohmann::json j = nlohmann::json::parse(waarde, nullptr, false);
    if (!j.is_object()) return uit;
    for (const auto& [naam, w] : j.items())
        if (w.is_string()) uit.emplace(naam, w.get<std::string>());
    return uit;
}

std::string_view CodeVoorFout(const Fout& f) {
    switch (f.soort()) {
        case FoutSoort::geenRijen:
        case FoutSoort::nietGevonden:
            return "toestand.fout_niet_gevonden";
        case FoutSoort::ongeldig:
        case FoutSoort::bestaatAl:
            return "toestand.fout_ongeldig";
        case FoutSoort::geweigerd:
            return "toestand.fout_geweigerd";
        case FoutSoort::tijdslimiet:
            return "toestand.fout_tijdslimiet";
        case FoutSoort::extern_:
            return f.status() > 0 ? "toestand.fout_weigering" : "toestand.fout_extern";
        case FoutSoort::verbinding:
            return "toestand.fout_verbinding";
        case FoutSoort::aanmelding:
            return "toestand.fout_aanmelding";
        case FoutSoort::certificaat:
            return "toestand.fout_certificaat";
        case FoutSoort::schijfVol:
            return "toestand.fout_schijf_vol";
        case FoutSoort::algemeen:
            break;
    }
    return "toestand.fout_algemeen";
}

FoutReden RedenVoorFout(const Fout& f) {
    if (f.soort() == FoutSoort::extern_ && f.status() > 0)
        return {"toestand.fout_weigering_status", {{"status", std::to_string(f.status())}}};
    return {std::string(CodeVoorFout(f)), {}};
}

std::optional<Toestand> HaalToestand(Store& st, std::string_view onderwerp) {
    auto gelezen = st.Lees([&](sqlite::Database& db) -> Uitkomst<std::optional<Toestand>> {
        auto rij = db.queryOne("SELECT soort, code, waarde, op, gelukt_op, detail FROM toestand WHERE onderwerp = ?",
                               onderwerp);
        if (!rij) {
            if (rij.error().is(FoutSoort::geenRijen)) return std::optional<Toestand>{};
            return fout(std::move(rij).error());
        }
        return Toestand{leesSoort(rij->columnTextView(0)),
                        rij->columnText(1),
                        rij->columnText(2),
                        rij->columnText(3),
                        rij->columnText(4),
                        rij->columnText(5)};
    });
    if (!gelezen) {
        log::Line("toestand " + std::string(onderwerp) + " lezen: " + gelezen.error().tekst());
        return std::nullopt;
    }
    return std::move(*gelezen);
}

Leeg WisToestand(Store& st, std::string_view onderwerp) {
    return st.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM toestand WHERE onderwerp = ?", onderwerp); });
}

std::string ToestandFoutCode(Store& st, std::string_view onderwerp) {
    auto t = HaalToestand(st, onderwerp);
    if (!t || t->Soort != ToestandSoort::fout) return {};
    return std::move(t->Code);
}

Leeg MigreerToestandInstellingen(sqlite::Database& db) {
    for (const VroegereSleutel& v : kVroeger) {
        const bool moment = v.naar == Naar::moment || v.naar == Naar::beide;
        const bool waarde = v.naar == Naar::waarde || v.naar == Naar::beide;
        if (v.naar != Naar::niets) {
            // A good run's moment newer than the record's outcome (an older desk ran after a
            // downgrade) is that outcome now: a failure before it no longer stands. Moments
            // compare as times (the old rows may carry a zone offset); one that does not
            // read as a time counts as newer.
            const auto nieuwer = [](std::string_view kolom) {
                return "?4 AND coalesce(julianday(excluded." + std::string(kolom) + ") >= julianday(" +
                       std::string(kolom) + "), 1)";
            };
            const std::string uitkomst = nieuwer("op"), gelukt = nieuwer("gelukt_op");
            std::string sql =
                "INSERT INTO toestand (onderwerp, soort, waarde, op, gelukt_op) "
                "SELECT ?1, 'ok', CASE WHEN ?3 THEN value ELSE '' END, "
                "CASE WHEN ?4 THEN value ELSE '' END, CASE WHEN ?4 THEN value ELSE '' END "
                "FROM settings WHERE key = ?2 AND value <> '' ON CONFLICT(onderwerp) DO UPDATE SET ";
            sql += "waarde = CASE WHEN ?3 AND (NOT ?4 OR " + gelukt + ") THEN excluded.waarde ELSE waarde END, ";
            sql += "soort = CASE WHEN " + uitkomst + " THEN 'ok' ELSE soort END, ";
            sql += "code = CASE WHEN " + uitkomst + " THEN '' ELSE code END, ";
            sql += "detail = CASE WHEN " + uitkomst + " THEN '' ELSE detail END, ";
            sql += "op = CASE WHEN " + uitkomst + " THEN excluded.op ELSE op END, ";
            sql += "gelukt_op = CASE WHEN " + gelukt + " THEN excluded.gelukt_op ELSE gelukt_op END";
            PROBEER_WIKKEL(db.run(sql, v.onderwerp, v.sleutel, waarde ? 1 : 0, moment ? 1 : 0),
                           "toestand " + std::string(v.onderwerp) + " overnemen");
        }
        PROBEER_WIKKEL(db.run("DELETE FROM settings WHERE key = ?", v.sleutel),
                       "instelling " + std::string(v.sleutel) + " opruimen");
    }
    PROBEER(migreerBackup(db));
    PROBEER(migreerArchiefWaarde(db));
    return migreerWaarden(db);
}

}  // namespace orvanta::store
