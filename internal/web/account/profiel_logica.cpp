/*
 * Carries out the changes a user makes to his own profile. A photo passes the checks on size and
 * first bytes, goes to disk under a name built from user id and time, and only then enters the
 * record; the old file goes last. Changed details go to the store at once unless the address
 * changes, in which case a password or mailed code has to be accepted first. Outcomes come back as
 * enum values, which keep a refused proof apart from a failure of the store.
 */
#include "web/account/profiel_logica.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "store/accountbeheer.h"
#include "store/gebruikers.h"
#include "text/text.h"
#include "web/account/aanmeld_logica.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;

// `substr` stops at the end of the data, so input shorter than the pattern compares unequal and
// needs no length check.
bool begintMet(std::string_view bytes, std::string_view patroon) {
    return bytes.substr(0, patroon.size()) == patroon;
}

// A photo path from the record that lies inside the photo folder.
bool inFotoMap(std::string_view pad) {
    if (!pad.starts_with(std::string(kAvatarMap) + "/")) return false;
    // The rest must be one plain file name. For "avatars/../x.db" it is "../x.db", whose slash
    // makes the path refused.
    const std::string_view naam = pad.substr(kAvatarMap.size() + 1);
    return !naam.empty() && naam.find('/') == std::string_view::npos && naam.find('\\') == std::string_view::npos &&
           naam != "." && naam != "..";
}

