#include "backup/archief.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "backup/bestand.h"
#include "crypto/crypto.h"
#include "store/databasebestand.h"

namespace orvanta::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagie = "ORBACKUP1\n";
constexpr std::size_t kZoutLengte = 16;
constexpr std::size_t kBeginLengte = 4;
constexpr std::uint64_t kScryptN = 32768;
constexpr std::uint32_t kScryptR = 8;
constexpr std::uint32_t kScryptP = 1;

// ---- the sealed records

Uitkomst<std::string> nieuweAEAD(std::string_view wachtwoord, std::string_view zout) {
    return crypto::Scrypt(wachtwoord, zout, kScryptN, kScryptR, kScryptP, crypto::kAesKeySize);
}

std::string nonce(std::string_view begin, std::uint64_t teller) {
    std::string n(begin);
    for (int i = 7; i >= 0; --i) n.push_back(static_cast<char>((teller >> (8 * i)) & 0xff));
    return n;
}

std::string_view extraGegevens(bool laatste) {
    static constexpr char nul = 0, een = 1;
    return laatste ? std::string_view(&een, 1) : std::string_view(&nul, 1);
}

// Reads exactly n bytes; a short read is the end of the input before n.
Uitkomst<bool> leesPrecies(const Invoer& in, char* p, std::size_t n) {
    std::size_t binnen = 0;
    while (binnen < n) {
        std::size_t r = PROBEER(in(p + binnen, n - binnen));
        if (r == 0) return false;
        binnen += r;
    }
    return true;
}

}  // namespace

Fout wachtwoordFout() {
    return Fout(std::string(WachtwoordFoutTekst), FoutSoort::geweigerd);
}

bool isWachtwoordFout(const Fout& f) {
    const Fout* kern = &f;
    while (kern->oorzaak()) kern = kern->oorzaak();
    return kern->is(FoutSoort::geweigerd) && kern->kern() == WachtwoordFoutTekst;
}

// ---- writer

Uitkomst<schrijver> schrijver::nieuw(Uitvoer uit, std::string_view wachtwoord) {
    auto zout = PROBEER(crypto::RandomBytes(kZoutLengte));
    auto begin = PROBEER(crypto::RandomBytes(kBeginLengte));
    schrijver s;
    s.aead_ = PROBEER(nieuweAEAD(wachtwoord, zout));
    s.begin_ = std::move(begin);
    s.uit_ = std::move(uit);
    s.buffer_.reserve(BlokGrootte);
    PROBEER(s.uit_(std::string(kMagie) + zout + s.begin_));
    return s;
}

Leeg schrijver::Write(std::string_view data) {
    while (!data.empty()) {
        // A full buffer is sealed only now that more data follows, so the final
        // record is never empty unless the whole stream is.
        if (buffer_.size() == BlokGrootte) PROBEER(blok(false));
        std::size_t stuk = std::min(BlokGrootte - buffer_.size(), data.size());
        buffer_.append(data.substr(0, stuk));
        data.remove_prefix(stuk);
    }
    return {};
}

Leeg schrijver::Close() {
    return blok(true);
}

Leeg schrijver::blok(bool laatste) {
    auto verzegeld = PROBEER(crypto::AesGcmSeal(aead_, nonce(begin_, teller_), buffer_, extraGegevens(laatste)));
    ++teller_;
    buffer_.clear();
    const std::uint32_t lengte = static_cast<std::uint32_t>(verzegeld.ciphertext.size() + verzegeld.tag.size());
    std::string record;
    record.reserve(4 + lengte);
    for (int i = 3; i >= 0; --i) record.push_back(static_cast<char>((lengte >> (8 * i)) & 0xff));
    record += verzegeld.ciphertext;
    record += verzegeld.tag;
    return uit_(record);
}

// ---- reader

Uitkomst<lezer> lezer::nieuw(Invoer in, std::string_view wachtwoord) {
    std::array<char, KopLengte> kop{};
    bool heel = PROBEER(leesPrecies(in, kop.data(), kop.size()));
    std::string_view k(kop.data(), kop.size());
    if (!heel || k.substr(0, kMagie.size()) != kMagie) return fout(std::string(GeenBackupTekst), FoutSoort::ongeldig);
    lezer l;
    l.aead_ = PROBEER(nieuweAEAD(wachtwoord, k.substr(kMagie.size(), kZoutLengte)));
    l.begin_ = std::string(k.substr(kMagie.size() + kZoutLengte, kBeginLengte));
    l.in_ = std::move(in);
    return l;
}

