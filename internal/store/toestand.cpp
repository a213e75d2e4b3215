#include "store/toestand.h"

#include "log/log.h"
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

// A settings row that once held a worker's outcome. With a subject, its value (a
// last-run moment) becomes that subject's record when it has none yet; without,
// the row just goes.
struct VroegereSleutel {
    std::string_view sleutel;
    std::string_view onderwerp = {};
};

constexpr VroegereSleutel kVroeger[] = {
    {"laatste_backup", toestand::Backup},
    {"archief_laatste", toestand::Archief},
    {"entra_laatst", toestand::EntraSync},
    {"gebruikers_laatst", toestand::Gebruikers},
    {"inventaris_laatst", toestand::Inventaris},
    {"export_laatst", toestand::Export},
    {"laatste_backup_fout"},
    {"backup_map_fout"},
    {"herstel_fout"},
    {"archief_resultaat"},
    {"archief_fout"},
    {"export_bestand"},
    {"export_grootte"},
    {"export_regels"},
    {"audit_opruim_op"},
    {"avg_fout"},
    {"entra_start"},
    {"entra_fout"},
    {"entra_resultaat"},
    {"entra_fotos_fout"},
    {"gebruikers_fout"},
    {"laatste_verzend_fout"},
    {"inventaris_resultaat"},
    {"inventaris_fout"},
    {"inventaris_stap"},
    {"inventaris_intune"},
    {"inventaris_bezig"},
    {"intune_cert_fout"},
    {"firewall_fout"},
    {"https_wizard_fout"},
    {"ai_modellen_fout"},
    {"ai_tickets_fout"},
    {"smtp_test_fout"},
    {"bron_laatste_fout"},
    {"teams_laatste_fout"},
    {"teams_kanaal_fout"},
    {"taal_fout"},
    {"taal_uitslag"},
    {"locatie_import"},
    {"sjabloon_waarschuwing"},
    {"device_code"},
};

}  // namespace

Leeg ZetToestand(Store& st, std::string_view onderwerp, ToestandSoort soort, std::string_view code,
                 std::string_view waarde, std::string_view detail) {
    if (!detail.empty()) log::Line(std::string(onderwerp) + ": " + std::string(detail));
    const std::string op = st.Nu();
    return st.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "INSERT INTO toestand (onderwerp, soort, code, waarde, op, detail) VALUES (?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(onderwerp) DO UPDATE SET soort = excluded.soort, code = excluded.code, "
            "waarde = excluded.waarde, op = excluded.op, detail = excluded.detail",
            onderwerp, soortTekst(soort), code, waarde, op, detail);
    });
}

Leeg ZetToestandFout(Store& st, std::string_view onderwerp, const Fout& f, std::string_view code) {
    return ZetToestand(st, onderwerp, ToestandSoort::fout, code.empty() ? CodeVoorFout(f) : code, {}, f.tekst());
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
            return "toestand.fout_extern";
        case FoutSoort::algemeen:
            break;
    }
    return "toestand.fout_algemeen";
}

std::optional<Toestand> HaalToestand(Store& st, std::string_view onderwerp) {
    auto gelezen = st.Lees([&](sqlite::Database& db) -> Uitkomst<std::optional<Toestand>> {
        auto rij = db.queryOne("SELECT soort, code, waarde, op, detail FROM toestand WHERE onderwerp = ?", onderwerp);
        if (!rij) {
            if (rij.error().is(FoutSoort::geenRijen)) return std::optional<Toestand>{};
            return fout(std::move(rij).error());
        }
        return Toestand{leesSoort(rij->columnTextView(0)), rij->columnText(1), rij->columnText(2),
                        rij->columnText(3), rij->columnText(4)};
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
        if (!v.onderwerp.empty()) {
            PROBEER_WIKKEL(db.run("INSERT INTO toestand (onderwerp, soort, op) "
                                  "SELECT ?, 'ok', value FROM settings WHERE key = ? AND value <> '' "
                                  "ON CONFLICT(onderwerp) DO NOTHING",
                                  v.onderwerp, v.sleutel),
                           "toestand " + std::string(v.onderwerp) + " overnemen");
        }
        PROBEER_WIKKEL(db.run("DELETE FROM settings WHERE key = ?", v.sleutel),
                       "instelling " + std::string(v.sleutel) + " opruimen");
    }
    return {};
}

}  // namespace orvanta::store
