// The rules of the profile page that need no request: changing the own
// details (a new address needs proof), and the photo rules: which uploads are photos, how a photo
// file is named, and storing or removing a user's photo without ever leaving
// the record pointing at a file that is gone.
//
// The handler reads the multipart form (at most kFotoMax + 1 bytes of the
// file), calls these and redirects with the matching code. Any thread; two
// uploads by the same user at once each leave a consistent record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/gebruiker.h"
#include "store/store.h"
#include "web/account/aanmelden.h"

namespace orvanta::web {

inline constexpr std::size_t kFotoMax = 2u << 20;  // 2 MiB
inline constexpr std::string_view kAvatarMap = "avatars";

// The media type of a photo judged by its first bytes only: "image/jpeg",
// "image/png" or "image/webp"; empty for anything else (GIF, SVG, text...).
std::string fotoType(std::string_view bytes);

// The stored name relative to the data folder: "avatars/<id>-<unix seconds><ext>.bin",
// where <ext> is the uploaded name's extension (from its last point, when that
// comes after the last "/" or "\"; none for a base part that is empty or ".").
// An extension with anything but ASCII letters and digits after the point, or
// longer than 12 bytes, is left out, so a name can never steer the path.
std::string fotoPad(std::int64_t userID, std::int64_t tijdstip, std::string_view uploadNaam);

enum class FotoUitslag {
    opgeslagen,      // "melding=foto"
    nietOpgeslagen,  // empty, too large, or writing failed: "fout=3"
    geenAfbeelding,  // not one of the three types: "fout=4"
};

// Stores `bytes` as the new photo of `g`: the new file is written (through a
// temporary name, mode 0644) and the record updated first; only then is the
// old file removed. When the record cannot be updated the new file is removed
// and the old photo stays as it was.
FotoUitslag bewaarFoto(store::Store& db, const std::string& dataMap, const store::Gebruiker& g, std::string_view bytes,
                       std::string_view uploadNaam, std::int64_t tijdstip);

// Clears the photo of `g` in the record, then removes its file (only a file
// inside the photo folder; a failure to remove is passed over).
void verwijderFoto(store::Store& db, const std::string& dataMap, const store::Gebruiker& g);

// Whether `nieuw` names another address than `huidig` (surrounding white space
// and case ignored).
bool adresAnders(std::string_view huidig, std::string_view nieuw);

// The details form of the profile page.
struct ProfielInvoer {
    std::string naam;
    std::string email;
    std::optional<std::string> voornaam;  // absent: the first name stays
    std::string huidig;                   // the current password, when the address changes
    std::string code;                     // the mailed code, for an account without a password
};

enum class ProfielUitslag {
    opgeslagen,     // "melding=opgeslagen"
    codeVerstuurd,  // a code went to the old address; nothing saved: "melding=adrescode"
    bewijsFout,     // wrong password or code, or locked; nothing saved: "fout=bewijs"
    mislukt,        // the store refused (an empty name, a taken address): "fout=1"
};

// Saves name, address and first name of `g` in one transaction. A changed
// address needs proof that a stolen session lacks: the current password, or
// for an account without one a code of purpose "email" sent to the old
// address. Without a code typed, one is made (at most one a minute) and handed
// to `stuurCode` for the old address, and nothing is saved. A wrong password
// or code counts as a failed sign-in of the address in `blokkade`.
ProfielUitslag bewaarProfiel(store::Store& db, const store::Gebruiker& g, const ProfielInvoer& in,
                             AccountBlokkade& blokkade, const std::function<void(const std::string& code)>& stuurCode);

}  // namespace orvanta::web
