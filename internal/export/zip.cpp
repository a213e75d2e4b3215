// The zip stream: local header, deflated data, descriptor per entry; then the directory.
#include "export/zip.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <tuple>

namespace orvanta::export_ {

namespace {

constexpr uint16_t Versie = 20;                // 2.0: deflate and descriptors
constexpr uint16_t Versie64 = 45;              // 4.5: ZIP64 fields
constexpr uint16_t Vlaggen = 0x0008 | 0x0800;  // sizes in the descriptor; UTF-8 names
constexpr uint16_t Deflate = 8;
constexpr uint64_t Max32 = std::numeric_limits<uint32_t>::max();

void le16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void le64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A 32-bit field that holds `v`, or the mark that the ZIP64 field holds it.
uint32_t veld32(uint64_t v) {
    return v >= Max32 ? static_cast<uint32_t>(Max32) : static_cast<uint32_t>(v);
}

// A moment as the DOS time and date of a zip entry, in local time; moments outside
// the format's years (1980 to 2107) take its nearest end.
std::pair<uint16_t, uint16_t> dosMoment(std::chrono::system_clock::time_point t) {
    const std::time_t sec = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    if (::localtime_r(&sec, &tm) == nullptr || tm.tm_year < 80) return {0, (1 << 5) | 1};
    if (tm.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    const auto tijd = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const auto datum = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {tijd, datum};
}

}  // namespace

void ZipStroom::ZetKlok(std::function<std::chrono::system_clock::time_point()> klok) {
    klok_ = std::move(klok);
}

struct ZipStroom::Zlib {
    z_stream s{};
    bool actief = false;
    ~Zlib() {
        if (actief) deflateEnd(&s);
    }
};

ZipStroom::ZipStroom(Uitvoer uit) : uit_(std::move(uit)), z_(std::make_unique<Zlib>()) {}
ZipStroom::~ZipStroom() = default;

bool ZipStroom::uit(std::string_view data) {
    if (kapot_) return false;
    if (!data.empty() && !uit_(data)) kapot_ = true;
    plek_ += data.size();
    return !kapot_;
}

bool ZipStroom::Begin(std::string_view naam) {
    if (dicht_ || kapot_ || (open_ && !eindeInvoer())) return false;
    if (naam.size() > 0xffff) return kapot_ = true, false;
    Invoer nieuw{.naam = std::string(naam), .plek = plek_};
    if (klok_) std::tie(nieuw.tijd, nieuw.datum) = dosMoment(klok_());
    invoer_.push_back(std::move(nieuw));
    std::string kop;
    le32(kop, 0x04034b50);
    le16(kop, Versie);
    le16(kop, Vlaggen);
    le16(kop, Deflate);
    le16(kop, invoer_.back().tijd);
    le16(kop, invoer_.back().datum);
    le32(kop, 0);
    le32(kop, 0);
    le32(kop, 0);
    le16(kop, static_cast<uint16_t>(naam.size()));
    le16(kop, 0);
    kop += naam;
    z_->s = z_stream{};
    if (deflateInit2(&z_->s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return kapot_ = true, false;
    z_->actief = true;
    open_ = true;
    return uit(kop);
}

bool ZipStroom::deflate(std::string_view data, bool laatste) {
    char buffer[4096];
    z_->s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_->s.avail_in = static_cast<uInt>(data.size());
    for (;;) {
        z_->s.next_out = reinterpret_cast<Bytef*>(buffer);
        z_->s.avail_out = sizeof buffer;
        const int rc = ::deflate(&z_->s, laatste ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) return kapot_ = true, false;
        const size_t n = sizeof buffer - z_->s.avail_out;
        invoer_.back().gepakt += n;
        if (!uit({buffer, n})) return false;
        if (laatste ? rc == Z_STREAM_END : (z_->s.avail_in == 0 && z_->s.avail_out != 0)) return true;
    }
}

bool ZipStroom::Schrijf(std::string_view data) {
    if (!open_ || kapot_) return false;
    // zlib takes at most 4 GiB per call.
    constexpr size_t Stuk = size_t{1} << 30;
    for (; data.size() > Stuk; data.remove_prefix(Stuk))
        if (!Schrijf(data.substr(0, Stuk))) return false;
    Invoer& i = invoer_.back();
    i.crc = static_cast<uint32_t>(
        crc32(i.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    i.grootte += data.size();
    return deflate(data, false);
}

bool ZipStroom::eindeInvoer() {
    open_ = false;
    const bool klaar = deflate({}, true);
    deflateEnd(&z_->s);
    z_->actief = false;
    if (!klaar) return false;
    const Invoer& i = invoer_.back();
    std::string d;
    le32(d, 0x08074b50);
    le32(d, i.crc);
    // An entry past 4 GiB gives its sizes in 64 bits, as its directory entry does.
    if (i.gepakt >= Max32 || i.grootte >= Max32) {
        le64(d, i.gepakt);
        le64(d, i.grootte);
    } else {
        le32(d, static_cast<uint32_t>(i.gepakt));
        le32(d, static_cast<uint32_t>(i.grootte));
    }
    return uit(d);
}

bool ZipStroom::Sluit() {
    if (dicht_) return false;
    dicht_ = true;
    if (open_ && !eindeInvoer()) return false;
    if (kapot_) return false;
    const uint64_t begin = plek_;
    // The directory goes out in pieces: with many entries it is large.
    std::string map;
    uint64_t mapGrootte = 0;
    for (const auto& i : invoer_) {
        // Sizes and offset that do not fit in 32 bits go into the ZIP64 field, in this order.
        std::string extra;
        if (i.grootte >= Max32) le64(extra, i.grootte);
        if (i.gepakt >= Max32) le64(extra, i.gepakt);
        if (i.plek >= Max32) le64(extra, i.plek);
        const uint16_t versie = extra.empty() ? Versie : Versie64;
        le32(map, 0x02014b50);
        le16(map, (3 << 8) | versie);  // made on Unix, so the modes below count
        le16(map, versie);
        le16(map, Vlaggen);
        le16(map, Deflate);
        le16(map, i.tijd);
        le16(map, i.datum);
        le32(map, i.crc);
        le32(map, veld32(i.gepakt));
        le32(map, veld32(i.grootte));
        le16(map, static_cast<uint16_t>(i.naam.size()));
        le16(map, static_cast<uint16_t>(extra.empty() ? 0 : 4 + extra.size()));
        le16(map, 0);
        le16(map, 0);
        le16(map, 0);
        le32(map, 0100644u << 16);  // a plain file, rw-r--r--
        le32(map, veld32(i.plek));
        map += i.naam;
        if (!extra.empty()) {
            le16(map, 0x0001);
            le16(map, static_cast<uint16_t>(extra.size()));
            map += extra;
        }
        if (map.size() >= (1 << 16)) {
            mapGrootte += map.size();
            if (!uit(map)) return false;
            map.clear();
        }
    }
    mapGrootte += map.size();
    if (!uit(map)) return false;

    const uint64_t aantal = invoer_.size();
    std::string eind;
    // Past 65,535 entries or 4 GiB the classic end record marks its fields, and the
    // ZIP64 end record and its locator before it hold the real values.
    if (aantal >= 0xffff || mapGrootte >= Max32 || begin >= Max32) {
        const uint64_t eind64 = plek_;
        le32(eind, 0x06064b50);
        le64(eind, 44);  // the record's size after this field
        le16(eind, (3 << 8) | Versie64);
        le16(eind, Versie64);
        le32(eind, 0);
        le32(eind, 0);
        le64(eind, aantal);
        le64(eind, aantal);
        le64(eind, mapGrootte);
        le64(eind, begin);
        le32(eind, 0x07064b50);
        le32(eind, 0);
        le64(eind, eind64);
        le32(eind, 1);
    }
    le32(eind, 0x06054b50);
    le16(eind, 0);
    le16(eind, 0);
    le16(eind, static_cast<uint16_t>(std::min<uint64_t>(aantal, 0xffff)));
    le16(eind, static_cast<uint16_t>(std::min<uint64_t>(aantal, 0xffff)));
    le32(eind, veld32(mapGrootte));
    le32(eind, veld32(begin));
    le16(eind, 0);
    return uit(eind);
}

}  // namespace orvanta::export_