// Writes the bytes under a temporary name and renames it into place.
bool schrijf(const fs::path& doel, std::string_view bytes) {
    // The temporary file lies in the same folder as the target, so the rename stays within one
    // file system and replaces the target in one step.
    const fs::path tijdelijk = doel.string() + ".tmp";
    const int fd = ::open(tijdelijk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t klaar = 0;
    // `write` may take fewer bytes than asked; the loop goes on from `klaar`. An error ends it
    // early, which the length check below notices.
    while (klaar < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + klaar, bytes.size() - klaar);
        if (n <= 0) break;
        klaar += static_cast<std::size_t>(n);
    }
    // The sync comes before the rename, so the data is on disk before the final name refers to it.
    const bool goed = klaar == bytes.size() && ::fsync(fd) == 0;
    // `close` stands first in the condition so that the descriptor is closed on the failure path
    // too.
    if (::close(fd) != 0 || !goed) {
        ::unlink(tijdelijk.c_str());
        return false;
    }
    ::chmod(tijdelijk.c_str(), 0644);  // the umask may have narrowed it
    if (::rename(tijdelijk.c_str(), doel.c_str()) != 0) {
        ::unlink(tijdelijk.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string fotoType(std::string_view bytes) {
    if (begintMet(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
    if (begintMet(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
    // Bytes 4 to 7 hold the RIFF size and differ per file, so they are skipped; "WEBPVP" fills
    // bytes 8 to 13, hence the minimum of 14.
    if (bytes.size() >= 14 && begintMet(bytes, "RIFF") && bytes.substr(8, 6) == "WEBPVP") return "image/webp";
    return {};
}

std::string fotoPad(std::int64_t userID, std::int64_t tijdstip, std::string_view uploadNaam) {
    const std::string_view basis = text::BaseName(uploadNaam);
    std::string_view ext;
    if (const auto punt = basis.rfind('.'); punt != std::string_view::npos && basis != ".") ext = basis.substr(punt);
    // `ext` includes its point: "a." gives length 1 and is dropped, and the limit of 12 leaves
    // room for eleven characters.
    const bool veilig = ext.size() > 1 && ext.size() <= 12 &&
                        ext.substr(1).find_first_not_of(
                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string_view::npos;
    return std::string(kAvatarMap) + "/" + std::to_string(userID) + "-" + std::to_string(tijdstip) +
           (veilig ? std::string(ext) : std::string()) + ".bin";
}

FotoUitslag bewaarFoto(store::Store& db, const std::string& dataMap, const store::Gebruiker& g, std::string_view bytes,
                       std::string_view uploadNaam, std::int64_t tijdstip) {
    if (bytes.empty() || bytes.size() > kFotoMax) return FotoUitslag::nietOpgeslagen;
    const std::string mime = fotoType(bytes);
    if (mime.empty()) return FotoUitslag::geenAfbeelding;

    std::error_code ec;
    const fs::path map = fs::path(dataMap) / kAvatarMap;
    // A plain file in the folder's place also ends up here; creating the folder then fails and the
    // upload is refused.
    if (!fs::is_directory(map, ec)) {
        fs::create_directories(map, ec);
        if (ec) return FotoUitslag::nietOpgeslagen;
        fs::permissions(map, fs::perms(0755), ec);
    }
    const std::string nieuw = fotoPad(g.ID, tijdstip, uploadNaam);
    const fs::path nieuwPad = fs::path(dataMap) / nieuw;
    // The same name as the current photo (two uploads within one second):
    // overwriting is the only way, and the old file is not removed afterwards.
    const bool zelfdeNaam = nieuw == g.Foto;
    if (!schrijf(nieuwPad, bytes)) return FotoUitslag::nietOpgeslagen;
    if (!store::ZetFoto(db, g.ID, nieuw, mime)) {
        // With an equal name the record still refers to this very file, so it has to stay.
        if (!zelfdeNaam) fs::remove(nieuwPad, ec);
        return FotoUitslag::nietOpgeslagen;
    }
    // A failed removal leaves a stray file but does not change the outcome, since the record
    // already names the new photo.
    if (!zelfdeNaam && inFotoMap(g.Foto)) fs::remove(fs::path(dataMap) / g.Foto, ec);
    return FotoUitslag::opgeslagen;
}

bool adresAnders(std::string_view huidig, std::string_view nieuw) {
    return blokkadeSleutel(huidig) != blokkadeSleutel(nieuw);
}

ProfielUitslag bewaarProfiel(store::Store& db, const store::Gebruiker& g, const ProfielInvoer& in,
                             AccountBlokkade& blokkade, const std::function<void(const std::string& code)>& stuurCode) {
    constexpr int kCodeMinuten = 15;
    constexpr std::chrono::seconds kCodeInterval{60};
    if (adresAnders(g.Email, in.email)) {
        // Asked before either proof, so a locked address can neither go on guessing nor have
        // another code sent.
        if (blokkade.geblokkeerd(g.Email)) return ProfielUitslag::bewijsFout;
        bool bewezen;
        auto heeftWachtwoord = store::HeeftWachtwoord(db, g.ID);
        if (!heeftWachtwoord) return ProfielUitslag::mislukt;
        if (*heeftWachtwoord) {
            auto bewijs = store::ControleerWachtwoord(db, g.Email, in.huidig);
            // The password is looked up by address, so the id confirms that it belongs to this
            // same account.
            bewezen = bewijs && bewijs->ID == g.ID;
        } else if (in.code.empty()) {
            // Within 60 seconds of the last code no new one is made, yet the answer is the same,
            // and the user can type the code he already has.
            if (!codeRecent(db, g.ID, "email", kCodeInterval, db.NuMoment())) {
                auto code = store::MaakCode(db, g.ID, "email", kCodeMinuten);
                if (!code) return ProfielUitslag::mislukt;
                stuurCode(*code);
            }
            return ProfielUitslag::codeVerstuurd;
        } else {
            bewezen = store::ControleerCode(db, g.ID, "email", in.code).has_value();
        }
        if (!bewezen) {
            (void)blokkade.fout(g.Email);  // a lock that follows shows as the same refusal
            return ProfielUitslag::bewijsFout;
        }
        blokkade.gelukt(g.Email);
    }
    return store::BewaarProfiel(db, g.ID, in.naam, in.email, in.voornaam) ? ProfielUitslag::opgeslagen
                                                                          : ProfielUitslag::mislukt;
}

void verwijderFoto(store::Store& db, const std::string& dataMap, const store::Gebruiker& g) {
    // While the record still names the photo its file must stay, so a failed update ends here.
    if (!store::VerwijderFoto(db, g.ID)) return;
    if (inFotoMap(g.Foto)) {
        std::error_code ec;
        fs::remove(fs::path(dataMap) / g.Foto, ec);
    }
}

}  // namespace orvanta::web
