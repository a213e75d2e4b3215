// The import of users and devices from another desk's files, and the change
// record and name look-up that the ticket import shares.
#include <functional>
#include <set>

#include "log/log.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/importeren_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/toestand.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

// Limits the errors kept and logged per import; the count of failures goes on beyond it.
constexpr std::size_t kFoutenBewaard = 5;

std::string sleutelVorm(std::string_view s) {
    return text::ToLower(trimSpatie(s));
}

// A file value that holds more than white space, as given; else NULL.
std::optional<std::string> waardeOfNull(std::string_view s) {
    if (!nietLeeg(s)) return std::nullopt;
    return std::string(s);
}

// A stored user as the import compares it. NULL columns are read as empty text, so a missing value
// and an empty one are treated alike.
struct BestaandeGebruiker {
    int64_t id = 0;
    std::string naam, voornaam, afdeling, functie, kantoor, bron, rol;
    bool actief = true;
};

// Expects `adres` in lower case already, since only the stored side is lowered here. When several
// rows match, the lowest id wins. It goes through Schrijf, as the insert does, so that in a
// writing run both belong to the transaction perRij opens.
std::optional<BestaandeGebruiker> zoekGebruiker(Store& opslag, const std::string& adres) {
    auto gevonden = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<BestaandeGebruiker> {
        auto r = PROBEER(
            db.queryOne("SELECT id, naam, coalesce(voornaam, ''), coalesce(afdeling, ''), coalesce(functie, ''), "
                        "coalesce(kantoor, ''), actief, coalesce(bron, ''), rol FROM users "
                        "WHERE email = ?1 OR lower(email) = ?1 ORDER BY id LIMIT 1",
                        adres));
        // Designated initialisers must follow the order of the members, so `actief`, column 6,
        // comes last. Keep the numbers in step with the SELECT.
        return BestaandeGebruiker{.id = r.columnInt(0),
                                  .naam = r.columnText(1),
                                  .voornaam = r.columnText(2),
                                  .afdeling = r.columnText(3),
                                  .functie = r.columnText(4),
                                  .kantoor = r.columnText(5),
                                  .bron = r.columnText(7),
                                  .rol = r.columnText(8),
                                  .actief = r.columnInt(6) == 1};
    });
    if (!gevonden) return std::nullopt;  // also a failed read: the row is then taken as new
    return *gevonden;
}

// Adds the user in two steps: MaakGebruiker creates the row, then an update fills the remaining
// fields. The user counts as new after the first step; a failed update is only logged.
void nieuweGebruiker(Store& opslag, const ImportGebruiker& r, const std::string& adres, ImportUitkomst& u) {
    std::string naam = trimSpatie(r.Naam);
    if (naam.empty()) naam = adres.substr(0, adres.find('@'));
    auto id = MaakGebruiker(opslag, naam, adres, RolMelder, "");
    if (!id) {
        u.mislukt(adres, id.error());
        return;
    }
    ++u.Nieuw;
    LogBijFout(opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "UPDATE users SET voornaam = ?, afdeling = ?, functie = ?, kantoor = ?, actief = ?, "
            "bron = 'import' WHERE id = ?",
            waardeOfNull(trimSpatie(r.Voornaam)), waardeOfNull(trimSpatie(r.Afdeling)),
            waardeOfNull(trimSpatie(r.Functie)), waardeOfNull(trimSpatie(r.Kantoor)), r.Actief.value_or(true), *id);
    }),
               "geimporteerde gebruiker " + adres + " aanvullen");
    koppelTickets(opslag, *id, adres);
}

