// The photo rules of the profile page: which uploads are photos, how a photo
// file is named, and storing or removing a user's photo without ever leaving
// the record pointing at a file that is gone.
//
// The handler reads the multipart form (at most kFotoMax + 1 bytes of the
// file), calls these and redirects with the matching code. Any thread; two
// uploads by the same user at once each leave a consistent record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/gebruiker.h"
#include "store/store.h"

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

}  // namespace orvanta::web