Uitkomst<std::size_t> lezer::Read(char* p, std::size_t n) {
    while (gelezen_ == buffer_.size()) {
        if (klaar_) return 0;
        PROBEER(volgendBlok());
    }
    std::size_t stuk = std::min(n, buffer_.size() - gelezen_);
    std::copy_n(buffer_.data() + gelezen_, stuk, p);
    gelezen_ += stuk;
    return stuk;
}

Leeg lezer::volgendBlok() {
    // A failing input is reported as the input's own error; everything that
    // tells of a missing, short or altered record is the password error.
    std::array<char, 4> l{};
    if (!PROBEER(leesPrecies(in_, l.data(), l.size()))) return fout(wachtwoordFout());
    std::uint32_t lengte = 0;
    for (char c : l) lengte = (lengte << 8) | static_cast<unsigned char>(c);
    if (lengte < crypto::kGcmTagSize || lengte > BlokGrootte + crypto::kGcmTagSize) return fout(wachtwoordFout());
    std::string verzegeld(lengte, '\0');
    if (!PROBEER(leesPrecies(in_, verzegeld.data(), lengte))) return fout(wachtwoordFout());

    std::string_view geheel(verzegeld);
    auto tekst = geheel.substr(0, lengte - crypto::kGcmTagSize);
    auto tag = geheel.substr(lengte - crypto::kGcmTagSize);
    const std::string n = nonce(begin_, teller_);
    auto open = crypto::AesGcmOpen(aead_, n, tekst, tag, extraGegevens(false));
    if (!open) {
        open = crypto::AesGcmOpen(aead_, n, tekst, tag, extraGegevens(true));
        if (!open) return fout(wachtwoordFout());
        klaar_ = true;
    }
    ++teller_;
    buffer_ = std::move(*open);
    gelezen_ = 0;
    return {};
}

// ---- tar on top of the sealed stream

namespace {

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_free(a); }
};
using Archief = std::unique_ptr<struct archive, ArchiveFree>;
// ---- the tar writer: ustar headers, and a pax header for a name that does
// not fit the ustar name fields or is not plain ASCII (or a size beyond them).

constexpr std::size_t kTarBlok = 512;

void zetOctaal(char* veld, std::size_t breedte, std::uint64_t waarde) {
    // breedte - 1 digits and a terminating NUL.
    for (std::size_t i = breedte - 1; i-- > 0;) {
        veld[i] = static_cast<char>('0' + (waarde & 7));
        waarde >>= 3;
    }
    veld[breedte - 1] = '\0';
}

bool platAscii(std::string_view t) {
    for (char c : t)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
    return true;
}

std::string tarKop(std::string_view naam, std::string_view voorvoegsel, char soort, std::uint64_t grootte,
                   std::int64_t tijd) {
    std::string k(kTarBlok, '\0');
    naam.copy(k.data(), std::min<std::size_t>(naam.size(), 100));
    zetOctaal(k.data() + 100, 8, 0600);
    zetOctaal(k.data() + 108, 8, 0);
    zetOctaal(k.data() + 116, 8, 0);
    zetOctaal(k.data() + 124, 12, grootte);
    zetOctaal(k.data() + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(tijd, 0)));
    k[156] = soort;
    std::string_view(
        "ustar\0"
        "00",
        8)
        .copy(k.data() + 257, 8);
    voorvoegsel.copy(k.data() + 345, std::min<std::size_t>(voorvoegsel.size(), 155));
    std::fill_n(k.data() + 148, 8, ' ');
    unsigned som = 0;
    for (char c : k) som += static_cast<unsigned char>(c);
    zetOctaal(k.data() + 148, 7, som);
    k[155] = ' ';
    return k;
}

// One pax record: "<length> <key>=<value>\n", the length counting itself.
std::string paxRecord(std::string_view sleutel, std::string_view waarde) {
    const std::size_t rest = 1 + sleutel.size() + 1 + waarde.size() + 1;
    std::size_t lengte = rest + 1;
    while (std::to_string(lengte).size() + rest != lengte) ++lengte;
    return std::to_string(lengte) + " " + std::string(sleutel) + "=" + std::string(waarde) + "\n";
}

std::string opvulling(std::uint64_t grootte) {
    return std::string((kTarBlok - grootte % kTarBlok) % kTarBlok, '\0');
}

