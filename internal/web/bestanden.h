// Stored files: uploads written to disk under random names with a size cap,
// and stored files sent back with headers that keep them from running as a page.
//
// Every caller that serves or removes a stored path checks it with `binnenMap`
// against the folder it belongs in first; `serveerBestand` itself does not.
// No shared state: every function may be called from any handler thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::web {

// Sets "Content-Security-Policy" (nothing runs, only own images and inline styles, sandboxed)
// and "X-Content-Type-Options: nosniff", replacing earlier values.
void sandboxKop(http::ResponseWriter& w);

// The "Content-Disposition" value `kind` ("inline" or "attachment") with the file name taken
// from the last element of `name` (after the last "/" or "\", without a drive part), control
// characters removed: a token where possible, else a quoted string, and the UTF-8 extended
// form for names outside ASCII. The bare kind when no value can be formed.
std::string dispositie(std::string_view kind, std::string_view name);

// Sends the file at `path` under the download name `name`. Shown in the browser only when
// `inline` is asked and the name's extension is one of the viewable types (images, PDF, plain
// text); everything else is a download as "application/octet-stream". Ranges and
// If-Modified-Since are honoured; a missing file or a folder is 404 "404 page not found".
void serveerBestand(http::ResponseWriter& w, const http::Request& r, const std::string& path, std::string_view name,
                    bool inline_);

// True when `path` lies strictly inside `folder`, both cleaned lexically: not the folder
// itself, not outside it, and the first element below the folder does not begin with "..".
// An absolute path against a relative folder (or the reverse) is false.
bool binnenMap(std::string_view path, std::string_view folder);

// The extension that a stored upload keeps: the lower-cased extension of the name's last
// element when it is at most 12 bytes with the dot and holds only a-z and 0-9 after it
// (a lone "." is kept); else empty.
std::string veiligeExtensie(std::string_view name);

// Reads up to `n` bytes into `buf`: the count (0 at the end), or nothing on a read error.
using Bron = std::function<std::optional<size_t>(char* buf, size_t n)>;

struct Opgeslagen {
    std::string pad;     // folder joined with the stored name
    uint64_t bytes = 0;  // written
};

// The error text of an upload over its cap; test with `isTeGroot`.
inline constexpr std::string_view kTeGroot = "het bestand is te groot";
bool isTeGroot(const Fout& f);

// Stores `bron` in `folder` (made with missing parents, mode 0700) as 16 random hex digits
// plus `veiligeExtensie(name)`, mode 0600, reading at most `cap` + 1 bytes. More than `cap`
// bytes gives the error `kTeGroot` (kind ongeldig). On any error no file is left behind.
[[nodiscard]] Uitkomst<Opgeslagen> bewaarUpload(const Bron& bron, const std::string& folder, std::string_view name,
                                                uint64_t cap);
// The same for an uploaded form file or a request body.
[[nodiscard]] Uitkomst<Opgeslagen> bewaarUpload(http::BodyReader bron, const std::string& folder, std::string_view name,
                                                uint64_t cap);

// Stores an uploaded form file or a request body in `folder` (made as for `bewaarUpload`)
// under the caller's `naam` (created or truncated, mode 0600), with the same cap and clean-up.
[[nodiscard]] Uitkomst<Opgeslagen> bewaarUploadAls(http::BodyReader bron, const std::string& folder,
                                                   std::string_view naam, uint64_t cap);

// The files the user chose in the form's file field `veld`, in posting order. A file field
// left empty arrives as a part with an empty file name and no bytes: that is no file.
std::vector<const http::FormFile*> gekozenBestanden(const http::Form& form, std::string_view veld);

// The stored name of an uploaded file: its own name without folders, "foto" when that is
// empty or ".".
std::string uploadNaam(std::string_view bestandsnaam);

}  // namespace orvanta::web
