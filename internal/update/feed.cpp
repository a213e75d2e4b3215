/*
 * Finds out whether a newer version is offered and fetches its package. Controleer downloads a
 * page, manifestStuk cuts the JSON out of it, and Echt checks the signature first and then the
 * product, channel, download address and hash before a Manifest comes out; Nieuwer then compares
 * versions. Download takes such a manifest, writes the package to a temporary file while hashing
 * it, and gives it its final name once the hash matches. The Bron passed along supplies the host
 * and the public key that these checks measure against.
 */
#include "update/feed.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "crypto/crypto.h"
#include "text/text.h"
#include "update/json.h"
#include "update/ophalen.h"

#ifndef ORVANTA_UPDATE_HOST
#define ORVANTA_UPDATE_HOST ""
#endif
#ifndef ORVANTA_UPDATE_SLEUTEL
#define ORVANTA_UPDATE_SLEUTEL ""
#endif

namespace orvanta::update {
namespace fs = std::filesystem;

namespace {

#if defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#else
constexpr std::string_view kArch = "amd64";
#endif

// "%q": the text in double quotes, with quote, backslash and control characters escaped.
std::string q(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string uit = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            uit += '\\';
            uit += char(c);
        } else if (c == '\n') {
            uit += "\\n";
        } else if (c == '\t') {
            uit += "\\t";
        } else if (c == '\r') {
            uit += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            // Two hex digits, so byte 0x1B becomes \x1b.
            uit += "\\x";
            uit += kHex[c >> 4];
            uit += kHex[c & 0xF];
        } else {
            uit += char(c);
        }
    }
    return uit + "\"";
}

