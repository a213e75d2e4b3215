/*
 * Stores uploaded files and sends stored files back to the browser. An upload runs from a reader
 * through a copy loop with a size cap into a file that only the service user can read, and a copy
 * that fails leaves no file behind. On the way out, the file's name, not its content, decides
 * whether the browser may show it or must download it, and the headers are set before the body is
 * served. Path and name helpers work on text alone, without looking at the disk. No state is kept
 * between calls.
 */
#include "web/bestanden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "crypto/crypto.h"
#include "http/files.h"
#include "text/text.h"

namespace orvanta::web {
namespace {

// The types a browser may show; anything else is only ever downloaded.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kToonbaar = {{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain; charset=utf-8"},
}};

// Changes ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 letters,
// pass unchanged.
std::string klein(std::string_view s) {
    std::string uit(s);
    for (char& c : uit)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return uit;
}

// The lower-cased extension of the last element, from its last dot; empty when it has none.
std::string extensie(std::string_view name) {
    // Taking the last element first keeps a dot in a folder name from counting: "v1.2/lees" has no
    // extension, while "a.tar.GZ" gives ".gz".
    std::string_view deel = text::BaseName(name);
    size_t punt = deel.rfind('.');
    return punt == std::string_view::npos ? std::string() : klein(deel.substr(punt));
}

bool isTSpecial(unsigned char c) {
    // strchr also finds the closing zero of its list, so without the test on 0 a zero byte would
    // count as a special character.
    return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != 0;
}
bool isTokenTeken(unsigned char c) {
    return c > 0x20 && c < 0x7f && !isTSpecial(c);
}
bool isToken(std::string_view s) {
    // An empty string is no token, so an empty file name ends up in the quoted form.
    return !s.empty() && std::ranges::all_of(s, [](char c) { return isTokenTeken(static_cast<unsigned char>(c)); });
}

// The lexical form of a path: no empty or "." elements, ".." folded where it can be.
struct Schoon {
    bool absoluut = false;
    std::vector<std::string_view> delen;
};

// The parts are views into `pad`, which must outlive the result. "/a/./b/../c" gives a and c; a
// relative "../x" keeps its "..", as there is nothing to fold it into.
Schoon maakSchoon(std::string_view pad) {
    Schoon s;
    s.absoluut = pad.starts_with('/');
    while (!pad.empty()) {
        size_t slash = pad.find('/');
        std::string_view deel = pad.substr(0, slash);
        pad = slash == std::string_view::npos ? std::string_view() : pad.substr(slash + 1);
        if (deel.empty() || deel == ".") continue;
        if (deel == "..") {
            if (!s.delen.empty() && s.delen.back() != "..") {
                s.delen.pop_back();
            } else if (!s.absoluut) {
                s.delen.push_back(deel);
            }  // "/.." is "/"
            continue;
        }
        s.delen.push_back(deel);
    }
    return s;
}

