/*
 * Checks an export archive against its manifest and loads it into an installation. Importeer first
 * runs Controleer, which takes the manifest and the checksums in one walk, and opens the secrets;
 * then it loads the tables in one transaction, and after that the settings, secrets, files and
 * search indexes. Lookups of an entry open the archive anew and walk it from the start, so they
 * share no read position. For data files the first entry of a name counts in checking and loading
 * alike, so the bytes loaded are those that were summed. FoutCode maps failures to message codes
 * by their texts.
 */
#include "export/importeer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "export/formaat.h"
#include "export/geheimen.h"
#include "export/installatie.h"
#include "log/log.h"
#include "store/installatiegegevens.h"
#include "store/store.h"
#include "store/toestand.h"

namespace orvanta::export_ {

namespace fs = std::filesystem;

namespace {

constexpr int64_t maxInvoer = 512LL << 20;     // a data file read beyond this fails its checksum
constexpr int64_t maxBestand = 200LL << 20;    // a placed file
constexpr int64_t maxKleinBestand = 16 << 20;  // manifest, settings, secrets

// Lookups use forward slashes, so a name stored with backslashes is found too. A null name becomes
// empty, which matches none of the names asked for.
std::string normaleNaam(const char* naam) {
    std::string n = naam ? naam : "";
    std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

using ArchiefPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

Uitkomst<ArchiefPtr> openArchief(const fs::path& pad) {
    // The deleter releases the reader on the error return below as well.
    ArchiefPtr a(archive_read_new(), archive_read_free);
    // Zip is the one format enabled, so a file of another kind fails to open or to give a header
    // and is reported as no export.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), pad.c_str(), 65536) != ARCHIVE_OK)
        return fout(std::string(GeenExportTekst), FoutSoort::ongeldig);
    return a;
}

// Calls `invoer` for each entry in archive order; it may read the entry's data.
// Stops when `invoer` returns false.
Leeg elkeInvoer(const fs::path& pad, const std::function<bool(archive*, archive_entry*, const std::string&)>& invoer) {
    auto a = PROBEER(openArchief(pad));
    archive_entry* e = nullptr;
    while (true) {
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) return {};
        // A warning still leaves a usable entry. Anything worse ends the walk with an error, but
        // what `invoer` did for earlier entries stands.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fout(std::string(GeenExportTekst), FoutSoort::ongeldig);
        // The UTF-8 name is preferred; the raw name serves when the library cannot give one.
        if (!invoer(a.get(), e,
                    normaleNaam(archive_entry_pathname_utf8(e) ? archive_entry_pathname_utf8(e)
                                                               : archive_entry_pathname(e))))
            return {};
    }
}

// Streams up to `max` bytes of the current entry; false on a damaged entry.
bool leesData(archive* a, int64_t max, const std::function<void(std::string_view)>& stuk) {
    // Works in pieces of at most 64 KiB, so a large entry is not held in memory here. With a `max`
    // of 100000 the requests are for at most 65536 bytes and then for what is left. Reaching `max`
    // returns true without looking whether more follows, so a caller that needs to know has to ask
    // for more than it accepts. The view given to `stuk` is valid during that call alone.
    char buf[65536];
    int64_t gelezen = 0;
    while (gelezen < max) {
        const la_ssize_t n =
            archive_read_data(a, buf, static_cast<std::size_t>(std::min<int64_t>(sizeof buf, max - gelezen)));
        if (n < 0) return false;
        if (n == 0) return true;
        gelezen += n;
        stuk(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    return true;
}

// Streams the first entry named `naam`; false when there is none.
Uitkomst<bool> leesInvoer(const fs::path& pad, std::string_view naam, int64_t max,
                          const std::function<void(std::string_view)>& stuk) {
    // The callback can only say go on or stop, so a damaged entry is carried out in `heel` and
    // becomes an error after the walk.
    bool gevonden = false, heel = true;
    PROBEER(elkeInvoer(pad, [&](archive* a, archive_entry*, const std::string& n) {
        if (n != naam) return true;
        gevonden = true;
        heel = leesData(a, max, stuk);
        return false;
    }));
    if (gevonden && !heel) return fout(std::string(naam) + std::string(BeschadigdTekst), FoutSoort::ongeldig);
    return gevonden;
}

// Keeps an absent entry (no value) apart from an empty one (an empty text).
Uitkomst<std::optional<std::string>> leesKlein(const fs::path& pad, std::string_view naam) {
    std::string inhoud;
    const bool er = PROBEER(leesInvoer(pad, naam, maxKleinBestand, [&](std::string_view s) { inhoud.append(s); }));
    if (!er) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(inhoud));
}

Uitkomst<GecontroleerdManifest> leesManifest(std::string_view tekst) {
    GecontroleerdManifest m;
    try {
        const auto j = nlohmann::json::parse(tekst);
        // Absent fields take the default given here, while a field of the wrong type throws and so
        // refuses the manifest.
        m.formaat = j.value("formaat", int64_t{0});
        m.product = j.value("product", std::string());
        m.versie = j.value("versie", std::string());
        m.scheiding = j.value("scheidingsteken", std::string());
        const auto tabellen = j.value("tabellen", nlohmann::json::object());
        // Thrown by hand so that a wrong shape ends in the same error as unreadable JSON.
        if (!j.is_object() || !tabellen.is_object()) throw nlohmann::json::type_error::create(302, "vorm", nullptr);
        for (const auto& [naam, b] : tabellen.items())
            m.tabellen[naam] = {b.value("regels", int64_t{0}), b.value("sha256_csv", std::string()),
                                b.value("sha256_jsonl", std::string())};
    } catch (const nlohmann::json::exception&) {
        return fout(std::string(ManifestTekst), FoutSoort::ongeldig);
    }
    // Two product names are accepted. A manifest without one has an empty text here and is refused
    // as well.
    if (m.product != "Orvanta" && m.product != "Brennick")
        return fout(std::string(AnderProductTekst), FoutSoort::ongeldig);
    return m;
}

// One value of a JSON line as a column value (a boolean as 0 or 1); objects and lists
// are refused. A text stays valid as long as `w`.
Uitkomst<store::Veldwaarde> jsonWaarde(const nlohmann::json& w) {
    switch (w.type()) {
        case nlohmann::json::value_t::null:
            return store::Veldwaarde{};
        case nlohmann::json::value_t::boolean:
            return store::Veldwaarde{int64_t{w.get<bool>() ? 1 : 0}};
        case nlohmann::json::value_t::number_integer:
            return store::Veldwaarde{w.get<int64_t>()};
        // The parser gives non-negative integers this type, so an ordinary 5 arrives here and
        // stays an integer. From 9223372036854775808 on, a number no longer fits int64 and becomes
        // a floating-point value, which may round it.
        case nlohmann::json::value_t::number_unsigned:
            if (w.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
                return store::Veldwaarde{static_cast<int64_t>(w.get<uint64_t>())};
            return store::Veldwaarde{w.get<double>()};
        case nlohmann::json::value_t::number_float:
            return store::Veldwaarde{w.get<double>()};
        case nlohmann::json::value_t::string:
            return store::Veldwaarde{std::string_view(w.get_ref<const std::string&>())};
        default:
            return fout("een object of lijst kan geen waarde van een kolom zijn", FoutSoort::ongeldig);
    }
}

// Splits a streamed entry into lines.
class Regels {
  public:
    explicit Regels(std::function<void(std::string_view)> regel) : regel_(std::move(regel)) {}
    void Voeg(std::string_view s) {
        // A piece can end in the middle of a line: `rest_` keeps the start until the newline
        // comes. The pieces {"a" and :1} plus newline give one call with {"a":1}. The newline is
        // taken off, but a CR before it stays for the receiver to trim.
        for (std::size_t nl; (nl = s.find('\n')) != std::string_view::npos; s.remove_prefix(nl + 1)) {
            rest_.append(s.substr(0, nl));
            regel_(rest_);
            rest_.clear();
        }
        rest_.append(s);
    }
    // Has to follow the last piece, or a final line without a newline is lost. A text that does
    // end in a newline gives no extra call.
    void Einde() {
        if (!rest_.empty()) regel_(rest_);
    }

  private:
    std::function<void(std::string_view)> regel_;
    std::string rest_;
};

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // A text of nothing but blanks stops here, as there is no first character to cut from.
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Loads one table from its JSON lines, row by row; the number of rows loaded.
// The columns are the union of the keys of all rows, found in a first pass.
Uitkomst<std::optional<int64_t>> laadJsonl(store::Lader& db, const fs::path& archief, const std::string& tabel) {
    const std::string naam = "data-json/" + tabel + ".jsonl";
    // The insert needs its columns before the first row, and rows may lack keys, hence two passes
    // over the entry. The rows {"a":1} and {"b":2} give the columns a and b, and load as (1, NULL)
    // and (NULL, 2). Between the passes only the key names are kept, not the rows.
    std::set<std::string> sleutels;
    // The line callback cannot stop the stream, so the first error is kept and the lines after it
    // are ignored.
    std::optional<Fout> fout1;
    Regels verkenning([&](std::string_view r) {
        if (fout1 || trim(r).empty()) return;
        try {
            const auto rij = nlohmann::json::parse(trim(r));
            if (!rij.is_object()) throw nlohmann::json::type_error::create(302, "een regel is geen object", nullptr);
            for (const auto& [k, w] : rij.items()) sleutels.insert(k);
        } catch (const nlohmann::json::exception& e) {
            fout1 = Fout(e.what(), FoutSoort::ongeldig);
        }
    });
    const bool er =
        PROBEER_WIKKEL(leesInvoer(archief, naam, maxInvoer, [&](std::string_view s) { verkenning.Voeg(s); }), tabel);
    // No value means the entry is absent, which sends laadTabellen to the CSV file; an empty entry
    // gives 0 instead.
    if (!er) return std::optional<int64_t>{};
    // Comes before the error check, because the last line may be handled, and may fail, only here.
    verkenning.Einde();
    if (fout1) return fout(wikkel(*fout1, tabel));
    // Without keys there is no column to insert into, whether the file is empty or its rows are
    // empty objects.
    if (sleutels.empty()) return std::optional<int64_t>(0);

    const std::vector<std::string> kolommen(sleutels.begin(), sleutels.end());
    auto insert = PROBEER_WIKKEL(db.Invoegen(tabel, kolommen), tabel);
    int64_t aantal = 0;
    std::optional<Fout> fout2;
    std::vector<store::Veldwaarde> waarden(kolommen.size());
    Regels laden([&](std::string_view r) {
        if (fout2 || trim(r).empty()) return;
        const std::string plek = tabel + " regel " + std::to_string(aantal + 2);
        try {
            const auto rij = nlohmann::json::parse(trim(r));
            for (std::size_t i = 0; i < kolommen.size(); ++i) {
                const auto w = rij.find(kolommen[i]);
                // The vector is reused for the next row, so a key this row lacks has to be set
                // back to NULL.
                waarden[i] = store::Veldwaarde{};
                if (w == rij.end()) continue;
                auto waarde = jsonWaarde(*w);
                if (!waarde) {
                    fout2 = wikkel(waarde.error(), plek);
                    return;
                }
                waarden[i] = *waarde;
            }
            // Text values are views into `rij`, so the row has to be inserted before `rij` goes
            // out of scope.
            if (auto r2 = insert.Voeg(waarden); !r2) {
                fout2 = wikkel(r2.error(), plek);
                return;
            }
            ++aantal;
        } catch (const nlohmann::json::exception& e) {
            fout2 = wikkel(Fout(e.what(), FoutSoort::ongeldig), plek);
        }
    });
    PROBEER_WIKKEL(leesInvoer(archief, naam, maxInvoer, [&](std::string_view s) { laden.Voeg(s); }), tabel);
    laden.Einde();
    if (fout2) return fout(*fout2);
    return std::optional<int64_t>(aantal);
}

// Reads CSV leniently: a quote inside an unquoted field is a character, records
// may have any length, empty lines are skipped and a CR before a LF is dropped.
class CsvLezer {
  public:
    CsvLezer(char scheiding, std::function<void(std::vector<std::string>&)> record)
        : scheiding_(scheiding), record_(std::move(record)) {}
    void Voeg(std::string_view s) {
        // The state lives in the fields and not in this loop, so a quoted field or a CR LF pair
        // may be split over two pieces.
        for (char c : s) teken(c);
    }
    void Einde() {
        // A CR at the very end has no LF after it and so belongs to the field.
        if (cr_) veld_ += '\r';
        cr_ = false;
        // Delivers a last record without a newline. `begonnen_` makes a lone "" count as a record
        // with one empty field.
        if (!velden_.empty() || !veld_.empty() || begonnen_) eindeRecord();
    }

  private:
    void teken(char c) {
        // A CR outside quotes is held back for one character: it is dropped before a LF and
        // otherwise put back, so a CR b keeps its CR. Inside quotes it goes straight into the
        // field, so a quoted CR LF stays whole.
        if (cr_ && c != '\n') veld_ += '\r';
        cr_ = false;
        if (inQuotes_) {
            // What a quote inside a quoted field means depends on the next character. In "a""b"
            // the second of the pair adds one quote, giving a"b; any other character shows that
            // the field had closed.
            if (quoteGezien_) {
                quoteGezien_ = false;
                if (c == '"') {
                    veld_ += '"';
                    return;
                }
                inQuotes_ = false;  // the closing quote; this character is read as outside
            } else {
                if (c == '"')
                    quoteGezien_ = true;
                else
                    veld_ += c;
                return;
            }
        }
        if (c == '\r') {
            cr_ = true;
        } else if (c == '\n') {
            // An empty line has no fields, no text and no opened quote, and gives no record.
            if (!velden_.empty() || !veld_.empty() || begonnen_) eindeRecord();
        } else if (c == scheiding_) {
            velden_.push_back(std::move(veld_));
            veld_.clear();
            // Applies to one field, so the next field may open with a quote again.
            begonnen_ = false;
        } else if (c == '"' && veld_.empty() && !begonnen_) {
            inQuotes_ = begonnen_ = true;
        } else {
            veld_ += c;
        }
    }
    // Also closes the last field, so a; gives two fields, the second empty. The fields are cleared
    // after the callback returns, so views into them must not be kept.
    void eindeRecord() {
        velden_.push_back(std::move(veld_));
        veld_.clear();
        begonnen_ = inQuotes_ = quoteGezien_ = false;
        record_(velden_);
        velden_.clear();
    }
    char scheiding_;
    std::function<void(std::vector<std::string>&)> record_;
    std::vector<std::string> velden_;
    std::string veld_;
    bool inQuotes_ = false, quoteGezien_ = false, begonnen_ = false, cr_ = false;
};

// Loads one table from its CSV file: the header gives the columns; a record of
// another length is skipped; an empty field is NULL.
Uitkomst<int64_t> laadCsv(store::Lader& db, const fs::path& archief, const std::string& tabel, char scheiding) {
    const std::string naam = "data-csv/" + tabel + ".csv";
    // Empty until the header has been read; that is how the callback tells the first record from
    // the data.
    std::optional<store::Invoeger> insert;
    std::size_t kolommen = 0;
    int64_t aantal = 0;
    std::optional<Fout> probleem;
    std::vector<store::Veldwaarde> waarden;
    CsvLezer lezer(scheiding, [&](std::vector<std::string>& velden) {
        if (probleem) return;
        if (!insert) {
            auto st = db.Invoegen(tabel, velden);
            if (!st) {
                probleem = wikkel(st.error(), tabel);
                return;
            }
            insert = std::move(*st);
            kolommen = velden.size();
            return;
        }
        if (velden.size() != kolommen) return;
        waarden.assign(velden.size(), store::Veldwaarde{});
        // Values go in as text, unlike the typed values from JSON lines. They are views into
        // `velden`, which the reader clears after this call.
        for (std::size_t i = 0; i < velden.size(); ++i)
            if (!velden[i].empty()) waarden[i] = std::string_view(velden[i]);
        if (auto r = insert->Voeg(waarden); !r) {
            probleem = wikkel(r.error(), tabel + " regel " + std::to_string(aantal + 2));
            return;
        }
        ++aantal;
    });
    const bool er =
        PROBEER_WIKKEL(leesInvoer(archief, naam, maxInvoer, [&](std::string_view s) { lezer.Voeg(s); }), tabel);
    // An absent entry is an error here, unlike in laadJsonl, because no further source for the
    // table is tried.
    if (!er) return fout(wikkel(Fout(naam + " ontbreekt", FoutSoort::ongeldig), tabel));
    lezer.Einde();
    // Looked at after Einde, which may itself deliver the last record and fail on it.
    if (probleem) return fout(*probleem);
    return aantal;
}

// Whether an entry name is a file below bestanden/uploads/ or bestanden/logo/
// whose cleaned path stays inside that folder; the target below the data folder.
std::optional<fs::path> doelVan(const std::string& naam, const fs::path& data) {
    constexpr std::string_view voor = "bestanden/";
    if (!naam.starts_with(voor) || naam.ends_with("/")) return std::nullopt;
    const fs::path rest = naam.substr(voor.size());
    if (rest.is_absolute()) return std::nullopt;
    for (const char* map : {"uploads", "logo"}) {
        // The slash is part of the comparison, so a folder such as "uploads2" does not match.
        if (!naam.substr(voor.size()).starts_with(std::string(map) + "/")) continue;
        // The path is cleaned before it is judged. "uploads/a/../b.txt" becomes "b.txt" and is
        // placed under uploads; "uploads/../logo/x" becomes "../logo/x" and is refused.
        const fs::path binnen = rest.lexically_normal().lexically_relative(map);
        if (binnen.empty() || binnen.is_absolute() || *binnen.begin() == ".." || binnen == ".") return std::nullopt;
        return data / map / binnen;
    }
    return std::nullopt;
}

int pakBestandenUit(const fs::path& archief, const fs::path& data) {
    int geplaatst = 0;
    // The folder of the hidden work in progress; without it no file is placed.
    if (::mkdir(ExportMap(data).c_str(), 0700) != 0 && errno != EEXIST) return 0;
    (void)elkeInvoer(archief, [&](archive* a, archive_entry* e, const std::string& naam) {
        const auto doel = doelVan(naam, data);
        // Returning true passes over this entry and goes on: one file that cannot be placed does
        // not stop the rest, it is just not counted. Folders and links are passed over here too.
        if (!doel || archive_entry_filetype(e) != AE_IFREG) return true;
        // An early way out for a declared size. An archive may leave the size out, so the bytes
        // are counted while reading as well.
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > maxBestand) return true;
        std::error_code ec;
        fs::create_directories(doel->parent_path(), ec);
        if (ec) return true;
        // Written under a hidden name in the export folder and renamed into place when
        // whole: what a killed import leaves there is removed at the next start.
        std::string tijdelijk = (ExportMap(data) / ".bestand-XXXXXX").string();
        // Replaces the X's in `tijdelijk` itself, so the string afterwards holds the real name for
        // the rename or the unlink.
        const int fd = ::mkostemp(tijdelijk.data(), O_CLOEXEC);
        if (fd < 0) return true;
        int64_t geschreven = 0;
        bool geschrevenGoed = true;
        // Asks for one byte more than is accepted, because leesData stops silently at its maximum.
        // A file of exactly maxBestand passes; a larger one gives a count of maxBestand + 1 and is
        // refused below.
        const bool gelezen = leesData(a, maxBestand + 1, [&](std::string_view s) {
            geschreven += static_cast<int64_t>(s.size());
            // After a failed or short write the rest is still read but no longer written, as this
            // callback cannot stop the reading.
            if (geschrevenGoed && ::write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
                geschrevenGoed = false;
        });
        // The close stands first in the condition so that it runs whatever the other parts say.
        const bool goed = ::close(fd) == 0 && gelezen && geschrevenGoed && geschreven <= maxBestand;
        // The rename puts the whole file in place in one step, over one already there, and works
        // only within one file system. If it fails, the temporary file is removed.
        if (goed && ::rename(tijdelijk.c_str(), doel->c_str()) == 0) {
            ++geplaatst;
        } else {
            ::unlink(tijdelijk.c_str());
        }
        return true;
    });
    return geplaatst;
}

// Empties the installation and loads every table of the archive, with the users'
// sign-in data, in one transaction.
Uitkomst<std::map<std::string, int64_t>> laadTabellen(
    store::Store& st, const fs::path& archief, const GecontroleerdManifest& m,
    const std::optional<std::vector<store::Aanmeldgegevens>>& aanmelding, std::vector<Afwijking>& afwijkingen) {
    const auto tabellen = Tabellen();
    std::vector<std::string> namen;
    for (const Tabel& t : tabellen) namen.push_back(t.Naam);
    std::map<std::string, int64_t> geladen;
    const Leeg gedaan = store::LaadInstallatie(st, namen, aanmelding.has_value(), [&](store::Lader& db) -> Leeg {
        // The order of loading follows Tabellen() and not the manifest. A table that only the
        // manifest names is not loaded.
        for (const Tabel& t : tabellen) {
            const auto b = m.tabellen.find(t.Naam);
            if (b == m.tabellen.end()) continue;
            const auto uitJson = PROBEER(laadJsonl(db, archief, t.Naam));
            // JSON lines come first, as they keep the types of the values. CSV is used only when
            // that entry is absent: an error in the JSON lines ends the load and does not fall
            // back.
            const int64_t aantal =
                uitJson ? *uitJson : PROBEER(laadCsv(db, archief, t.Naam, ScheidingsTeken(m.scheiding)));
            if (aantal == 0) continue;
            geladen[t.Naam] = aantal;
            // A differing count does not stop the import but is reported. If the manifest says 10
            // and one CSV record has the wrong length, this adds the table with 10 and 9.
            if (aantal != b->second.regels) afwijkingen.push_back({t.Naam, b->second.regels, aantal});
        }
        // PROBEER returns from the lambda here, so the error reaches LaadInstallatie first and the
        // caller through `gedaan`.
        if (aanmelding) PROBEER(db.ZetAanmeldgegevens(*aanmelding));
        return {};
    });
    if (!gedaan) return fout(gedaan.error());
    return geladen;
}

}  // namespace

Uitkomst<GecontroleerdManifest> Controleer(const fs::path& archief) {
    std::optional<std::string> manifest;
    // The manifest may stand behind the data files, so sums are made before it is known which of
    // them are needed.
    std::map<std::string, std::string> sommen;  // first entry of each data file name
    PROBEER(elkeInvoer(archief, [&](archive* a, archive_entry*, const std::string& naam) {
        if (naam == "manifest.json" && !manifest) {
            std::string tekst;
            // A damaged manifest becomes an empty text and not a missing one, so it is later
            // refused as unreadable JSON.
            manifest = leesData(a, maxKleinBestand, [&](std::string_view s) { tekst.append(s); }) ? tekst : "";
        } else if ((naam.starts_with("data-csv/") || naam.starts_with("data-json/")) && !sommen.contains(naam)) {
            Sha256Som som;
            // A damaged entry gets an empty sum. That cannot match, because empty expected sums
            // are skipped below.
            sommen[naam] = leesData(a, maxInvoer, [&](std::string_view s) { som.Voeg(s); }) ? som.Hex() : "";
        }
        return true;
    }));
    if (!manifest) return fout(std::string(GeenManifestTekst), FoutSoort::ongeldig);
    GecontroleerdManifest m = PROBEER(leesManifest(*manifest));
    for (const auto& [tabel, b] : m.tabellen) {
        for (const auto& [naam, verwacht] : {std::pair{"data-csv/" + tabel + ".csv", b.csvSha},
                                             std::pair{"data-json/" + tabel + ".jsonl", b.jsonSha}}) {
            // The manifest may give a sum for one of the two forms alone; the form without a sum
            // is not looked for.
            if (verwacht.empty()) continue;
            const auto som = sommen.find(naam);
            if (som == sommen.end()) return fout(naam + std::string(OnvolledigTekst), FoutSoort::ongeldig);
            if (som->second != verwacht)
                return fout(naam + std::string(BeschadigdTekst) + " (controlegetal klopt niet)", FoutSoort::ongeldig);
        }
    }
    return m;
}

namespace {

// The imported users' passwords and second factors, the TOTP secrets sealed under
// this installation's key.
Uitkomst<std::vector<store::Aanmeldgegevens>> aanmeldgegevens(store::Store& st,
                                                              const std::map<int64_t, Aanmelding>& gebruikers) {
    std::vector<store::Aanmeldgegevens> gegevens;
    for (const auto& [id, a] : gebruikers) {
        store::Aanmeldgegevens g{.GebruikerID = id, .WachtwoordHash = a.wachtwoordHash, .TotpAan = a.totpAan};
        if (!a.totpGeheim.empty()) {
            g.TotpGeheim = st.Verzegel(a.totpGeheim);
            // Importeer calls this before it loads the tables, so a secret that cannot be sealed
            // stops the import while the installation is still unchanged.
            if (g.TotpGeheim.empty()) return fout("het tweestapsgeheim kan niet worden verzegeld");
        }
        gegevens.push_back(std::move(g));
    }
    return gegevens;
}

}  // namespace

Uitkomst<ImportResultaat> Importeer(store::Store& st, const fs::path& archief, std::string_view wachtwoord) {
    // Nothing is written until the archive has passed this check.
    const GecontroleerdManifest m = PROBEER(Controleer(archief));
    if (m.formaat >= 2) return fout(std::string(NieuwereVersieTekst), FoutSoort::ongeldig);

    // The secrets, and with them the users' passwords, are opened before anything
    // changes: an archive that holds them is never loaded without them, or nobody
    // could sign in afterwards.
    std::optional<Geheimen> geheimen;
    // Stays without a value when the archive has no secrets file or that file names no users;
    // LaadInstallatie is told which case it is.
    std::optional<std::vector<store::Aanmeldgegevens>> aanmelding;
    if (const auto tekst = PROBEER(leesKlein(archief, "config/geheimen.enc"))) {
        // Trimming serves only to see whether something was typed. The passphrase itself is used
        // as it stands, because blanks at its ends count in the key.
        if (trim(wachtwoord).empty()) return fout(std::string(WachtwoordzinNodigTekst), FoutSoort::ongeldig);
        geheimen = PROBEER(leesGeheimen(*tekst, wachtwoord));
        if (!geheimen->gebruikers.empty()) aanmelding = PROBEER(aanmeldgegevens(st, geheimen->gebruikers));
    }

    ImportResultaat r;
    r.metWachtwoorden = aanmelding.has_value();
    // The last step that can return an error. What follows works on an installation that already
    // holds the new tables, and reports its troubles in `r` or the log, or passes over them.
    r.regels = PROBEER(laadTabellen(st, archief, m, aanmelding, r.afwijkingen));

    // Three layers: the read succeeded, the entry exists, and then its text. Failing either of the
    // first two skips the settings.
    if (const auto tekst = leesKlein(archief, "config/instellingen.json"); tekst && *tekst) {
        try {
            const auto instellingen = nlohmann::json::parse(**tekst);
            // Secret keys are left out here as well: they are taken from the sealed file alone.
            for (const auto& [k, w] : instellingen.items()) {
                // Settings this version does not know (the database's own migration marks
                // among them) are passed over: the new installation keeps its own.
                if (!w.is_string() || IsGeheimeInstelling(k) || !store::IsGedeclareerd(k)) continue;
                if (st.ZetInstelling(k, w.get<std::string>())) ++r.instellingen;
            }
        } catch (const nlohmann::json::exception&) {
            // an unreadable settings file is passed over
        }
    }

    if (geheimen) {
        // Only the known secrets: a crafted file must not overwrite ordinary settings.
        const auto bekend = store::Store::GeheimeSleutels();
        for (const auto& [k, w] : geheimen->instellingen) {
            if (std::find(bekend.begin(), bekend.end(), k) == bekend.end()) continue;
            // A secret that cannot be stored does not stop the others. Its key goes to the log and
            // the result, its value to neither.
            if (auto z = st.ZetGeheim(k, w); !z) {
                log::Line("import: geheim " + k + " bewaren: " + z.error().tekst());
                r.geheimenNietBewaard.push_back(k);
            }
        }
    }

    // Comes after the transaction, so a load that fails leaves no files of the archive behind.
    r.bestanden = pakBestandenUit(archief, st.Data());
    // A failed rebuild does not change the result: the import still counts as done.
    store::LogBijFout(store::HerbouwZoekindexen(st), "zoekindexen herbouwen na het importeren");
    return r;
}

std::string FoutCode(const Fout& f) {
    // A class is known by the text that its failure starts with, or ends in where a
    // name of the archive stands before it; the words around it may be the wrappers'.
    static constexpr std::pair<std::string_view, std::string_view> begin[] = {
        {GeenExportTekst, "geen_export"},
        {GeenManifestTekst, "geen_manifest"},
        {ManifestTekst, "manifest"},
        {AnderProductTekst, "ander_product"},
        {NieuwereVersieTekst, "nieuwer"},
        {WachtwoordzinNodigTekst, "wachtwoordzin_nodig"},
        {OntsleutelenTekst, "wachtwoordzin_fout"},
        {ExportZonderWachtwoordzinTekst, "wachtwoordzin_leeg"},
        {store::NietLeegTekst, "niet_leeg"},
        {store::VerwijzingenTekst, "verwijzingen"},
        {store::GeenGebruikersTekst, "geen_gebruikers"},
        {store::GeenBeheerderTekst, "geen_beheerder"},
        {store::GeenAanmeldingTekst, "geen_aanmelding"},
    };
    const std::string tekst = f.tekst();
    // Compared with the start of the whole text, wrappers included, so a wrapper put in front of
    // one of these texts hides it. A manifest error gives "soevereiniteit.fout_manifest".
    for (const auto& [woorden, naam] : begin)
        if (tekst.starts_with(woorden)) return "soevereiniteit.fout_" + std::string(naam);
    if (f.kern().ends_with(OnvolledigTekst)) return "soevereiniteit.fout_onvolledig";
    // Searched for anywhere, not just at the end, because Controleer adds " (controlegetal klopt
    // niet)" behind this text.
    if (f.kern().contains(BeschadigdTekst)) return "soevereiniteit.fout_beschadigd";
    return std::string(store::CodeVoorFout(f));
}

}  // namespace orvanta::export_
