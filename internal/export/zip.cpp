// The zip stream: local header, deflated data, descriptor per entry; then the directory.
#include "export/zip.h"

#include <zlib.h>

#include <limits>

namespace orvanta::export_ {

namespace {

constexpr uint16_t Versie = 20;                // 2.0: deflate and descriptors
constexpr uint16_t Vlaggen = 0x0008 | 0x0800;  // sizes in the descriptor; UTF-8 names
constexpr uint16_t Deflate = 8;
constexpr uint16_t DosTijd = 0, DosDatum = (1 << 5) | 1;  // 1980-01-01: the archive carries no moments
constexpr uint64_t Max32 = std::numeric_limits<uint32_t>::max();

void le16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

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
    if (invoer_.size() >= 0xffff || naam.size() > 0xffff || plek_ > Max32) return kapot_ = true, false;
    invoer_.push_back({std::string(naam), 0, 0, 0, plek_});
    std::string kop;
    le32(kop, 0x04034b50);
    le16(kop, Versie);
    le16(kop, Vlaggen);
    le16(kop, Deflate);
    le16(kop, DosTijd);
    le16(kop, DosDatum);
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
    Invoer& i = invoer_.back();
    // zlib takes at most 4 GiB per call; an entry's sizes must stay within 32 bits too.
    if (i.grootte + data.size() > Max32) return kapot_ = true, false;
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
    if (i.gepakt > Max32) return kapot_ = true, false;
    std::string d;
    le32(d, 0x08074b50);
    le32(d, i.crc);
    le32(d, static_cast<uint32_t>(i.gepakt));
    le32(d, static_cast<uint32_t>(i.grootte));
    return uit(d);
}

bool ZipStroom::Sluit() {
    if (dicht_) return false;
    dicht_ = true;
    if (open_ && !eindeInvoer()) return false;
    if (kapot_) return false;
    const uint64_t begin = plek_;
    if (begin > Max32) return kapot_ = true, false;
    std::string map;
    for (const auto& i : invoer_) {
        le32(map, 0x02014b50);
        le16(map, (3 << 8) | Versie);  // made on Unix, so the modes below count
        le16(map, Versie);
        le16(map, Vlaggen);
        le16(map, Deflate);
        le16(map, DosTijd);
        le16(map, DosDatum);
        le32(map, i.crc);
        le32(map, static_cast<uint32_t>(i.gepakt));
        le32(map, static_cast<uint32_t>(i.grootte));
        le16(map, static_cast<uint16_t>(i.naam.size()));
        le16(map, 0);
        le16(map, 0);
        le16(map, 0);
        le16(map, 0);
        le32(map, 0100644u << 16);  // a plain file, rw-r--r--
        le32(map, static_cast<uint32_t>(i.plek));
        map += i.naam;
    }
    std::string eind;
    le32(eind, 0x06054b50);
    le16(eind, 0);
    le16(eind, 0);
    le16(eind, static_cast<uint16_t>(invoer_.size()));
    le16(eind, static_cast<uint16_t>(invoer_.size()));
    le32(eind, static_cast<uint32_t>(map.size()));
    le32(eind, static_cast<uint32_t>(begin));
    le16(eind, 0);
    return uit(map) && uit(eind);
}

}  // namespace orvanta::export_
