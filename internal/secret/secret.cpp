/*
 * Does two jobs that meet only in the key: it seals and opens texts, and it loads or creates the
 * key file. Versleutel joins nonce, tag and ciphertext into one text; Ontsleutel and
 * HeeftVerzegeldeVorm both take it apart through velden. Laad reads the file with leesBestand and
 * has controleer check the length, and turns to maakSleutel only when the file is missing. Errors
 * of the key file come back with a message, while a sealed text that cannot be opened simply gives
 * empty text.
 */
#include "secret/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "crypto/crypto.h"

namespace orvanta::secret {

namespace fs = std::filesystem;

namespace {

// The error number is a parameter because close() and unlink() can change errno before the message
// is built.
std::string systeemFout(std::string_view stap, const fs::path& pad, int err) {
    return std::string(stap) + " " + pad.string() + ": " + std::strerror(err);
}

// The three fields after the prefix, or std::nullopt when there are not exactly three.
std::optional<std::vector<std::string_view>> velden(std::string_view tekst) {
    if (!IsVerzegeld(tekst)) return std::nullopt;
    // The parts are views into `tekst` and stay valid only as long as its characters do.
    std::vector<std::string_view> delen;
    std::string_view rest = tekst.substr(Voorvoegsel.size());
    while (true) {
        const size_t punt = rest.find('.');
        // Empty parts are kept: "v1.a.b." gives "a", "b" and "", the shape of a sealed empty text,
        // while "v1.a.b" gives two parts and is refused.
        delen.push_back(rest.substr(0, punt));
        if (punt == std::string_view::npos) break;
        rest.remove_prefix(punt + 1);
    }
    if (delen.size() != 3) return std::nullopt;
    return delen;
}

// Reads the whole file; std::nullopt with errno set when it cannot be opened or read.
std::optional<std::string> leesBestand(const fs::path& pad, int& err) {
    const int fd = ::open(pad.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return std::nullopt;
    }
    std::string inhoud;
    char buf[256];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came; that is no failure of the file,
            // so it is tried again.
            if (errno == EINTR) continue;
            err = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        inhoud.append(buf, static_cast<size_t>(n));
        if (inhoud.size() > 4096) break;  // far beyond a key: damaged either way
    }
    ::close(fd);
    return inhoud;
}

Uitkomst<std::string> controleer(const fs::path& pad, std::string inhoud) {
    // The length must match exactly, so a key file with a newline added by an editor (33 bytes) is
    // refused.
    if (inhoud.size() != SleutelLengte) return fout("de sleutel in " + pad.string() + " is beschadigd");
    return inhoud;
}

// Writes a new key to a temporary file and links it to `pad`. link() fails
// when the name exists, so a key made at the same moment by another task wins
// and is read instead.
Uitkomst<std::string> maakSleutel(const fs::path& pad) {
    // A bare file name has an empty parent path, which could be neither created nor opened; "."
    // stands for the same folder.
    const fs::path map = pad.parent_path().empty() ? fs::path(".") : pad.parent_path();
    std::error_code ec;
    // Noted before the folder is created, so that only a folder made here gets its mode narrowed
    // and an existing one keeps its own.
    const bool nieuweMap = !fs::exists(map, ec);
    fs::create_directories(map, ec);
    if (ec) return fout("map " + map.string() + " aanmaken: " + ec.message());
    if (nieuweMap) fs::permissions(map, fs::perms::owner_all, ec);  // for the service user only

    const std::string sleutel = PROBEER(crypto::RandomBytes(SleutelLengte));

    // The temporary file must be in the folder of `pad`, because link() cannot cross file systems.
    // mkstemp fills in the X's in place, so the string then holds the real name.
    std::string sjabloon = (map / ".secret.key.XXXXXX").string();
    const int fd = ::mkstemp(sjabloon.data());  // mode 0600
    if (fd < 0) return fout(systeemFout("open", map / ".secret.key.*", errno));
    const fs::path tijdelijk = sjabloon;
    const auto opruimen = [&] { ::unlink(tijdelijk.c_str()); };

    size_t geschreven = 0;
    while (geschreven < sleutel.size()) {
        const ssize_t n = ::write(fd, sleutel.data() + geschreven, sleutel.size() - geschreven);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            opruimen();
            return fout(systeemFout("write", tijdelijk, err));
        }
        geschreven += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        opruimen();
        return fout(systeemFout("sync", tijdelijk, err));
    }
    if (::link(tijdelijk.c_str(), pad.c_str()) != 0) {
        const int err = errno;
        opruimen();
        // EEXIST means another task was first. The key made here is dropped and the one on disk
        // returned, so both tasks go on with the same key.
        if (err != EEXIST) return fout(systeemFout("link", pad, err));
        int leesFout = 0;
        auto bestaand = leesBestand(pad, leesFout);
        if (!bestaand) {
            return fout("de sleutel in " + pad.string() + " is niet te lezen: " + std::strerror(leesFout));
        }
        return controleer(pad, std::move(*bestaand));
    }
    // After link() the file has two names; removing the temporary one leaves the key under `pad`.
    opruimen();
    // Make the new name durable too; a failure here leaves a usable key.
    if (const int dirFd = ::open(map.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return sleutel;
}

}  // namespace

bool IsVerzegeld(std::string_view tekst) {
    return tekst.starts_with(Voorvoegsel);
}

// Looks at the shape only and needs no key, so a text that passes may still fail to open.
bool HeeftVerzegeldeVorm(std::string_view tekst) {
    const auto delen = velden(tekst);
    if (!delen) return false;
    const auto nonce = crypto::Base64Decode((*delen)[0], crypto::Base64Form::RawUrl);
    const auto tag = crypto::Base64Decode((*delen)[1], crypto::Base64Form::RawUrl);
    const auto data = crypto::Base64Decode((*delen)[2], crypto::Base64Form::RawUrl);
    // The ciphertext may have any length, even zero, since an empty text can be sealed too.
    return nonce && tag && data && nonce->size() == crypto::kGcmNonceSize && tag->size() == crypto::kGcmTagSize;
}

Uitkomst<std::string> Laad(const fs::path& pad, Aanmaken aanmaken) {
    int err = 0;
    auto inhoud = leesBestand(pad, err);
    if (inhoud) return controleer(pad, std::move(*inhoud));
    // Only a missing file may lead to a new key. With a permission or disk error a key may well
    // exist, and values may be sealed under it.
    if (err != ENOENT) {
        return fout("de sleutel in " + pad.string() + " is niet te lezen: " + std::strerror(err));
    }
    if (aanmaken == Aanmaken::nee) {
        return fout("de sleutel in " + pad.string() + " ontbreekt", FoutSoort::nietGevonden);
    }
    return maakSleutel(pad);
}

Uitkomst<std::string> Versleutel(std::string_view sleutel, std::string_view tekst) {
    const std::string nonce = PROBEER(crypto::RandomBytes(crypto::kGcmNonceSize));
    const crypto::Sealed verzegeld = PROBEER(crypto::AesGcmSeal(sleutel, nonce, tekst));
    // The fixed part is 3 characters of prefix, 16 for the nonce, 22 for the tag and two dots: 43.
    // The order of the fields must stay in step with the indexes in Ontsleutel and
    // HeeftVerzegeldeVorm.
    std::string uit(Voorvoegsel);
    uit += crypto::Base64Encode(nonce, crypto::Base64Form::RawUrl);
    uit += '.';
    uit += crypto::Base64Encode(verzegeld.tag, crypto::Base64Form::RawUrl);
    uit += '.';
    uit += crypto::Base64Encode(verzegeld.ciphertext, crypto::Base64Form::RawUrl);
    return uit;
}

// Empty text is also the right result for a sealed empty text, so a caller cannot tell the two
// apart from the result alone.
std::string Ontsleutel(std::string_view sleutel, std::string_view tekst) {
    if (!IsVerzegeld(tekst)) return std::string(tekst);
    const auto delen = velden(tekst);
    if (!delen) return {};
    const auto nonce = crypto::Base64Decode((*delen)[0], crypto::Base64Form::RawUrl);
    const auto tag = crypto::Base64Decode((*delen)[1], crypto::Base64Form::RawUrl);
    const auto data = crypto::Base64Decode((*delen)[2], crypto::Base64Form::RawUrl);
    if (!nonce || !tag || !data || nonce->size() != crypto::kGcmNonceSize) return {};
    auto open = crypto::AesGcmOpen(sleutel, *nonce, *data, *tag);
    if (!open) return {};
    return std::move(*open);
}

}  // namespace orvanta::secret