void bestaandeGebruiker(Store& opslag, const ImportGebruiker& r, const BestaandeGebruiker& b, bool overschrijven,
                        bool schrijven, ImportUitkomst& u) {
    // The directory owns the name, department, job title, office and active flag of its users.
    const bool uitDirectory = b.bron == "entra";
    // When false, a filled field is kept but an empty one is still filled from the file, because
    // wijziging::tekst looks at this flag only when something is stored.
    const bool eigenVelden = overschrijven && !uitDirectory;
    wijziging w;
    w.tekst("naam", "naam", b.naam, r.Naam, eigenVelden);
    w.tekst("voornaam", "voornaam", b.voornaam, r.Voornaam, overschrijven);
    w.tekst("afdeling", "afdeling", b.afdeling, r.Afdeling, eigenVelden);
    w.tekst("functie", "functie", b.functie, r.Functie, eigenVelden);
    w.tekst("kantoor", "kantoor", b.kantoor, r.Kantoor, eigenVelden);
    // A flag has no empty state to fill, so it changes only when overwriting. Users with a role
    // other than RolMelder keep theirs, so a file cannot switch them off or on.
    if (r.Actief && eigenVelden && b.rol == RolMelder && *r.Actief != b.actief)
        w.zet("actief", "actief", int64_t{*r.Actief ? 1 : 0});
    w.toepassen(opslag, "users", b.id, u, schrijven);
}

// The member order is that of the SELECT in leesApparaat, which fills this struct by position. An
// id of 0 stands for no location or no owner.
struct BestaandApparaat {
    std::string naam, soort, serienummer, model, os, aankoop, garantie, notities, eigenaar, bron;
    int64_t locatieID = 0, eigenaarID = 0;
};

// The one stored device a row means: by serial number when it has one, else by
// name; none when nothing or more than one matches.
int64_t zoekApparaat(Store& opslag, const ImportApparaat& r) {
    const std::string serie = trimSpatie(r.Serienummer), naam = trimSpatie(r.Naam);
    if (serie.empty() && naam.empty()) return 0;
    // Two rows are enough to tell a single match from an ambiguous one.
    const std::string sql = serie.empty() ? "SELECT id FROM assets WHERE lower(naam) = lower(?) LIMIT 2"
                                          : "SELECT id FROM assets WHERE lower(serienummer) = lower(?) LIMIT 2";
    auto ids = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<std::vector<int64_t>> {
        std::vector<int64_t> uit;
        auto st = PROBEER(db.query(sql, serie.empty() ? naam : serie));
        PROBEER(st.each([&](const sqlite::Statement& rij) { uit.push_back(rij.columnInt(0)); }));
        return uit;
    });
    // A failed read, no match and a double match all give 0.
    return ids && ids->size() == 1 ? ids->front() : 0;
}

BestaandApparaat leesApparaat(Store& opslag, int64_t id) {
    auto gelezen = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<BestaandApparaat> {
        auto r = PROBEER(db.queryOne(
            "SELECT coalesce(naam, ''), coalesce(soort, ''), coalesce(serienummer, ''), coalesce(model, ''), "
            "coalesce(os, ''), coalesce(aankoop_op, ''), coalesce(garantie_tot, ''), coalesce(notities, ''), "
            "coalesce(eigenaar, ''), coalesce(bron, ''), coalesce(locatie_id, 0), coalesce(eigenaar_id, 0) "
            "FROM assets WHERE id = ?",
            id));
        return BestaandApparaat{r.columnText(0), r.columnText(1), r.columnText(2), r.columnText(3),
                                r.columnText(4), r.columnText(5), r.columnText(6), r.columnText(7),
                                r.columnText(8), r.columnText(9), r.columnInt(10), r.columnInt(11)};
    });
    // A failed read leaves the stored values empty: the file's values then fill them.
    return gelezen ? *gelezen : BestaandApparaat{};
}

// The owner a row names: a user found by address, then by name; else only its text.
struct Eigenaar {
    // An id of 0 with text is an owner who is no known user; both empty means that the row names
    // no owner.
    int64_t id = 0;
    std::string tekst;
};

// For a user who is found, the text becomes the stored name instead of what the file says. Names
// not found gather in `onbekend`, a set, so that an owner of many devices is reported once.
Eigenaar zoekEigenaar(Store& opslag, std::string_view ruw, std::set<std::string>& onbekend) {
    const std::string tekst = trimSpatie(ruw);
    if (tekst.empty()) return {};
    auto g = GebruikerVoorEmail(opslag, tekst);
    if (!g) g = GebruikerVoorNaam(opslag, tekst);
    if (g) return {g->ID, g->Naam};
    onbekend.insert(tekst);
    return {0, tekst};
}