// The header blocks of one regular file entry.
std::string tarKoppen(const std::string& naam, std::uint64_t grootte, std::int64_t tijd) {
    constexpr std::uint64_t kMaxUstarGrootte = 077777777777ull;
    std::string_view korteNaam = naam, voorvoegsel;
    bool pax = !platAscii(naam);
    if (!pax && naam.size() > 100) {
        // The prefix field takes the folders, split at a "/", when the rest fits.
        auto schuine = naam.find('/', naam.size() - std::min<std::size_t>(naam.size(), 101));
        if (schuine != std::string::npos && schuine <= 155 && naam.size() - schuine - 1 <= 100 && schuine > 0) {
            voorvoegsel = std::string_view(naam).substr(0, schuine);
            korteNaam = std::string_view(naam).substr(schuine + 1);
        } else {
            pax = true;
        }
    }
    std::string koppen;
    std::string records;
    if (pax) records += paxRecord("path", naam);
    if (grootte > kMaxUstarGrootte) records += paxRecord("size", std::to_string(grootte));
    if (!records.empty())
        koppen += tarKop("PaxHeader", "", 'x', records.size(), tijd) + records + opvulling(records.size());
    std::string vervanging;
    if (pax) {
        // Readers without pax support still see a usable ASCII name.
        for (char c : std::string_view(naam).substr(0, 100)) vervanging += platAscii({&c, 1}) ? c : '_';
        korteNaam = vervanging;
        voorvoegsel = {};
    }
    return koppen + tarKop(korteNaam, voorvoegsel, '0', std::min(grootte, kMaxUstarGrootte), tijd);
}

Leeg voegToe(schrijver& s, const std::string& naam, const fs::path& bron) {
    auto b = PROBEER(bestand::open(bron, O_RDONLY));
    struct stat st {};
    if (::fstat(b.fd(), &st) != 0) return fout(systeemFout("stat", bron, errno));
    const auto grootte = static_cast<std::uint64_t>(st.st_size);
    PROBEER(s.Write(tarKoppen(naam, grootte, st.st_mtim.tv_sec)));
    std::vector<char> buf(BlokGrootte);
    for (auto rest = grootte; rest > 0;) {
        std::size_t r = PROBEER(b.lees(buf.data(), std::min<std::uint64_t>(buf.size(), rest)));
        if (r == 0) return fout(bron.string() + ": het bestand werd korter tijdens de back-up");
        PROBEER(s.Write(std::string_view(buf.data(), r)));
        rest -= r;
    }
    PROBEER(s.Write(opvulling(grootte)));
    return b.sluit();
}

Leeg schrijfTar(schrijver& s, const fs::path& database, const fs::path& sleutel, const fs::path& uploads) {
    PROBEER(voegToe(s, store::kDatabaseBestand, database));
    std::error_code ec;
    if (fs::exists(sleutel, ec)) PROBEER(voegToe(s, "secret.key", sleutel));
    if (fs::is_directory(uploads, ec)) {
        PROBEER(wandel(uploads, [&](const fs::path& rel, bool isMap) -> Leeg {
            if (isMap) return {};
            if (auto t = voegToe(s, "uploads/" + rel.generic_string(), uploads / rel); !t)
                return fout(wikkel(t.error(), "bijlage " + rel.string()));
            return {};
        }));
    }
    PROBEER(s.Write(std::string(2 * kTarBlok, '\0')));  // the end marker
    return s.Close();
}

// Whether an entry of this name may be written: the database, the key, or a
// file somewhere under "uploads/" whose every element is a plain name.
bool toegestaneNaam(std::string_view naam) {
    if (naam == store::kDatabaseBestand || naam == "secret.key") return true;
    constexpr std::string_view kUploads = "uploads/";
    if (!naam.starts_with(kUploads)) return false;
    std::string_view rest = naam.substr(kUploads.size());
    if (rest.empty()) return false;
    while (true) {
        auto schuine = rest.find('/');
        std::string_view deel = rest.substr(0, schuine);
        if (deel.empty() || deel == "." || deel == ".." || deel.find('\0') != std::string_view::npos) return false;
        if (schuine == std::string_view::npos) return true;
        rest.remove_prefix(schuine + 1);
    }
}

