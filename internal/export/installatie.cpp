/*
 * Writes the whole installation as one ZIP archive that can be read without the program. Maak
 * fills a temporary folder beside the target: leesMomentopname writes the tables as CSV and JSON
 * lines while counting and hashing, then come the secrets, the readme and the manifest, which
 * needs those counts and checksums. After that zipArchief streams the folder into the target
 * together with the logo and, if asked, the uploads. MaakInMap runs Maak on a hidden file and
 * gives it a free name once it is complete. GeheimKolom and IsGeheimeInstelling decide by name
 * what stays out of the readable part.
 */
#include "export/installatie.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "export/formaat.h"
#include "export/geheimen.h"
#include "export/importeer.h"
#include "export/zip.h"
#include "log/log.h"
#include "store/installatiegegevens.h"
#include "store/store.h"
#include "store/tijd.h"

namespace orvanta::export_ {

namespace fs = std::filesystem;

namespace {

// Naming columns that contain a secret word but hold no secret, and that the
// schema needs to load the rows back.
bool isNaamKolom(std::string_view tabel, std::string_view kolom) {
    // GeheimKolom would drop both columns, because their name is one of its words. A new column of
    // this kind has to be added here, or it goes missing from the export without an error.
    return kolom == "sleutel" && (tabel == "meldingsregels" || tabel == "berichten");
}

std::string kleineLetters(std::string_view s) {
    std::string uit(s);
    std::transform(uit.begin(), uit.end(), uit.begin(), [](unsigned char c) { return std::tolower(c); });
    return uit;
}

// Reads errno, so it must be called right after the failed call, before anything else can change
// it.
std::string systeemFout(std::string_view stap, const fs::path& pad) {
    return std::string(stap) + " " + pad.string() + ": " + std::strerror(errno);
}

// A file written through a buffer and hashed on the way, so its checksum needs no second read.
class Uitvoer {
  public:
    static Uitkomst<Uitvoer> Open(const fs::path& pad) {
        // Mode 0600 keeps the exported data from other users of the machine. A file that already
        // exists is emptied but keeps its mode.
        const int fd = ::open(pad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return fout(systeemFout("open", pad));
        return Uitvoer(fd, pad);
    }
    // The source is left with fd_ -1 and no hash, so its destructor closes nothing and it must not
    // be written to any more. The new som_ is still null here, so the swap simply hands the hash
    // over.
    Uitvoer(Uitvoer&& o) noexcept : fd_(std::exchange(o.fd_, -1)), pad_(std::move(o.pad_)), buf_(std::move(o.buf_)) {
        std::swap(som_, o.som_);
    }
    // Only closes: what is still in buf_ is lost unless Sluit was called. This is the way out for
    // an export that stops on an error.
    ~Uitvoer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Leeg Schrijf(std::string_view data) {
        buf_.append(data);
        // Data is collected until at least 4096 bytes are waiting, so that short rows do not cost
        // a write each. A larger piece is kept whole and flushed at once.
        return buf_.size() >= 4096 ? leeg() : Leeg{};
    }
    // Flushes and closes; the hex SHA-256 of everything written.
    Uitkomst<std::string> Sluit() {
        PROBEER(leeg());
        // fd_ is given up before close, so that the destructor does not close the same number
        // again when close reports an error.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fout(systeemFout("close", pad_));
        return som_->Hex();
    }

  private:
    Uitvoer(int fd, fs::path pad) : fd_(fd), pad_(std::move(pad)), som_(std::make_unique<Sha256Som>()) {}
    Leeg leeg() {
        // The buffer is hashed once, before the loop, because write may take only part of it:
        // after 1000 of 4096 bytes klaar is 1000 and the rest follows. After an error buf_ is not
        // cleared and another flush would hash it twice, so a failed Uitvoer must not be used
        // again.
        som_->Voeg(buf_);
        for (std::size_t klaar = 0; klaar < buf_.size();) {
            const ssize_t n = ::write(fd_, buf_.data() + klaar, buf_.size() - klaar);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fout(systeemFout("write", pad_));
            klaar += static_cast<std::size_t>(n);
        }
        buf_.clear();
        return {};
    }
    int fd_ = -1;
    fs::path pad_;
    std::string buf_;
    std::unique_ptr<Sha256Som> som_;
};

Leeg schrijfTekst(const fs::path& pad, std::string_view inhoud) {
    auto uit = PROBEER(Uitvoer::Open(pad));
    PROBEER(uit.Schrijf(inhoud));
    PROBEER(uit.Sluit());
    return {};
}

// The table's exported columns in the database's order; empty when the table does not exist.
Uitkomst<std::vector<std::string>> kolommen(store::Momentopname& db, std::string_view tabel) {
    std::vector<std::string> namen = PROBEER(db.Kolommen(tabel));
    // This one list drives the query, the CSV header, the JSON keys and velden.json, so a column
    // dropped here is absent from all of them.
    std::erase_if(namen, [&](const std::string& naam) { return GeheimKolom(naam) && !isNaamKolom(tabel, naam); });
    return namen;
}

struct Waarde {
    std::string csv, json;
};

// Gives both spellings of one value. NULL becomes an empty text for CSV and null for JSON, so only
// the JSON can tell it from an empty string. The csv part is still unquoted, since CsvVeld follows
// later; the json part is ready to be placed.
Waarde omzetten(const store::Veldwaarde& w) {
    if (std::holds_alternative<std::monostate>(w)) return {"", "null"};
    if (const int64_t* geheel = std::get_if<int64_t>(&w)) {
        std::string t = std::to_string(*geheel);
        return {t, t};
    }
    if (const double* reeel = std::get_if<double>(&w)) {
        std::string t = GetalTekst(*reeel);
        return {t, t};
    }
    std::string t(std::get<std::string_view>(w));
    return {t, JsonTekst(t)};
}

struct TabelUitkomst {
    int64_t regels = 0;
    std::string csvSha, jsonSha;
};

Uitkomst<TabelUitkomst> schrijfTabel(store::Momentopname& db, const fs::path& map, std::string_view tabel,
                                     const std::vector<std::string>& namen, char scheiding) {
    std::string kop;
    for (const std::string& naam : namen)
        kop += (kop.empty() ? "" : std::string(1, scheiding)) + CsvVeld(naam, scheiding);
    // The CSV keeps the order of the database, while the JSON keys are sorted by name. volgorde
    // holds positions: for the columns id, nummer, email it becomes 2, 0, 1, which gives email,
    // id, nummer.
    std::vector<std::size_t> volgorde(namen.size());
    for (std::size_t i = 0; i < volgorde.size(); ++i) volgorde[i] = i;
    std::sort(volgorde.begin(), volgorde.end(), [&](std::size_t a, std::size_t b) { return namen[a] < namen[b]; });

    auto csv = PROBEER(Uitvoer::Open(map / "data-csv" / (std::string(tabel) + ".csv")));
    auto json = PROBEER(Uitvoer::Open(map / "data-json" / (std::string(tabel) + ".jsonl")));
    PROBEER(csv.Schrijf(kop + "\n"));
    TabelUitkomst uit;
    std::vector<Waarde> waarden(namen.size());
    // Each row is converted once and written to both files before the next is taken, so the files
    // have the same rows in the same order and this function holds no whole table in memory.
    const Leeg gelezen = db.Rijen(tabel, namen, [&](const std::vector<store::Veldwaarde>& rij) -> Leeg {
        std::string regel;
        for (std::size_t i = 0; i < namen.size(); ++i) {
            waarden[i] = omzetten(rij[i]);
            regel += (i ? std::string(1, scheiding) : "") + CsvVeld(waarden[i].csv, scheiding);
        }
        PROBEER(csv.Schrijf(regel + "\n"));
        std::string object = "{";
        for (std::size_t i : volgorde)
            object += (object.size() > 1 ? "," : "") + JsonTekst(namen[i]) + ":" + waarden[i].json;
        PROBEER(json.Schrijf(object + "}\n"));
        ++uit.regels;
        return {};
    });
    if (!gelezen) return fout(gelezen.error());
    uit.csvSha = PROBEER(csv.Sluit());
    uit.jsonSha = PROBEER(json.Sluit());
    return uit;
}

std::string ingesprongen(const nlohmann::ordered_json& j) {
    // Text with bytes that are not valid UTF-8 would make dump throw; with this handler those
    // bytes become the replacement character.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

struct Verzameld {
    nlohmann::ordered_json tabellen = nlohmann::ordered_json::object();  // manifest entries
    nlohmann::ordered_json velden = nlohmann::ordered_json::object();
    std::vector<std::pair<Tabel, int64_t>> geschreven;
    int64_t regels = 0;
};

// Every table and the settings, read inside one read transaction.
Uitkomst<Verzameld> leesMomentopname(store::Store& st, const fs::path& map, const ExportOpties& opties) {
    Verzameld v;
    const Leeg gelezen = store::LeesMomentopname(st, [&](store::Momentopname& db) -> Leeg {
        // These maps sort the tables by name before they go into ordered_json, which keeps the
        // order of insertion. v.geschreven does follow Tabellen, because the readme presents that
        // list as the order for loading.
        std::map<std::string, nlohmann::ordered_json> tabellen, velden;
        const auto betekenis = KolomBetekenis();
        for (const Tabel& t : Tabellen()) {
            if (t.Naam.ends_with("_archief") && !opties.archief) continue;
            auto namen = kolommen(db, t.Naam);
            if (!namen || namen->empty()) continue;
            auto r = schrijfTabel(db, map, t.Naam, *namen, ScheidingsTeken(opties.scheiding));
            if (!r) return fout(wikkel(std::move(r).error(), t.Naam));
            tabellen[t.Naam] = {{"regels", r->regels}, {"sha256_csv", r->csvSha}, {"sha256_jsonl", r->jsonSha}};
            auto kol = nlohmann::ordered_json::array();
            for (const std::string& naam : *namen) {
                const auto b = betekenis.find(naam);
                kol.push_back({{"betekenis", b == betekenis.end() ? "" : b->second},
                               {"naam", naam},
                               {"soort", SoortKolom(naam)}});
            }
            velden[t.Naam] = {{"kolommen", std::move(kol)}, {"uitleg", t.Uitleg}};
            v.geschreven.emplace_back(t, r->regels);
            v.regels += r->regels;
        }
        for (auto& [naam, j] : tabellen) v.tabellen[naam] = std::move(j);
        for (auto& [naam, j] : velden) v.velden[naam] = std::move(j);

        nlohmann::ordered_json instellingen = nlohmann::ordered_json::object();
        // Secret settings stay out of this plain file whether or not opties.geheimen is set; the
        // encrypted file is written separately in Maak.
        PROBEER(db.Instellingen([&](std::string sleutel, std::string waarde) {
            if (!IsGeheimeInstelling(sleutel)) instellingen[sleutel] = std::move(waarde);
        }));
        return schrijfTekst(map / "config" / "instellingen.json", ingesprongen(instellingen));
    });
    if (!gelezen) return fout(gelezen.error());
    return v;
}

// The manifest must already hold scheidingsteken and geheimen, because operator[] on a const
// object may not be asked for a key that is absent.
std::string leesmij(const nlohmann::ordered_json& manifest, const std::vector<std::pair<Tabel, int64_t>>& tabellen) {
    std::string m =
        "# Orvanta-export\n\n"
        "Dit bestand bevat de volledige inhoud van een Orvanta-installatie,\n"
        "bedoeld om over te stappen naar een ander systeem.\n"
        "Het programma is niet nodig om het te lezen.\n\n"
        "## Wat zit erin\n\n"
        "| map | inhoud |\n|---|---|\n";
    m += "| `data-csv/` | één bestand per tabel, scheidingsteken: " + manifest["scheidingsteken"].get<std::string>() +
         ", UTF-8 |\n";
    m += "| `data-json/` | dezelfde gegevens, één regel per rij, met echte getallen en datums |\n";
    m += "| `config/instellingen.json` | alle instellingen, zonder wachtwoorden en sleutels |\n";
    if (manifest["geheimen"].get<bool>())
        m += "| `config/geheimen.enc` | verbindingsgeheimen, versleuteld met de wachtwoordzin |\n";
    m += "| `bestanden/` | bijlagen en het logo, op het pad in de kolom `pad` |\n";
    m += "| `velden.json` | per tabel welke kolommen er zijn en wat ze betekenen |\n";
    m += "| `manifest.json` | versie, moment, aantal regels en een controlegetal per bestand |\n\n";
    m += "## Inlezen in een ander systeem\n\n"
         "1. Lees `manifest.json` en behandel een bestand waarvan `sha256_csv` of `sha256_jsonl` niet klopt als "
         "beschadigd.\n"
         "2. Lees `velden.json` voor de betekenis van elke kolom.\n"
         "3. Lees de tabellen in de volgorde van de lijst hieronder, zodat verwijzingen altijd al bestaan.\n\n";
    for (const auto& [t, regels] : tabellen)
        m += "- `" + t.Naam + "` — " + std::to_string(regels) + " regels — " + t.Uitleg + "\n";
    m += "\n## Afspraken\n\n"
         "- Tekst is UTF-8; datums zijn ISO-8601 in UTC.\n"
         "- In CSV betekent een leeg veld: geen waarde. In JSON is dat `null`.\n"
         "- `id` is het eigen nummer van de tabel; verwijzingsvelden (`..._id`) wijzen daarnaar.\n"
         "- Wachtwoorden, tokens, sleutels en verificatiegeheimen zitten niet in de gewone export.\n"
         "- Zoekindexen zitten er niet in; die horen bij het programma dat ze gebruikt.\n";
    return m;
}

// Adds every regular file below `map` (names in byte order, depth first, links
// not followed) as "<voor><relative path>".
bool voegMapToe(ZipStroom& zip, const fs::path& map, const std::string& voor);

bool voegBestandToe(ZipStroom& zip, const fs::path& pad, const std::string& naam) {
    // O_NOFOLLOW refuses a link that took the place of the file after voegMapToe looked at it, so
    // the file it points to does not get in.
    const int fd = ::open(pad.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;  // an entry that cannot be read is skipped
    bool goed = zip.Begin(naam);
    char buf[65536];
    while (goed) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        goed = zip.Schrijf(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return goed;
}

bool voegMapToe(ZipStroom& zip, const fs::path& map, const std::string& voor) {
    // A folder that does not exist, such as logo in an installation without one, gives no items
    // and counts as success.
    std::error_code ec;
    std::vector<fs::directory_entry> items;
    for (fs::directory_iterator it(map, ec), einde; !ec && it != einde; it.increment(ec)) items.push_back(*it);
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& item : items) {
        const std::string naam = voor + item.path().filename().string();
        // This test comes first because is_directory and is_regular_file follow links; a link to a
        // parent folder would otherwise send the recursion round in circles.
        if (item.is_symlink(ec)) continue;
        if (item.is_directory(ec)) {
            if (!voegMapToe(zip, item.path(), naam + "/")) return false;
        } else if (item.is_regular_file(ec) && !voegBestandToe(zip, item.path(), naam)) {
            return false;
        }
    }
    return true;
}

// Streams the archive into `doel`. Logo and attachments come straight from the
// data folder, so the export needs no second copy of them on disk.
Leeg zipArchief(store::Store& st, const fs::path& staging, bool bijlagen, const fs::path& doel) {
    const fs::path data = st.Data();
    const int fd = ::open(doel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fout(systeemFout("open", doel));
    int schrijfFout = 0;
    ZipStroom zip([&](std::string_view bytes) {
        for (std::size_t klaar = 0; klaar < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + klaar, bytes.size() - klaar);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The error is saved here because later calls can change errno before it is
                // reported. A write of 0 bytes is taken as a full disk.
                schrijfFout = n < 0 ? errno : ENOSPC;
                return false;
            }
            klaar += static_cast<std::size_t>(n);
        }
        return true;
    });
    zip.ZetKlok([&st] { return st.NuMoment(); });
    const bool goed = voegBestandToe(zip, staging / "LEESMIJ.md", "LEESMIJ.md") &&
                      voegMapToe(zip, data / "logo", "bestanden/logo/") &&
                      (!bijlagen || voegMapToe(zip, data / "uploads", "bestanden/uploads/")) &&
                      voegMapToe(zip, staging / "config", "config/") &&
                      voegMapToe(zip, staging / "data-csv", "data-csv/") &&
                      voegMapToe(zip, staging / "data-json", "data-json/") &&
                      voegBestandToe(zip, staging / "manifest.json", "manifest.json") &&
                      voegBestandToe(zip, staging / "velden.json", "velden.json") && zip.Sluit();
    const bool gesloten = ::fsync(fd) == 0 && ::close(fd) == 0;
    // A failed write is reported before a failed close, since it came first. EIO is used when
    // adding to the archive failed without an error from write.
    if (!goed) {
        errno = schrijfFout ? schrijfFout : EIO;
        return fout(systeemFout("zip schrijven", doel));
    }
    if (!gesloten) return fout(systeemFout("zip sluiten", doel));
    return {};
}

struct StagingMap {
    fs::path pad;
    ~StagingMap() {
        std::error_code ec;
        if (!pad.empty()) fs::remove_all(pad, ec);
    }
};

}  // namespace

// The readme tells the reader to load the tables in this order, so a new table belongs below the
// ones it refers to, as comments comes below tickets and users. A table that is not listed is not
// exported, and a name ending in _archief is taken only with opties.archief.
std::vector<Tabel> Tabellen() {
    return {
        {"categories", "Categorieën van tickets en kennisartikelen"},
        {"locations", "Locaties"},
        {"suppliers", "Leveranciers"},
        {"teams", "Servicedeskteams"},
        {"users", "Gebruikers: medewerkers, melders en beheerders"},
        {"user_rollen", "Rollen per gebruiker"},
        {"rechten", "Rechten per rol"},
        {"team_leden", "Wie zit in welk team, en met welke teamrol"},
        {"team_rechten", "Rechten per team"},
        {"team_meldingsregels", "Meldingsregels per team"},
        {"meldingsregels", "Meldingsregels"},
        {"meldingsregel_rollen", "Rollen per meldingsregel"},
        {"user_meldingsregels", "Persoonlijke meldingsregels"},
        {"melder_sjablonen", "Teksten voor meldingen aan melders"},
        {"standaard_antwoorden", "Standaardantwoorden voor agents"},
        {"berichten", "Verzonden berichten en hun status"},
        {"entra_bronnen", "Groepen waaruit gebruikers worden gesynchroniseerd"},
        {"inventaris_bronnen", "Groepen waaruit apparaten worden gehaald"},
        {"mail_accounts", "Postvakken van de servicedesk"},
        {"tickets", "Tickets"},
        {"comments", "Reacties op tickets"},
        {"attachments", "Bijlagen bij tickets en reacties"},
        {"assets", "Apparaten en andere inventaris"},
        {"ticket_assets", "Welk apparaat bij welk ticket hoort"},
        {"knowledge", "Kennisartikelen"},
        {"knowledge_bestanden", "Bestanden die bij kennisartikelen horen"},
        {"problems", "Probleemmeldingen"},
        {"problem_tickets", "Welke tickets bij een probleem horen"},
        {"events", "Gebeurtenissen op tickets"},
        {"notificaties", "Meldingen in de app"},
        {"mail_messages", "Verwerkte e-mailberichten"},
        {"audit", "Logboek van handelingen"},
        {"tickets_archief", "Gearchiveerde tickets"},
        {"comments_archief", "Gearchiveerde reacties"},
        {"attachments_archief", "Gearchiveerde bijlagen"},
        {"events_archief", "Gearchiveerde gebeurtenissen"},
        {"ticket_assets_archief", "Gearchiveerde koppelingen ticket-apparaat"},
        {"ticket_tekst_archief", "Gearchiveerde zoektekst van tickets"},
    };
}

// Looks for the words anywhere in the name, so wachtwoord_hash and totp_aan both stay out of the
// tables. A new column with such a word is left out as well, unless isNaamKolom names it.
bool GeheimKolom(std::string_view kolom) {
    const std::string k = kleineLetters(kolom);
    for (const char* woord : {"hash", "geheim", "token", "wachtwoord", "password", "secret", "sleutel", "totp"})
        if (k.find(woord) != std::string::npos) return true;
    return false;
}

// Keeps smtp_geheim out of the plain settings and lets publieke_url through, which holds none of
// the words. The match is on any part of the name, so a harmless setting with cert in its name
// would stay out too.
bool IsGeheimeInstelling(std::string_view sleutel) {
    const std::string k = kleineLetters(sleutel);
    // Every sealed setting of the store, also those whose names hold none of the words below.
    for (const std::string& geheim : store::Store::GeheimeSleutels())
        if (k == geheim) return true;
    for (const char* woord : {"token", "geheim", "secret", "refresh", "private", "sleutel", "cert"})
        if (k.find(woord) != std::string::npos) return true;
    return false;
}

std::map<std::string, std::string> KolomBetekenis() {
    return {
        {"id", "Uniek nummer binnen deze tabel; verwijzingen gebruiken dit nummer"},
        {"nummer", "Ticketnummer zoals de klant het ziet"},
        {"soort", "Soort ticket of soort voorwerp"},
        {"onderwerp", "Korte titel"},
        {"beschrijving", "De tekst zoals die is ingevoerd"},
        {"melder_id", "Verwijzing naar users.id: wie het meldde"},
        {"melder_naam", "Naam van de melder op het moment van melden"},
        {"melder_email", "E-mailadres van de melder op het moment van melden"},
        {"team_id", "Verwijzing naar teams.id"},
        {"categorie_id", "Verwijzing naar categories.id"},
        {"locatie_id", "Verwijzing naar locations.id"},
        {"toegewezen_id", "Verwijzing naar users.id: wie eraan werkt"},
        {"status", "nieuw, in_behandeling, wacht, opgelost of gesloten"},
        {"prioriteit", "1 = hoog, 2 = normaal, 3 = laag"},
        {"kanaal", "Waarlangs het binnenkwam: portaal, mail, teams, balie of import"},
        {"created_at", "Tijdstip van aanmaken, ISO-8601 in UTC"},
        {"updated_at", "Tijdstip van laatste wijziging, ISO-8601 in UTC"},
        {"ticket_id", "Verwijzing naar tickets.id"},
        {"user_id", "Verwijzing naar users.id"},
        {"auteur", "Naam zoals getoond bij de reactie"},
        {"tekst", "Inhoud van de reactie"},
        {"intern", "1 = interne notitie, 0 = zichtbaar voor de melder"},
        {"bestandsnaam", "Oorspronkelijke naam van het bestand"},
        {"pad", "Pad binnen de export onder bestanden/"},
        {"mime", "Bestandstype"},
        {"grootte", "Bestandsgrootte in bytes"},
        {"naam", "Naam"},
        {"email", "E-mailadres"},
        {"actief", "1 = in gebruik, 0 = uitgezet"},
        {"entra_id", "Nummer van het voorwerp in Microsoft Entra"},
        {"eigenaar_id", "Verwijzing naar users.id: van wie is dit apparaat"},
        {"serienummer", "Serienummer van het apparaat"},
        {"model", "Model van het apparaat"},
        {"os", "Besturingssysteem en versie"},
        {"bron", "Waar de rij vandaan komt: handmatig of entra"},
        {"titel", "Titel"},
        {"inhoud", "Inhoud"},
        {"gepubliceerd", "1 = zichtbaar in de kennisbank, 0 = concept"},
        {"rol", "beheerder, agent of melder"},
    };
}

// Judges by the name alone, not by stored values, and the first match wins: melder_id gives getal,
// created_at gives datum-tijd and actief gives 0 of 1.
std::string SoortKolom(std::string_view kolom) {
    const std::string k = kleineLetters(kolom);
    if (k == "id" || k.ends_with("_id")) return "getal";
    if (k.ends_with("_op") || k.ends_with("_at") || k.ends_with("_tot")) return "datum-tijd (ISO-8601)";
    if (k == "actief" || k == "intern" || k == "gepubliceerd" || k == "uitgesloten") return "0 of 1";
    return "tekst";
}

Uitkomst<ExportResultaat> Maak(store::Store& st, const fs::path& doel, const ExportOpties& opties) {
    std::error_code ec;
    // Beside the archive, hidden: what a killed export leaves is found and removed at start.
    std::string sjabloon = (fs::absolute(doel, ec).parent_path() / ".staging-XXXXXX").string();
    // mkdtemp fills in the X's inside sjabloon itself, so afterwards the string holds the real
    // path. The folder is open to its owner only.
    if (::mkdtemp(sjabloon.data()) == nullptr) return fout(systeemFout("map maken", sjabloon));
    const StagingMap staging{sjabloon};
    for (const char* sub : {"data-csv", "data-json", "config", "bestanden"}) {
        if (!fs::create_directory(staging.pad / sub, ec)) return fout("map " + std::string(sub) + ": " + ec.message());
    }

    nlohmann::ordered_json manifest;
    // The number tells a reader which layout to expect; ImportTest expects an archive with 2 to be
    // refused as coming from a newer version.
    manifest["formaat"] = 1;
    manifest["product"] = "Orvanta";
    manifest["versie"] = opties.versie;
    manifest["schemaversie"] = st.Schemaversie();
    // Whole seconds, as the archive's readers expect: "2026-03-02T09:00:00Z".
    manifest["gemaakt_op"] =
        store::TijdTekst(std::chrono::floor<std::chrono::seconds>(st.NuMoment())).substr(0, 19) + "Z";
    manifest["scheidingsteken"] = opties.scheiding;
    manifest["bijlagen"] = opties.bijlagen;
    manifest["archief"] = opties.archief;
    manifest["geheimen"] = opties.geheimen;

    Verzameld v = PROBEER(leesMomentopname(st, staging.pad, opties));
    manifest["tabellen"] = v.tabellen;

    if (opties.geheimen) {
        // A passphrase of nothing but spaces or line ends counts as none. At this point doel has
        // not been opened yet, so the refusal leaves no half archive there.
        if (opties.wachtwoord.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
            return fout(std::string(ExportZonderWachtwoordzinTekst), FoutSoort::ongeldig);
        PROBEER(schrijfGeheimen(st, staging.pad / "config" / "geheimen.enc", opties.wachtwoord));
    }
    PROBEER(schrijfTekst(staging.pad / "velden.json", ingesprongen(v.velden)));
    PROBEER(schrijfTekst(staging.pad / "LEESMIJ.md", leesmij(manifest, v.geschreven)));
    PROBEER(schrijfTekst(staging.pad / "manifest.json", ingesprongen(manifest)));
    PROBEER(zipArchief(st, staging.pad, opties.bijlagen, doel));

    ExportResultaat r{.pad = doel, .regels = v.regels, .tabellen = static_cast<int>(v.geschreven.size())};
    // The archive is complete by now, so a size that cannot be read becomes 0 and is no failure.
    r.grootte = fs::file_size(doel, ec);
    if (ec) r.grootte = 0;
    return r;
}

Uitkomst<ExportResultaat> MaakInMap(store::Store& st, const fs::path& map, std::string_view naam,
                                    const ExportOpties& opties) {
    // The hidden file lies in the target folder itself, because link works only within one file
    // system. The leading dot lets RuimOnvoltooidOp recognise it after a crash.
    std::string sjabloon = (map / ("." + std::string(naam) + "-XXXXXX")).string();
    const int fd = ::mkstemp(sjabloon.data());
    if (fd < 0) return fout(systeemFout("tijdelijk bestand maken", sjabloon));
    ::close(fd);
    const fs::path tijdelijk = sjabloon;
    struct Opruimen {
        const fs::path& pad;
        // After a successful link the archive has two names and this takes the temporary one away;
        // after a failure it removes the file itself.
        ~Opruimen() { ::unlink(pad.c_str()); }
    } opruimen{tijdelijk};

    ExportResultaat r = PROBEER(Maak(st, tijdelijk, opties));
    // The complete archive takes the first free name; link() never replaces a file.
    const std::string_view stam = naam.ends_with(".zip") ? naam.substr(0, naam.size() - 4) : naam;
    // For export.zip the names tried are export.zip, export-2.zip and so on, up to
    // export-1000.zip.
    for (int n = 1; n <= 1000; ++n) {
        const fs::path doel = map / (std::string(stam) + (n == 1 ? "" : "-" + std::to_string(n)) + ".zip");
        // Testing that the name is free and taking it is one step, so two exports at the same time
        // cannot end up with the same name.
        if (::link(tijdelijk.c_str(), doel.c_str()) == 0) {
            r.pad = doel;
            return r;
        }
        if (errno != EEXIST) return fout(systeemFout("exportbestand een naam geven", doel));
    }
    return fout("er is geen vrije naam voor het exportbestand", FoutSoort::bestaatAl);
}

fs::path ExportMap(const fs::path& dataMap) {
    return dataMap / "exports";
}

// Returns an open descriptor and the path of a new file, both left to the caller to close and
// remove, or -1 with an empty path. The folder is made when needed, and one that already exists is
// fine.
std::pair<int, fs::path> MaakImportBestand(const fs::path& dataMap) {
    const fs::path map = ExportMap(dataMap);
    if (::mkdir(map.c_str(), 0700) != 0 && errno != EEXIST) return {-1, {}};
    std::string sjabloon = (map / ".import-XXXXXX.zip").string();
    // The 4 is the length of .zip, which mkstemps leaves in place behind the random part.
    const int fd = ::mkstemps(sjabloon.data(), 4);
    return {fd, fd >= 0 ? fs::path(sjabloon) : fs::path()};
}

// Deletes every entry with a leading dot. Running exports and imports use such names too, so call
// this only while none is running. A missing folder gives an empty loop.
void RuimOnvoltooidOp(const fs::path& dataMap) {
    std::error_code ec;
    for (fs::directory_iterator it(ExportMap(dataMap), ec), einde; !ec && it != einde; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(".")) continue;
        // A separate error code, because ec ends the loop: one entry that cannot be removed must
        // not keep the others from being tried.
        std::error_code weg;
        if (fs::remove_all(it->path(), weg); weg)
            log::Line("onvoltooide export of import " + it->path().string() + " opruimen: " + weg.message());
        else
            log::Line("onvoltooide export of import opgeruimd: " + it->path().filename().string());
    }
}

}  // namespace orvanta::export_