// One row of an import: in a writing run found and added in one transaction, so that two
// runs of one file at once add it once; a dry run only counts.
Leeg perRij(Store& opslag, bool schrijven, const std::function<void()>& verwerk) {
    if (!schrijven) {
        verwerk();
        return {};
    }
    // The row's work books its own failures in the tally and returns nothing, so an error that
    // comes back from here belongs to the transaction itself.
    return opslag.Transactie([&](sqlite::Database&) -> Leeg {
        verwerk();
        return {};
    });
}

}  // namespace

std::vector<ImportUitkomst::VeldTelling> ImportUitkomst::WijzigingLijst() const {
    std::vector<VeldTelling> uit;
    for (const auto& [veld, aantal] : Wijzigingen) uit.push_back({veld, aantal});
    return uit;  // the map keeps them in byte order
}

// Counts every failure but logs and keeps the first five: after eight failures Mislukt is 8 and
// Fouten holds 5.
void ImportUitkomst::mislukt(std::string_view sleutel, const Fout& f) {
    ++Mislukt;
    if (Fouten.size() >= kFoutenBewaard) return;
    log::Line("import " + Soort + " " + std::string(sleutel) + ": " + f.tekst());
    Fouten.push_back({std::string(sleutel), std::string(CodeVoorFout(f)), f.tekst()});
}

// Adds one column to the update. Assignments and values are matched by position, so they must grow
// together. The column name goes into the SQL text as it is: pass a fixed name, never text from a
// file. An empty `veld` means that the column is written but not counted.
void wijziging::zet(std::string_view kolom, std::string_view veld, Waarde waarde) {
    toewijzingen.push_back(std::string(kolom) + " = ?");
    waarden.push_back(std::move(waarde));
    velden.emplace_back(veld);
}

// Decides whether a file value replaces the stored one. An empty file value never clears anything,
// and a difference in outer white space is no change. Stored "Sales" against "HR" changes only
// with `overschrijven`; a stored empty value is filled either way.
void wijziging::tekst(std::string_view kolom, std::string_view veld, std::string_view opgeslagen,
                      std::string_view bestand, bool overschrijven) {
    std::string nieuw = trimSpatie(bestand);
    if (nieuw.empty() || nieuw == trimSpatie(opgeslagen)) return;
    if (nietLeeg(opgeslagen) && !overschrijven) return;
    zet(kolom, veld, std::move(nieuw));
}

// Runs the gathered changes as one update and counts the row as changed or unchanged. A dry run
// skips the SQL but counts the same, so its tally predicts the real run.
bool wijziging::toepassen(Store& opslag, std::string_view tabel, int64_t id, ImportUitkomst& u, bool schrijven) const {
    if (toewijzingen.empty()) {
        ++u.Ongewijzigd;
        return false;
    }
    if (schrijven) {
        std::string sql = "UPDATE " + std::string(tabel) + " SET ";
        // Two changes give "UPDATE users SET naam = ?, kantoor = ? WHERE id = ?".
        for (std::size_t i = 0; i < toewijzingen.size(); ++i) sql += (i ? ", " : "") + toewijzingen[i];
        sql += " WHERE id = ?";
        auto gedaan = opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
            auto st = PROBEER(db.prepare(sql));
            int n = 0;
            // Parameters count from 1 in the order of the assignments, and the id follows as the
            // last: with two changes it is number 3. A value that holds neither a number nor text
            // is bound as NULL.
            for (const auto& w : waarden) {
                ++n;
                if (const auto* getal = std::get_if<int64_t>(&w))
                    st.bind(n, *getal);
                else if (const auto* tekst = std::get_if<std::string>(&w))
                    st.bind(n, *tekst);
                else
                    st.bind(n, sqlite::Null{});
            }
            st.bind(n + 1, id);
            return st.run();
        });
        if (!gedaan) {
            u.mislukt(tabel, gedaan.error());
            return false;
        }
    }
    // Reached only after a successful update or in a dry run, so a failed row adds nothing to the
    // field counts.
    ++u.Bijgewerkt;
    for (const auto& veld : velden)
        if (!veld.empty()) ++u.Wijzigingen[veld];
    return true;
}