// Makes `map` and its missing parents, each new one for the service user only.
Leeg maakMap(const std::string& map) {
    std::string pad;
    size_t begin = 0;
    // Walks the prefixes from the top down: "/srv/op" gives "", "/srv" and "/srv/op", and the
    // empty one is skipped. A prefix that exists already is accepted, also when another thread has
    // just made it.
    while (begin <= map.size()) {
        size_t slash = map.find('/', begin);
        if (slash == std::string::npos) slash = map.size();
        pad = map.substr(0, slash);
        begin = slash + 1;
        if (pad.empty()) continue;
        if (::mkdir(pad.c_str(), 0700) != 0 && errno != EEXIST)
            return fout("map " + pad + " maken: " + std::strerror(errno));
    }
    struct stat st {};
    // mkdir reports EEXIST for a plain file of that name too, so only this check establishes that
    // a folder stands there.
    if (::stat(map.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fout("map " + map + " maken: geen map");
    return {};
}

}  // namespace

// The sandbox policy keeps a shown file from running scripts or acting as a page of this site, and
// nosniff holds the browser to the declared type.
void sandboxKop(http::ResponseWriter& w) {
    w.Header().Set("Content-Security-Policy",
                   "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; sandbox");
    w.Header().Set("X-Content-Type-Options", "nosniff");
}

// Picks the plainest form that can carry the name: rapport.pdf goes as it is, "mijn rapport.pdf"
// in quotes, and "é.txt" as filename*=utf-8''%C3%A9.txt. A `kind` that is no token comes back
// without a name.
std::string dispositie(std::string_view kind, std::string_view name) {
    if (!isToken(kind)) return std::string(kind);
    std::string_view deel = text::BaseName(name);
    // A drive part ("C:rapport.pdf") is no part of the file's own name.
    if (deel.size() >= 2 && deel[1] == ':' && ((deel[0] | 0x20) >= 'a' && (deel[0] | 0x20) <= 'z'))
        deel.remove_prefix(2);
    std::string naam;
    for (char c : deel) {
        auto u = static_cast<unsigned char>(c);
        // Drops control characters, line breaks among them, so that the name cannot end the header
        // line early.
        if (u >= 32 && u != 127) naam += c;
    }
    std::string uit(kind);
    bool buitenAscii = std::ranges::any_of(naam, [](char c) { return static_cast<unsigned char>(c) >= 0x7f; });
    if (buitenAscii) {
        // RFC 2231: every byte that is no attribute character is percent-encoded.
        static constexpr char kHex[] = "0123456789ABCDEF";
        uit += "; filename*=utf-8''";
        for (char c : naam) {
            auto u = static_cast<unsigned char>(c);
            if (u <= ' ' || u >= 0x7f || u == '*' || u == '\'' || u == '%' || isTSpecial(u)) {
                uit += '%';
                uit += kHex[u >> 4];
                uit += kHex[u & 15];
            } else {
                uit += c;
            }
        }
    } else if (isToken(naam)) {
        uit += "; filename=" + naam;
    } else {
        uit += "; filename=\"";
        for (char c : naam) {
            if (c == '"' || c == '\\') uit += '\\';
            uit += c;
        }
        uit += '"';
    }
    return uit;
}

void serveerBestand(http::ResponseWriter& w, const http::Request& r, const std::string& path, std::string_view name,
                    bool inline_) {
    // Looked at first so that a missing file's 404 carries none of the download's headers.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        http::NotFound(w);
        return;
    }
    sandboxKop(w);
    std::string ext = extensie(name);
    std::string_view type = "application/octet-stream";
    std::string_view kind = "attachment";
    // An extension outside the table keeps the download defaults even when showing was asked for.
    if (inline_) {
        for (const auto& [e, t] : kToonbaar) {
            if (e == ext) {
                type = t;
                kind = "inline";
            }
        }
    }
    w.Header().Set("Content-Disposition", dispositie(kind, name));
    w.Header().Set("Cache-Control", "private, no-store");
    http::ServeFile(w, r, path, type);
}

// True only for a path strictly below the folder. Whole elements are compared, so "/data/a" lies
// in "/data", but "/database/a" and "/data" itself do not.
bool binnenMap(std::string_view path, std::string_view folder) {
    Schoon p = maakSchoon(path), m = maakSchoon(folder);
    if (p.absoluut != m.absoluut) return false;
    if (p.delen.size() <= m.delen.size()) return false;
    if (!std::equal(m.delen.begin(), m.delen.end(), p.delen.begin())) return false;
    // Matters for a folder such as ".", which has no elements: "../x" would otherwise match it.
    return !p.delen[m.delen.size()].starts_with("..");
}

std::string veiligeExtensie(std::string_view name) {
    std::string ext = extensie(name);
    // The 12 characters include the dot. An extension that is too long or holds other characters
    // is dropped whole, not shortened.
    if (ext.size() > 12) return {};
    for (size_t i = 1; i < ext.size(); ++i) {
        char c = ext[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
    }
    return ext;
}

bool isTeGroot(const Fout& f) {
    // Goes down to the innermost cause, so the size error is still recognised after callers have
    // wrapped it.
    const Fout* kern = &f;
    while (kern->oorzaak()) kern = kern->oorzaak();
    return kern->is(FoutSoort::ongeldig) && kern->kern() == kTeGroot;
}

namespace {

// Copies `bron` into the open file `fd` (closed here) at `pad`, at most `cap` bytes; on any
// error, more bytes included, the file is removed.
Uitkomst<Opgeslagen> kopieer(const Bron& bron, int fd, std::string pad, uint64_t cap) {
    std::optional<Fout> fouten;
    uint64_t geschreven = 0;
    std::vector<char> buf(64 * 1024);
    while (!fouten && geschreven <= cap) {
        // Asks for at most one byte beyond the cap, which is enough to tell full from too large.
        // With a cap of 100, a file of 100 bytes ends on an empty read, while byte 101 ends the
        // loop and makes it an error.
        size_t wil = size_t(std::min<uint64_t>(buf.size(), cap + 1 - geschreven));
        auto n = bron(buf.data(), wil);
        if (!n) {
            fouten = Fout("upload lezen mislukt");
            break;
        }
        if (*n == 0) break;
        // write may take only part of the buffer, so the rest is offered again until all of it is
        // written.
        for (size_t gedaan = 0; gedaan < *n;) {
            ssize_t k = ::write(fd, buf.data() + gedaan, *n - gedaan);
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) {
                fouten = Fout("bestand " + pad + " schrijven: " + std::strerror(errno));
                break;
            }
            gedaan += size_t(k);
        }
        geschreven += *n;
    }
    // The copy's error wins over the close's.
    if (::close(fd) != 0 && !fouten) fouten = Fout("bestand " + pad + " sluiten: " + std::strerror(errno));
    if (!fouten && geschreven > cap) fouten = Fout(std::string(kTeGroot), FoutSoort::ongeldig);
    if (fouten) {
        ::unlink(pad.c_str());
        return fout(std::move(*fouten));
    }
    return Opgeslagen{std::move(pad), geschreven};
}

// Zero bytes can mean the end or a failure; Failed tells them apart, and nullopt passes the
// failure on. The reader is held by reference and must outlive the result.
Bron leesVan(http::BodyReader& bron) {
    return [&bron](char* buf, size_t n) -> std::optional<size_t> {
        size_t k = bron.Read(buf, n);
        if (k == 0 && bron.Failed()) return std::nullopt;
        return k;
    };
}

}  // namespace