bool isKleineHex64(std::string_view s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

using Sleutel = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The P-256 public key of the 64 raw bytes X || Y; null when it is no point of the curve.
Sleutel publiekeSleutel(std::string_view xy) {
    // A unique_ptr with a function pointer as deleter has no default constructor, so the empty
    // result is built once here for the failure paths.
    Sleutel geen(nullptr, EVP_PKEY_free);
    // The byte 04 marks an uncompressed point, which makes 65 bytes in all. The builder keeps a
    // reference to this buffer, so it must live until OSSL_PARAM_BLD_to_param has run.
    std::string punt = "\x04" + std::string(xy);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, punt.data(), punt.size()))
        return geen;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* ruw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &ruw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return geen;
    Sleutel sleutel(ruw, EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new(sleutel.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
    // Checks the key itself, so that coordinates that do not form a valid public key are refused
    // before any signature is tried.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return geen;
    return sleutel;
}

// Verifies an ECDSA signature in DER form. No hash is set on the context, so OpenSSL takes
// `digest` as already hashed; passing the message itself would not verify.
bool verifieer(std::string_view xy, std::string_view digest, std::string_view handtekening) {
    Sleutel sleutel = publiekeSleutel(xy);
    if (!sleutel) return false;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(sleutel.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return false;
    // The result is 1 for a match, 0 for a mismatch and negative for an error, so comparing with 1
    // refuses both of the others.
    return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(handtekening.data()), handtekening.size(),
                           reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

// Works on its own copy, because the caller still needs the object with its signatures. A
// signature cannot cover itself, so both members are left out of what is hashed.
Waarde zonderHandtekening(Waarde w) {
    w.leden.erase("sig");
    w.leden.erase("sig2");
    return w;
}

// Checks "sig2" over the SHA-256 of the canonical form of the object without its signature
// members. Each way to fail gives a nietEcht error, including a missing signature and an unusable
// key, so none of them passes for a mere reading error. The key is 128 hex digits, or 64 bytes.
Leeg controleerHandtekening(const Waarde& object, std::string_view sleutelTekst) {
    std::string_view sig;
    if (auto it = object.leden.find("sig2"); it != object.leden.end() && it->second.soort == Waarde::Soort::tekst)
        sig = it->second.tekst;
    if (text::Trim(sig).empty()) return fout(nietEcht("het manifest is niet ondertekend"));
    while (!sig.empty() && sig.back() == '=') sig.remove_suffix(1);
    auto handtekening = crypto::Base64Decode(sig, crypto::Base64Form::RawUrl);
    if (!handtekening) return fout(nietEcht("de handtekening is onleesbaar"));
    auto sleutel = crypto::HexDecode(text::Trim(sleutelTekst));
    if (!sleutel || sleutel->size() != 64) return fout(nietEcht("deze build heeft geen geldige updatesleutel"));
    const std::string digest = crypto::Sha256(Canoniek(zonderHandtekening(object)));
    if (!verifieer(*sleutel, digest, *handtekening)) return fout(nietEcht("de handtekening klopt niet"));
    return {};
}

// A member of the record: absent and null leave it empty; anything but a string is refused.
Leeg leesVeld(const Waarde& object, const char* sleutel, std::string& veld) {
    auto it = object.leden.find(sleutel);
    if (it == object.leden.end() || it->second.soort == Waarde::Soort::niets) return {};
    if (it->second.soort != Waarde::Soort::tekst) return fout(std::string("\"") + sleutel + "\" is geen tekst");
    veld = it->second.tekst;
    return {};
}

// `eerste` is the value already parsed from the start of `tekst`. Text after it is refused, except
// the four blanks that JSON allows; isspace also accepts vertical tab and form feed, so these are
// excluded by hand. Missing members stay empty here: Echt refuses an empty product, channel,
// download or hash, and Controleer an empty version.
Uitkomst<Manifest> leesManifest(std::string_view tekst, const Gelezen& eerste) {
    for (std::size_t i = eerste.einde; i < tekst.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(tekst[i])) || tekst[i] == '\v' || tekst[i] == '\f')
            return fout("tekst na het JSON-object op positie " + std::to_string(i));
    const Waarde& o = eerste.waarde;
    Manifest m;
    PROBEER(leesVeld(o, "product", m.Product));
    PROBEER(leesVeld(o, "channel", m.Channel));
    PROBEER(leesVeld(o, "version", m.Version));
    PROBEER(leesVeld(o, "released", m.Released));
    PROBEER(leesVeld(o, "download", m.Download));
    PROBEER(leesVeld(o, "sha256", m.SHA256));
    PROBEER(leesVeld(o, "sig", m.Sig));
    return m;
}

// Numbers of the dotted parts as digit strings without leading zeros ("" for 0).
std::vector<std::string> delen(std::string_view versie) {
    std::vector<std::string> uit;
    versie = text::Trim(versie);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t punt = versie.find('.', begin);
        std::string_view deel = versie.substr(begin, punt == versie.npos ? versie.npos : punt - begin);
        std::size_t n = 0;
        while (n < deel.size() && std::isdigit(static_cast<unsigned char>(deel[n]))) ++n;
        std::string_view cijfers = deel.substr(0, n);
        while (!cijfers.empty() && cijfers.front() == '0') cijfers.remove_prefix(1);
        uit.emplace_back(cijfers);
        if (punt == versie.npos) return uit;
        // After a final dot this equals the length, which substr still accepts; the last part is
        // then empty.
        begin = punt + 1;
    }
}

// Compares numbers as text, so a part of any length cannot overflow. Without leading zeros the
// longer one is larger, as 10 is above 9; at equal length the text order is the number order. Both
// inputs must come from `delen`.
int vergelijkGetal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

bool heeftCijfer(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

const Bron& Ingebouwd() {
    // Built on the first call and shared from then on; C++ makes this initialisation thread-safe,
    // and the reference stays valid.
    static const Bron bron{.host = ORVANTA_UPDATE_HOST, .sleutel = std::string(text::Trim(ORVANTA_UPDATE_SLEUTEL))};
    return bron;
}

std::string KanaalNaam(std::string_view kanaal) {
    // Anything but "beta", in whatever case and with blanks around it, counts as production, also
    // an empty or unknown name.
    return text::ToLower(text::Trim(kanaal)) == "beta" ? "beta" : "productie";
}

std::string URL(const Bron& bron, std::string_view kanaal) {
    const bool beta = KanaalNaam(kanaal) == "beta";
    return "https://" + bron.host + (beta ? "/orvanta-update-beta/" : "/orvanta-update/");
}

// IsNietEcht recognises an error by this kind together with this opening text and ": ", so the two
// functions must change together.
Fout nietEcht(std::string_view reden) {
    return Fout(std::string(NietEchtTekst) + ": " + std::string(reden), FoutSoort::geweigerd);
}

// Looks at the innermost cause, so an error from nietEcht is still recognised after callers have
// wrapped it. The kind alone is not enough, since other errors may be geweigerd too.
bool IsNietEcht(const Fout& f) {
    const Fout* binnen = &f;
    while (binnen->oorzaak()) binnen = binnen->oorzaak();
    return binnen->is(FoutSoort::geweigerd) && binnen->kern().starts_with(std::string(NietEchtTekst) + ": ");
}

// Looks in the first <pre> block and otherwise for an object that starts with "product" anywhere
// in the page. The result is a view into `pagina`, which must outlive it.
Uitkomst<std::string_view> manifestStuk(std::string_view pagina) {
    // Lower case byte for byte, so that positions in the copy are positions in the page.
    std::string klein(pagina);
    std::transform(klein.begin(), klein.end(), klein.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The character after "<pre" must end the tag name, or a tag such as <preview> would match.
    if (const std::size_t pre = klein.find("<pre");
        pre != std::string::npos && pre + 4 < klein.size() && (klein[pre + 4] == '>' || klein[pre + 4] == ' ')) {
        if (const std::size_t eind = klein.find("</pre>", pre); eind != std::string::npos) {
            const std::string_view blok = pagina.substr(pre, eind - pre);
            // From the first to the last brace, so that nested objects stay whole.
            const std::size_t open = blok.find('{'), dicht = blok.rfind('}');
            if (open != blok.npos && dicht != blok.npos && open < dicht) return blok.substr(open, dicht - open + 1);
        }
    }
    if (const std::size_t open = pagina.find("{\"product\""); open != pagina.npos) {
        // The last brace of the page may belong to something after the manifest; leesManifest then
        // refuses the extra text.
        const std::size_t dicht = pagina.rfind('}');
        if (dicht != pagina.npos && dicht > open) return pagina.substr(open, dicht - open + 1);
    }
    return fout(std::string(GeenJSONTekst));
}

// Gives the same bytes that controleerHandtekening hashes, or an empty string when the text does
// not start with a JSON object.
std::string canoniekZonder(std::string_view tekst) {
    auto gelezen = LeesEerste(tekst);
    if (!gelezen || gelezen->waarde.soort != Waarde::Soort::object) return {};
    return Canoniek(zonderHandtekening(std::move(gelezen->waarde)));
}

// The signature is checked before any member is used, so a changed manifest is reported as not
// genuine and not by whichever field happens to be wrong. The later checks catch a properly signed
// manifest meant for another product or channel, or one that points to another host.
Uitkomst<Manifest> Echt(const Bron& bron, std::string_view tekst, std::string_view kanaal) {
    auto gelezen = LeesEerste(tekst);
    // Turns a value of another kind into an error, so that the next line handles both cases.
    if (gelezen && gelezen->waarde.soort != Waarde::Soort::object) gelezen = fout("geen JSON-object");
    if (!gelezen) return fout("onleesbaar manifest: " + gelezen.error().tekst());
    PROBEER(controleerHandtekening(gelezen->waarde, bron.sleutel));
    auto m = leesManifest(tekst, *gelezen);
    if (!m) return fout("onleesbaar manifest: " + m.error().tekst());
    if (m->Product != "Orvanta" && m->Product != "Brennick")
        return fout(nietEcht("het manifest is voor " + q(m->Product) + ", niet voor Orvanta"));
    const std::string eigen = KanaalNaam(kanaal);
    if (m->Channel != eigen)
        return fout(nietEcht("het manifest is voor het kanaal " + q(m->Channel) + ", deze versie is " + q(eigen)));
    // The closing slash matters: without it a longer host name that begins with the same text
    // would pass.
    const std::string begin = "https://" + bron.host + "/";
    if (!m->Download.starts_with(begin)) return fout(nietEcht("de download staat niet op " + begin));
    if (!isKleineHex64(m->SHA256)) return fout(nietEcht(GeenShaTekst));
    return m;
}

// Compares part by part from the left, and the first difference decides: 1.10 is newer than 1.9. A
// missing part counts as 0, so 1.2 and 1.2.0 are equal and neither is newer.
bool Nieuwer(std::string_view a, std::string_view b) {
    if (!heeftCijfer(a) && !heeftCijfer(b)) return false;
    const auto da = delen(a), db = delen(b);
    for (std::size_t i = 0; i < std::max(da.size(), db.size()); ++i) {
        const std::string_view x = i < da.size() ? std::string_view(da[i]) : std::string_view();
        const std::string_view y = i < db.size() ? std::string_view(db[i]) : std::string_view();
        if (const int c = vergelijkGetal(x, y); c != 0) return c > 0;
    }
    return false;
}

// `tot` is a deadline on the steady clock, so a change of the system time does not move it. The
// request gets the page limit or the time that is left, whichever is shorter.
Uitkomst<Gevonden> Controleer(const Bron& bron, std::chrono::steady_clock::time_point tot, std::string_view adres,
                              std::string_view eigenVersie, std::string_view kanaal) {
    const auto over = std::chrono::duration_cast<std::chrono::milliseconds>(tot - std::chrono::steady_clock::now());
    std::string pagina;
    intern::Ophaal o{.url = std::string(adres),
                     .tijd = std::min<std::chrono::milliseconds>(kPaginaTijd, over),
                     .versie = std::string(eigenVersie),
                     .ontvang = [&pagina](long, std::string_view stuk) {
                         // Keeps what still fits: with 10 bytes of room, 10 of a 30-byte chunk are
                         // added and the callback returns false. The size never passes kMaxPagina,
                         // so the subtraction cannot wrap.
                         pagina.append(stuk.substr(0, kMaxPagina - pagina.size()));
                         return pagina.size() < kMaxPagina;
                     }};
    // Time left is cut to whole milliseconds, so less than one counts as none and no request is
    // made.
    if (o.tijd.count() <= 0) return fout("geen antwoord binnen de tijd", FoutSoort::tijdslimiet);
    const long status = PROBEER(intern::Haal(bron, o));
    if (status >= 400) return fout("de server gaf " + std::to_string(status));
    const std::string_view stuk = PROBEER(manifestStuk(pagina));
    Gevonden g;
    g.manifest = PROBEER(Echt(bron, stuk, kanaal));
    // A copy, because `stuk` points into the local page, which is gone after the return.
    g.manifest.Tekst = std::string(stuk);
    if (text::Trim(g.manifest.Version).empty()) return fout("het manifest bevat geen versienummer");
    g.nieuwer = Nieuwer(g.manifest.Version, eigenVersie);
    return g;
}

// Replaces slashes and other special characters, so that a version cannot add a directory to the
// path: "1.2/3" becomes "1.2_3". Dots stay, but PakketNaam puts text around them, so ".." is never
// a path component of its own.
std::string veiligTeken(std::string_view versie) {
    std::string uit(versie);
    for (char& c : uit)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
    return uit;
}

std::string PakketNaam(std::string_view versie) {
    return "orvanta_" + veiligTeken(versie) + "_" + std::string(kArch) + ".deb";
}

// Checks address and hash format, streams the answer into a ".deel" file while hashing it,
// compares the hash and renames the file. Returns the path of the finished package. The final name
// is given after the hash has matched, so a partial or altered download does not get it.
Uitkomst<std::string> Download(const Bron& bron, const std::string& map, std::string_view eigenVersie,
                               const Manifest& m, std::uint64_t max) {
    // Checked again here, because the manifest is a parameter and need not have come through Echt.
    const intern::Adres adres = intern::LeesAdres(m.Download);
    if (adres.schema != "https" || adres.host.empty() || adres.host != text::ToLower(bron.host))
        return fout("de download staat niet op https://" + bron.host + ": " + q(m.Download));
    std::string verwacht;
    for (char c : m.SHA256)
        if (!std::isspace(static_cast<unsigned char>(c))) verwacht += char(std::tolower(static_cast<unsigned char>(c)));
    if (verwacht.size() != 64) return fout(std::string(GeenShaTekst));
    std::error_code ec;
    fs::create_directories(map, ec);
    if (ec) return fout("map " + map + " maken: " + ec.message());

    const fs::path doel = fs::path(map) / PakketNaam(m.Version);
    const fs::path deel = fs::path(doel.string() + ".deel");
    // -1 means that no file is open. The file is opened at the first chunk of a 200 answer, so an
    // error page does not reach the disk.
    int fd = -1;
    std::string schrijffout;
    std::uint64_t gelezen = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return fout("SHA-256 starten mislukte");
    // Each failure after the transfer comes through here, so no temporary file stays behind. It
    // sees the current `fd` by reference and also works when no file was opened.
    auto weg = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
        ::unlink(deel.c_str());
    };
    intern::Ophaal o{.url = m.Download,
                     .tijd = kDownloadTijd,
                     .versie = std::string(eigenVersie),
                     .volgDoor = false,
                     .alleenHttps = true,
                     .ontvang = [&](long status, std::string_view stuk) {
                         if (status != 200) return false;
                         if (fd < 0) {
                             fd = ::open(deel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                             // The mode given to open applies to a new file only; fchmod also
                             // corrects a ".deel" file left by an earlier run.
                             if (fd < 0 || ::fchmod(fd, 0600) != 0) {
                                 schrijffout = std::strerror(errno);
                                 return false;
                             }
                         }
                         // `gelezen` never exceeds `max`, so the subtraction cannot wrap. The hash
                         // covers the same shortened chunk that is written.
                         stuk = stuk.substr(0, max - gelezen);
                         gelezen += stuk.size();
                         EVP_DigestUpdate(sha.get(), stuk.data(), stuk.size());
                         // One write may take less than asked: if 10000 of 16384 bytes go out, the
                         // loop goes on with the other 6384. A call interrupted by a signal is
                         // repeated.
                         while (!stuk.empty()) {
                             const ssize_t n = ::write(fd, stuk.data(), stuk.size());
                             if (n < 0 && errno == EINTR) continue;
                             if (n <= 0) {
                                 schrijffout = std::strerror(errno);
                                 return false;
                             }
                             stuk.remove_prefix(std::size_t(n));
                         }
                         return gelezen < max;
                     }};
    auto status = intern::Haal(bron, o);
    if (!status) {
        weg();
        return fout("downloaden mislukt: " + status.error().tekst());
    }
    if (*status != 200) {
        weg();
        return fout("downloaden mislukt: de server gaf " + std::to_string(*status));
    }
    if (!schrijffout.empty()) {
        weg();
        return fout("downloaden mislukt: " + deel.string() + ": " + schrijffout);
    }
    if (fd < 0) fd = ::open(deel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);  // an empty answer
    // close can report a write error that came late, so its result counts. exchange clears `fd`
    // first, which keeps `weg` from closing the same number twice.
    if (fd < 0 || ::close(std::exchange(fd, -1)) != 0) {
        weg();
        return fout("downloaden mislukt: " + deel.string() + ": " + std::strerror(errno));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int lengte = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &lengte);
    if (crypto::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), lengte)) != verwacht) {
        weg();
        return fout(std::string(ShaWijktAfTekst));
    }
    fs::remove(doel, ec);
    // Both names are in the same directory, so this is a rename within one file system and not a
    // copy.
    if (::rename(deel.c_str(), doel.c_str()) != 0) {
        // Kept before `weg`, whose unlink can overwrite errno.
        const std::string waarom = std::strerror(errno);
        weg();
        return fout(doel.string() + " neerzetten: " + waarom);
    }
    return doel.string();
}

}  // namespace orvanta::update