// Maps names, trimmed and in lower case, to ids. The argument only chooses between two fixed table
// names and never enters the SQL; anything but "categories" reads the locations.
std::unordered_map<std::string, int64_t> namenNaarID(Store& opslag, std::string_view tabel) {
    // A later row overwrites an earlier one with the same name, so the order decides who wins:
    // active above inactive, then the lowest id. With 3 and 7 active and 9 inactive, the rows come
    // as 9, 7, 3 and the name maps to 3.
    const std::string sql = "SELECT id, naam FROM " + std::string(tabel == "categories" ? "categories" : "locations") +
                            " ORDER BY actief, id DESC";
    std::unordered_map<std::string, int64_t> uit;
    auto gelezen = opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        auto st = PROBEER(db.query(sql));
        return st.each([&](const sqlite::Statement& r) { uit[sleutelVorm(r.columnTextView(1))] = r.columnInt(0); });
    });
    // A read that broke off halfway would leave part of the names; the caller gets all of them or
    // none.
    if (!gelezen) uit.clear();
    return uit;
}

ImportUitkomst ImporteerGebruikers(Store& opslag, const std::vector<ImportGebruiker>& rijen, bool overschrijven,
                                   bool schrijven) {
    ImportUitkomst u{.Soort = "gebruikers"};
    std::set<std::string> gezien;
    for (const auto& r : rijen) {
        const std::string adres = sleutelVorm(r.Email);
        // The first row for an address wins. Later ones only count as double, and their values are
        // not merged in.
        if (!gezien.insert(adres).second) {
            ++u.Dubbel;
            continue;
        }
        // The dry run takes the same path as the writing run up to each write, so both sort a row
        // into the same kind.
        const auto verwerk = [&] {
            if (auto bestaand = zoekGebruiker(opslag, adres)) {
                bestaandeGebruiker(opslag, r, *bestaand, overschrijven, schrijven, u);
            } else if (schrijven) {
                nieuweGebruiker(opslag, r, adres, u);
            } else {
                ++u.Nieuw;
            }
        };
        if (auto gedaan = perRij(opslag, schrijven, verwerk); !gedaan) u.mislukt(adres, gedaan.error());
    }
    return u;
}