// Creates the file of an allowed name under the open target folder: every
// folder on the way is made or entered without following a link, and the file
// itself must be new.
Uitkomst<bestand> maakNieuw(const bestand& doel, std::string_view naam) {
    std::vector<std::string> delen;
    for (std::size_t b = 0;;) {
        auto e = naam.find('/', b);
        delen.emplace_back(naam.substr(b, e == std::string_view::npos ? e : e - b));
        if (e == std::string_view::npos) break;
        b = e + 1;
    }
    const bestand* map = &doel;
    bestand binnen;
    for (std::size_t i = 0; i + 1 < delen.size(); ++i) {
        if (::mkdirat(map->fd(), delen[i].c_str(), 0700) != 0 && errno != EEXIST)
            return fout(systeemFout("mkdir", map->pad() / delen[i], errno));
        binnen = PROBEER(bestand::openIn(*map, delen[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        map = &binnen;
    }
    return bestand::openIn(*map, delen.back(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

// libarchive's input: opened plaintext from the stream, one block at a time.
struct TarIn {
    explicit TarIn(Invoer* i) : in(i) {}
    Invoer* in;
    std::vector<char> buf = std::vector<char>(BlokGrootte);
    std::optional<Fout> fout;
};

la_ssize_t tarLees(struct archive*, void* ctx, const void** p) {
    auto* in = static_cast<TarIn*>(ctx);
    auto r = (*in->in)(in->buf.data(), in->buf.size());
    if (!r) {
        in->fout = r.error();
        return -1;
    }
    *p = in->buf.data();
    return static_cast<la_ssize_t>(*r);
}

// An error on the way in: the stream's own error as it is (the password error
// itself when it wraps it), any complaint of the tar reader the password error.
Fout leesFout(const TarIn& in) {
    if (in.fout) return isWachtwoordFout(*in.fout) ? wachtwoordFout() : *in.fout;
    return wachtwoordFout();
}

Leeg schrijfIngang(struct archive* a, TarIn& in, bestand uit) {
    for (;;) {
        const void* blok = nullptr;
        size_t n = 0;
        la_int64_t plek = 0;
        int r = archive_read_data_block(a, &blok, &n, &plek);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fout(leesFout(in));
        // Sparse entries come with holes; the file is written at the given offsets.
        if (::lseek(uit.fd(), plek, SEEK_SET) < 0) return fout(systeemFout("seek", uit.pad(), errno));
        PROBEER(uit.schrijf(std::string_view(static_cast<const char*>(blok), n)));
    }
    return uit.sluit();
}

}  // namespace

Leeg pakStroomUit(Invoer stroom, const fs::path& map) {
    if (auto m = ::mkdir(map.c_str(), 0700); m != 0 && errno != EEXIST) return fout(systeemFout("mkdir", map, errno));
    auto doel = PROBEER(bestand::open(map, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));

    TarIn in(&stroom);
    Archief a(archive_read_new());
    if (!a) return fout("tar-archief openen mislukt");
    if (archive_read_support_format_tar(a.get()) != ARCHIVE_OK ||
        archive_read_open(a.get(), &in, nullptr, tarLees, nullptr) != ARCHIVE_OK)
        return fout(leesFout(in));

    bool database = false;
    for (;;) {
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fout(leesFout(in));
        const char* naam = archive_entry_pathname_utf8(e);
        if (!naam) naam = archive_entry_pathname(e);
        // Hard links and symbolic links carry a target: never written, whatever their type says.
        if (!naam || archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) || archive_entry_symlink(e) ||
            !toegestaneNaam(naam))
            continue;
        auto uit = PROBEER(maakNieuw(doel, naam));
        PROBEER(schrijfIngang(a.get(), in, std::move(uit)));
        if (std::string_view(naam) == store::kDatabaseBestand) database = true;
    }
    // The records after the end marker must be whole too: a stream cut off
    // there is as damaged as one cut off anywhere else.
    std::vector<char> rest(BlokGrootte);
    for (;;) {
        auto r = stroom(rest.data(), rest.size());
        if (!r) return fout(isWachtwoordFout(r.error()) ? wachtwoordFout() : r.error());
        if (*r == 0) break;
    }
    if (!database) return fout(std::string(GeenDatabaseTekst), FoutSoort::ongeldig);
    return {};
}

Leeg pakUit(const fs::path& archief, std::string_view wachtwoord, const fs::path& map) {
    auto bron = PROBEER(bestand::open(archief, O_RDONLY));
    auto l = PROBEER(lezer::nieuw([&](char* p, std::size_t n) { return bron.lees(p, n); }, wachtwoord));
    std::error_code ec;
    fs::create_directories(map.parent_path(), ec);
    return pakStroomUit([&](char* p, std::size_t n) { return l.Read(p, n); }, map);
}

Leeg schrijfArchief(const fs::path& doel, std::string_view wachtwoord, const fs::path& database,
                    const fs::path& sleutel, const fs::path& uploads) {
    fs::path bezig = doel;
    bezig += ".bezig";
    auto schrijf = [&]() -> Leeg {
        auto uit = PROBEER(bestand::open(bezig, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
        auto s = PROBEER(schrijver::nieuw([&](std::string_view d) { return uit.schrijf(d); }, wachtwoord));
        PROBEER(schrijfTar(s, database, sleutel, uploads));
        PROBEER(uit.sync());
        PROBEER(uit.sluit());
        // rename replaces an earlier archive in one step: a reader sees the old
        // file or the new one, never neither.
        if (::rename(bezig.c_str(), doel.c_str()) != 0) return fout(systeemFout("rename", bezig, errno));
        return syncMap(doel.parent_path());
    };
    auto r = schrijf();
    if (!r) {
        std::error_code ec;
        fs::remove(bezig, ec);
    }
    return r;
}

}  // namespace orvanta::backup