Uitkomst<Opgeslagen> bewaarUpload(const Bron& bron, const std::string& folder, std::string_view name, uint64_t cap) {
    PROBEER(maakMap(folder));
    std::string ext = veiligeExtensie(name);
    // A name already taken is never overwritten: another ticket's file may stand there.
    std::string pad;
    int fd = -1;
    // A new random name is drawn only when the last one was taken; any other error ends the
    // attempt at once. O_EXCL makes the check and the creation one step.
    for (int poging = 0; poging < 4 && fd < 0; ++poging) {
        auto willekeurig = crypto::RandomBytes(8);
        if (!willekeurig) return fout(wikkel(willekeurig.error(), "bestandsnaam kiezen"));
        pad = folder + (folder.ends_with('/') ? "" : "/") + crypto::HexEncode(*willekeurig) + ext;
        fd = ::open(pad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return fout("bestand " + pad + " maken: " + std::strerror(errno));
    }
    if (fd < 0) return fout("bestand " + pad + " maken: " + std::strerror(EEXIST));
    return kopieer(bron, fd, std::move(pad), cap);
}

// Here the caller chooses the name, which goes into the path as given, and an existing file is
// replaced. It is emptied on opening, so a failed copy does not bring the old content back.
Uitkomst<Opgeslagen> bewaarUploadAls(http::BodyReader bron, const std::string& folder, std::string_view naam,
                                     uint64_t cap) {
    PROBEER(maakMap(folder));
    const std::string pad = folder + (folder.ends_with('/') ? "" : "/") + std::string(naam);
    int fd = ::open(pad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fout("bestand " + pad + " maken: " + std::strerror(errno));
    // An existing file keeps its mode through open(): make sure it is the owner's alone.
    if (::fchmod(fd, 0600) != 0) {
        // Saved first, because close and unlink may overwrite errno.
        const int fout_ = errno;
        ::close(fd);
        ::unlink(pad.c_str());
        return fout("bestand " + pad + " afschermen: " + std::strerror(fout_));
    }
    return kopieer(leesVan(bron), fd, pad, cap);
}

Uitkomst<Opgeslagen> bewaarUpload(http::BodyReader bron, const std::string& folder, std::string_view name,
                                  uint64_t cap) {
    return bewaarUpload(leesVan(bron), folder, name, cap);
}

std::vector<const http::FormFile*> gekozenBestanden(const http::Form& form, std::string_view veld) {
    std::vector<const http::FormFile*> gekozen;
    for (const auto& f : form.files) {
        // A file field left empty still arrives as a part without name or content; that one is
        // skipped, but a named empty file counts. The pointers refer into `form`, which must
        // outlive them.
        if (f.field == veld && !(f.fileName.empty() && f.size == 0)) gekozen.push_back(&f);
    }
    return gekozen;
}

std::string uploadNaam(std::string_view bestandsnaam) {
    bestandsnaam = text::BaseName(bestandsnaam);
    if (bestandsnaam.empty() || bestandsnaam == ".") return "foto";
    return std::string(bestandsnaam);
}

}  // namespace orvanta::web