ImportUitkomst ImporteerApparaten(Store& opslag, const std::vector<ImportApparaat>& rijen, bool overschrijven,
                                  bool schrijven) {
    ImportUitkomst u{.Soort = "apparaten"};
    auto locaties = namenNaarID(opslag, "locations");
    std::set<std::string> gezien, nieuweLocaties, onbekendeEigenaren;
    for (const auto& r : rijen) {
        // The prefix keeps serial number "PC1" and a device named "PC1" from counting as doubles
        // of each other.
        const std::string sleutel =
            nietLeeg(r.Serienummer) ? "s:" + sleutelVorm(r.Serienummer) : "n:" + sleutelVorm(r.Naam);
        if (!gezien.insert(sleutel).second) {
            ++u.Dubbel;
            continue;
        }

        int64_t locatieID = 0;
        const std::string locatie = trimSpatie(r.Locatie);
        if (!locatie.empty()) {
            // `locatie` is trimmed already, so lower case alone gives the key form of namenNaarID.
            auto it = locaties.find(text::ToLower(locatie));
            if (it == locaties.end()) {
                nieuweLocaties.insert(locatie);
                if (schrijven) {
                    LogBijFout(ImporteerLocaties(opslag, {locatie}), "locatie " + locatie + " toevoegen");
                    // Reading the map again supplies the new id, also for later rows with this
                    // location. The iterator has to be looked up anew, as it belonged to the
                    // replaced contents. If adding failed, the row goes on without a location.
                    locaties = namenNaarID(opslag, "locations");
                    it = locaties.find(text::ToLower(locatie));
                }
            }
            if (it != locaties.end()) locatieID = it->second;
        }
        const Eigenaar eigenaar = zoekEigenaar(opslag, r.Eigenaar, onbekendeEigenaren);

        // Finding the device and adding it are one transaction in a writing run, so that two
        // runs of one file at once never both add it.
        const auto verwerk = [&] {
            if (const int64_t id = zoekApparaat(opslag, r); id > 0) {
                const BestaandApparaat b = leesApparaat(opslag, id);
                // The directory owns the name, serial number, model and system of its devices.
                const bool eigenVelden = overschrijven && b.bron != "entra";
                wijziging w;
                w.tekst("naam", "naam", b.naam, r.Naam, eigenVelden);
                w.tekst("soort", "soort", b.soort, r.Soort, overschrijven);
                w.tekst("serienummer", "serienummer", b.serienummer, r.Serienummer, eigenVelden);
                w.tekst("model", "model", b.model, r.Model, eigenVelden);
                w.tekst("os", "os", b.os, r.OS, eigenVelden);
                w.tekst("aankoop_op", "aankoop", b.aankoop, r.Aankoop, overschrijven);
                w.tekst("garantie_tot", "garantie", b.garantie, r.Garantie, overschrijven);
                w.tekst("notities", "notities", b.notities, r.Notities, overschrijven);
                // A dry run has no id for a location it would add, and still counts the change.
                const bool andereLocatie =
                    (locatieID > 0 && locatieID != b.locatieID) || (!schrijven && nieuweLocaties.contains(locatie));
                // An empty location is filled without overwriting; a filled one needs
                // `overschrijven`. The NULL value occurs only in a dry run, which never executes
                // it.
                if (andereLocatie && (b.locatieID == 0 || overschrijven))
                    w.zet("locatie_id", "locatie", locatieID > 0 ? wijziging::Waarde{locatieID} : wijziging::Waarde{});
                // An owner counts as empty only when both the id and the text are. A filled one is
                // replaced under the same condition as the device's name.
                const bool eigenaarMag = (b.eigenaarID == 0 && b.eigenaar.empty()) || eigenVelden;
                // With stored text "Jan" and no id, a file that says "Jan" changes nothing while
                // Jan is unknown. Once he is user 12, the ids 12 and 0 differ and the device gets
                // linked.
                const bool andereEigenaar =
                    eigenaar.id != b.eigenaarID || (eigenaar.id == 0 && eigenaar.tekst != b.eigenaar);
                if (!eigenaar.tekst.empty() && eigenaarMag && andereEigenaar) {
                    if (eigenaar.id > 0) {
                        // The id and the name are two columns but one change to the reader, so the
                        // second call passes no field name and "owner" is counted once.
                        w.zet("eigenaar_id", "eigenaar", eigenaar.id);
                        w.zet("eigenaar", "", eigenaar.tekst);
                    } else {
                        w.zet("eigenaar", "eigenaar", eigenaar.tekst);
                    }
                }
                w.toepassen(opslag, "assets", id, u, schrijven);
                return;
            }

            if (!schrijven) {
                ++u.Nieuw;
                return;
            }
            // The name is stored trimmed, the other texts as the file gives them, with blank ones
            // as NULL. Ids of 0 become NULL too, so no row points at a location or user 0.
            auto gedaan = opslag.Schrijf([&](sqlite::Database& db) {
                return db.run(
                    "INSERT INTO assets (naam, soort, serienummer, model, os, aankoop_op, garantie_tot, notities, "
                    "locatie_id, eigenaar_id, eigenaar, bron) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'import')",
                    trimSpatie(r.Naam), waardeOfNull(r.Soort), waardeOfNull(r.Serienummer), waardeOfNull(r.Model),
                    waardeOfNull(r.OS), waardeOfNull(r.Aankoop), waardeOfNull(r.Garantie), waardeOfNull(r.Notities),
                    locatieID > 0 ? std::optional(locatieID) : std::nullopt,
                    eigenaar.id > 0 ? std::optional(eigenaar.id) : std::nullopt, waardeOfNull(eigenaar.tekst));
            });
            if (gedaan)
                ++u.Nieuw;
            else
                u.mislukt(r.Naam, gedaan.error());
        };
        if (auto gedaan = perRij(opslag, schrijven, verwerk); !gedaan) u.mislukt(r.Naam, gedaan.error());
    }
    // The sets make both lists sorted and free of repeats.
    u.NieuweLocaties.assign(nieuweLocaties.begin(), nieuweLocaties.end());
    u.OnbekendeEigenaren.assign(onbekendeEigenaren.begin(), onbekendeEigenaren.end());
    return u;
}

}  // namespace orvanta::store
