/*
 * Turns folders and uploaded documents into chunks under a source row, and passes web addresses
 * and WebDAV folders on to their own readers. A read checks its input, finds or makes the row with
 * sourceID, and lets bewaar replace the old chunks in one go. Because the checks come before
 * sourceID, a refused folder or upload leaves no new row. IndexeerBron goes the other way: it
 * starts from a row's id, picks the reader by type and records a failure on that row.
 */
#include "knowledge/bronnen.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "knowledge/tekst.h"
#include "knowledge/web.h"
#include "knowledge/webdav.h"
#include "log/log.h"
#include "platform/system.h"
#include "store/kennisbronnen.h"
#include "text/text.h"

namespace orvanta::knowledge {
namespace {

namespace fs = std::filesystem;

// 2 MiB, or 2,097,152 bytes; a file of exactly this size is still read.
constexpr uintmax_t maxBronDocument = 2u << 20;
constexpr int maxMapDocumenten = 500;
// Tested between entries, not inside a document, so the last one may pass it: at 499 chunks, a
// document of 40 ends the read at 539.
constexpr int maxMapBrokken = 500;

// Blank input becomes no value, so the column holds NULL instead of an empty string.
std::optional<std::string> leegNull(std::string_view s) {
    std::string_view t = text::Trim(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The name goes in front before the text is split, so it is stored and searched along with it:
// a.txt holding "Eerst" gives the chunk "a.txt\n\nEerst".
void voegToe(std::vector<std::string>& brokken, std::string_view naam, std::string_view tekst) {
    for (auto& b : Brokken(std::string(naam) + "\n\n" + std::string(tekst))) brokken.push_back(std::move(b));
}

// Walks a folder depth-first, entries in lexical order. Linked folders are not
// entered, so a link cannot make the walk loop or leave the tree.
class MapLezer {
  public:
    Resultaat resultaat;
    std::vector<std::string> brokken;

    void loop(const fs::path& map) {
        std::error_code ec;
        std::vector<fs::path> inhoud;
        // The error_code forms keep a folder that cannot be listed from throwing; the listing just
        // ends there.
        for (fs::directory_iterator it(map, ec), eind; !ec && it != eind; it.increment(ec))
            inhoud.push_back(it->path());
        // The iterator promises no order. Sorting makes each read of an unchanged folder take the
        // same documents when a limit cuts it short.
        std::sort(inhoud.begin(), inhoud.end());
        for (const auto& pad : inhoud) {
            // Also tested after a subfolder returns, so a limit reached deep down stops every
            // level above it.
            if (vol()) return;
            // symlink_status looks at the link itself, where status would follow it. A link to a
            // folder can thus be told from a real folder and passed over, while a link to a file
            // is still read.
            auto soort = fs::symlink_status(pad, ec).type();
            if (ec) continue;
            if (soort == fs::file_type::directory) {
                loop(pad);
            } else if (soort != fs::file_type::symlink || !fs::is_directory(pad, ec)) {
                bestand(pad);
            }
        }
    }

  private:
    bool vol() const {
        return resultaat.documenten >= maxMapDocumenten || static_cast<int>(brokken.size()) >= maxMapBrokken;
    }

    void bestand(const fs::path& pad) {
        std::string naam = pad.filename().string();
        // A type the readers do not know is passed over silently; it is not listed as skipped.
        if (!Kan(naam)) return;
        std::error_code ec;
        // The size is asked before the read, so a huge file is never loaded into memory.
        uintmax_t grootte = fs::file_size(pad, ec);
        if (ec || grootte > maxBronDocument) return sla(naam, " (te groot)");
        auto bytes = platform::ReadFile(pad);
        if (!bytes) return sla(naam, " (onleesbaar)");
        auto tekst = Tekst(naam, *bytes);
        if (!tekst || tekst->empty()) return sla(naam, " (geen tekst)");
        // Counted only once text came out, so skipped files do not use up the document limit.
        ++resultaat.documenten;
        voegToe(brokken, naam, *tekst);
    }

    void sla(const std::string& naam, std::string_view reden) {
        resultaat.overgeslagen.push_back(naam + std::string(reden));
    }
};

// The chunk count is filled in only after the store succeeded. When it fails, bewaar has already
// marked the row, and its error goes back as it is.
Uitkomst<Resultaat> bewaarUitkomst(store::Store& opslag, int64_t id, const std::vector<std::string>& brokken,
                                   std::string_view type, Resultaat resultaat) {
    PROBEER(bewaar(opslag, id, brokken, type));
    resultaat.brokken = static_cast<int>(brokken.size());
    return resultaat;
}

// The password sealed as typed (blanks are part of it); none when it is empty.
Uitkomst<std::optional<std::string>> verzegeld(store::Store& opslag, std::string_view wachtwoord) {
    if (wachtwoord.empty()) return std::optional<std::string>();
    std::string geheim = opslag.Verzegel(wachtwoord);
    // An empty seal for a password that was given means sealing failed; going on would store the
    // source as if it had no password.
    if (geheim.empty()) return fout("het wachtwoord kon niet versleuteld worden");
    return std::optional<std::string>(std::move(geheim));
}

// "de map ... bestaat niet" unless `pad` is a folder the desk can see.
Leeg bestaandeMap(const std::string& pad) {
    std::error_code ec;
    if (pad.empty() || !fs::is_directory(pad, ec))
        return fout("de map " + pad + " bestaat niet", FoutSoort::nietGevonden);
    return {};
}

}  // namespace

std::string Resultaat::Samenvatting() const {
    std::string s = std::to_string(documenten) + " bestanden, " + std::to_string(brokken) + " brokken";
    if (!overgeslagen.empty()) s += " (" + std::to_string(overgeslagen.size()) + " overgeslagen)";
    return s;
}

Uitkomst<int64_t> sourceID(store::Store& opslag, std::string_view type, std::string_view locatie,
                           std::string_view gebruiker, std::string_view wachtwoord) {
    // Sealing comes before the lookup, so a failure here stops the call before any row is made,
    // and also when the row already exists.
    auto geheim = PROBEER(verzegeld(opslag, wachtwoord));
    return store::BronVoorLocatie(opslag, type, locatie, leegNull(gebruiker), geheim);
}

Uitkomst<int64_t> VoegBronToe(store::Store& opslag, std::string_view type, std::string_view locatie,
                              std::string_view gebruiker, std::string_view wachtwoord) {
    // The kinds the form offers; an upload becomes a source only through the upload itself.
    if (type != "map" && type != "url" && type != "webdav")
        return fout("kies als soort bron een map, een webadres of een WebDAV-map", FoutSoort::ongeldig);
    // Kept as the reader will look it up again, so a read finds this row.
    const std::string pad = type == "webdav" ? WebdavLocatie(locatie) : std::string(text::Trim(locatie));
    // Tested on the trimmed path, the same text that is stored. Only a folder is checked here; the
    // other kinds are not contacted when they are added.
    if (type == "map") PROBEER(bestaandeMap(pad));
    auto geheim = PROBEER(verzegeld(opslag, wachtwoord));
    return store::VoegKennisbronToe(opslag, type, pad, leegNull(gebruiker), geheim);
}

Uitkomst<std::vector<std::string>> BronTeksten(store::Store& opslag, int64_t id) {
    return store::BronBrokken(opslag, id);
}

Leeg bewaar(store::Store& opslag, int64_t id, const std::vector<std::string>& brokken, std::string_view type,
           std::optional<bool> intern) {
    auto gedaan = store::VervangBrokken(opslag, id, brokken, type, intern);
    if (gedaan) return {};
    // Wrapped once and then used twice, so the row and the caller carry the same text, starting
    // with "brokken opslaan: ".
    Fout f = wikkel(gedaan.error(), "brokken opslaan");
    meldFout(opslag, id, f);
    return fout(f);
}

void meldFout(store::Store& opslag, int64_t id, const Fout& f) {
    // The page names the failure in the reader's language; what went wrong is for the log.
    log::Line("[kennis] bron " + std::to_string(id) + " lezen: " + f.tekst());
    // The caller reports the original failure either way; a failed mark only reaches the log.
    store::LogBijFout(store::MarkeerBronFout(opslag, id, f.tekst()),
                      "bron " + std::to_string(id) + " als fout markeren");
}

Uitkomst<Resultaat> IndexeerMap(store::Store& opslag, const std::string& pad) {
    PROBEER(bestaandeMap(pad));
    int64_t id = PROBEER(sourceID(opslag, "map", pad, "", ""));
    MapLezer lezer;
    lezer.loop(pad);
    // Only resultaat is moved out of the reader; brokken is a separate member and still whole when
    // it is stored.
    return bewaarUitkomst(opslag, id, lezer.brokken, "map", std::move(lezer.resultaat));
}

Uitkomst<Resultaat> IndexeerUpload(store::Store& opslag, std::string_view naam, std::string_view bytes) {
    if (!Kan(naam)) return fout("dit bestandstype kan ik niet lezen", FoutSoort::ongeldig);
    auto tekst = Tekst(naam, bytes);
    if (!tekst || tekst->empty()) return fout("uit dit bestand kwam geen leesbare tekst", FoutSoort::ongeldig);
    // Rows are found by location alone, so the prefix keeps an upload apart from a folder of the
    // same name. Uploading the same name again finds the same row and replaces its chunks.
    int64_t id = PROBEER(sourceID(opslag, "upload", "upload: " + std::string(naam), "", ""));
    std::vector<std::string> brokken;
    voegToe(brokken, naam, *tekst);
    return bewaarUitkomst(opslag, id, brokken, "upload", Resultaat{.documenten = 1});
}

namespace {

// Reads the source by its type.
Uitkomst<Resultaat> leesBron(store::Store& opslag, const store::Kennisbron& rij, const Netwerk& net) {
    // The readers get the location, not the id, and find the row through it again. An "upload" row
    // matches no branch and ends in the error below, as its bytes are not at hand here.
    if (rij.Type == "map") return IndexeerMap(opslag, rij.Locatie);
    if (rij.Type == "url") return IndexeerURL(opslag, rij.Locatie, net);
    if (rij.Type == "webdav")
        return IndexeerWebdav(opslag, rij.Locatie, rij.Gebruiker, opslag.Ontzegel(rij.Geheim), net);
    return fout("dit type bron kan ik nog niet indexeren: " + rij.Type, FoutSoort::ongeldig);
}

}  // namespace

Uitkomst<Resultaat> IndexeerBron(store::Store& opslag, int64_t id, const Netwerk& net) {
    auto rij = store::HaalKennisbron(opslag, id);
    // Only a missing row becomes "bron niet gevonden"; other store errors keep their own text and
    // kind.
    if (!rij && rij.error().is(FoutSoort::geenRijen)) return fout("bron niet gevonden", FoutSoort::nietGevonden);
    if (!rij) return fout(rij.error());
    auto gelezen = leesBron(opslag, *rij, net);
    // Also a failure before the reader reached the row (a folder that is gone) shows on it.
    if (!gelezen) meldFout(opslag, id, gelezen.error());
    return gelezen;
}

}  // namespace orvanta::knowledge
