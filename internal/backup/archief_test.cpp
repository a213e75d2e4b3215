/*
 * Checks the encrypted backup archive from both ends: how a stream is cut into sealed records, and
 * what unpacking does with damaged, truncated or hostile input. The first half seals text in
 * memory or writes a small data folder with schrijfArchief, then takes the bytes apart by hand or
 * alters them before handing them to pakUit. The second half builds tar streams with libarchive,
 * seals them with the same password and unpacks them into a temporary folder. Helpers decode the
 * layout independently of the production reader, so a change to the header, nonce or record format
 * has to be made here too. One test also needs python3 and GNU tar on the machine.
 */
#include "backup/archief.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "backup/testhulp.h"
#include "crypto/crypto.h"
#include "store/databasebestand.h"

namespace orvanta::backup {
namespace {

namespace fs = std::filesystem;

// The spaces and the non-ASCII letter are deliberate input: the same bytes must give the same key
// here, in the production code and in the Python script.
constexpr std::string_view kWachtwoord = "Geheim wachtwoord ë";

// The plaintext stream sealed in memory, handed to the writer in uneven pieces.
std::string verzegel(std::string_view tekst, std::string_view wachtwoord = kWachtwoord) {
    std::string uit;
    auto s = schrijver::nieuw(
        [&](std::string_view d) -> Leeg {
            uit += d;
            return {};
        },
        wachtwoord);
    EXPECT_TRUE(s) << s.error().tekst();
    // Steps of 1000 do not divide 65536, so the 66th write (65000 to 66000) straddles the first
    // block boundary. An empty text makes no Write call at all, and Close alone has to produce its
    // record.
    for (std::size_t b = 0; b < tekst.size(); b += 1000) EXPECT_TRUE(s->Write(tekst.substr(b, 1000)));
    EXPECT_TRUE(s->Close());
    return uit;
}

// Holds an offset and a view, no bytes of its own: the archive string must outlive it.
struct Record {
    std::size_t plek;       // offset of the length field
    std::string_view blok;  // the sealed block
};

// Walks the records by their length fields without decrypting anything. Each record is a 4-byte
// big-endian length followed by that many bytes, so the next one starts at plek + 4 + l; the walk
// stops when fewer than 4 bytes are left.
std::vector<Record> records(std::string_view archief) {
    std::vector<Record> r;
    for (std::size_t plek = KopLengte; plek + 4 <= archief.size();) {
        std::uint32_t l = 0;
        for (int i = 0; i < 4; ++i) l = (l << 8) | static_cast<unsigned char>(archief[plek + i]);
        r.push_back({plek, archief.substr(plek + 4, l)});
        plek += 4 + l;
    }
    return r;
}

// Opens record i on its own, the way an independent reader of the layout
// would: the associated byte it was sealed with and its plaintext length.
std::pair<int, std::size_t> openRecord(std::string_view archief, const Record& r, std::uint64_t i) {
    // The key comes from the password and the 16 salt bytes behind the 10-byte magic. The scrypt
    // parameters have to equal the writer's, or no record opens.
    auto sleutel = crypto::Scrypt(kWachtwoord, archief.substr(10, 16), 32768, 8, 1, 32);
    std::string nonce(archief.substr(26, 4));
    // The nonce is the 4 header bytes at offset 26 plus the record number as 8 big-endian bytes,
    // 12 in all. Record 1 therefore ends in seven zero bytes and a 1, and a record opens only at
    // its own position.
    for (int b = 7; b >= 0; --b) nonce.push_back(static_cast<char>((i >> (8 * b)) & 0xff));
    auto tekst = r.blok.substr(0, r.blok.size() - 16), tag = r.blok.substr(r.blok.size() - 16);
    // The associated byte is not stored in the archive, so both values are tried: 1 for the last
    // record, 0 for one that has a successor. A result of -1 means neither opened it.
    for (char ad : {'\0', '\1'})
        if (crypto::AesGcmOpen(*sleutel, nonce, tekst, tag, std::string_view(&ad, 1))) return {ad, r.blok.size() - 16};
    return {-1, 0};
}

// Reads the archive back through the production reader in portions of at most `stuk` bytes; a Read
// that returns 0 is the end of the text.
std::string leesAlles(std::string archief, std::size_t stuk) {
    std::string_view rest = archief;
    auto l = lezer::nieuw(
        [&](char* p, std::size_t n) -> Uitkomst<std::size_t> {
            // Once the input is used up this yields 0 bytes, which is how the reader learns that
            // its source has ended.
            std::size_t k = std::min(n, rest.size());
            rest.copy(p, k);
            rest.remove_prefix(k);
            return k;
        },
        kWachtwoord);
    EXPECT_TRUE(l);
    std::string uit(stuk, '\0'), alles;
    for (;;) {
        auto r = l->Read(uit.data(), stuk);
        EXPECT_TRUE(r);
        if (!r || *r == 0) return alles;
        alles.append(uit, 0, *r);
    }
}

TEST(Archief, StroomWordtRecordsVanEenBlokMetHetLaatsteGemarkeerd) {
    struct Geval {
        std::size_t lengte;
        std::vector<std::pair<int, std::size_t>> verwacht;  // associated byte, plaintext length
    };
    // The edges around the block size of 65536. An empty stream still has one record, marked last,
    // and exactly 65536 bytes give one final record, not a full one followed by an empty one. The
    // writer can thus mark a full block only once it knows whether more follows.
    const std::vector<Geval> gevallen = {
        {0, {{1, 0}}},
        {1, {{1, 1}}},
        {65536, {{1, 65536}}},
        {65537, {{0, 65536}, {1, 1}}},
        {131072, {{0, 65536}, {1, 65536}}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.lengte);
        std::string tekst(g.lengte, '\0');
        // i * 7 alone repeats every 256 bytes, which would make all full blocks identical; the
        // slower i / 251 term shifts the pattern so that a mixed-up block shows.
        for (std::size_t i = 0; i < tekst.size(); ++i) tekst[i] = static_cast<char>(i * 7 + i / 251);
        const std::string archief = verzegel(tekst);
        ASSERT_EQ(archief.substr(0, 10), "ORBACKUP1\n");
        auto rs = records(archief);
        ASSERT_EQ(rs.size(), g.verwacht.size());
        for (std::size_t i = 0; i < rs.size(); ++i) EXPECT_EQ(openRecord(archief, rs[i], i), g.verwacht[i]);
        // Portions of 1000 are smaller than a block, so the reader must keep the rest of an opened
        // record between calls.
        EXPECT_EQ(leesAlles(archief, 1000), tekst);
    }
}

// An archive of a small desk whose database fills a few records.
class ArchiefMap : public ::testing::Test {
  protected:
    void SetUp() override {
        bron = map.pad() / "data";
        fs::create_directories(bron / "uploads" / "12");
        // More than two blocks (131072), so the archive has at least three records and the first
        // two are full. It is no real database: unpacking does not judge the content, that is left
        // to controleerDatabase.
        database = std::string(150000, '\0');
        for (std::size_t i = 0; i < database.size(); ++i) database[i] = static_cast<char>(i % 253);
        schrijfBestand(bron / store::kDatabaseBestand, database);
        schrijfBestand(bron / "secret.key", std::string(32, 'k'));
        schrijfBestand(bron / "uploads" / "12" / "foto.png", "png");
        schrijfBestand(bron / "uploads" / "a.txt", "aaa");
        doel = map.pad() / "brennick-backup.obk";
        ASSERT_TRUE(
            schrijfArchief(doel, kWachtwoord, bron / store::kDatabaseBestand, bron / "secret.key", bron / "uploads"));
        archief = leesBestand(doel);
    }

    // Unpacks altered archive bytes. The target is emptied first, so files of an earlier case
    // cannot pass for the result of this one; it stays in place afterwards for the caller to
    // inspect.
    Leeg pakUitVan(const std::string& inhoud) {
        schrijfBestand(map.pad() / "ander.obk", inhoud);
        fs::remove_all(map.pad() / "uit");
        return pakUit(map.pad() / "ander.obk", kWachtwoord, map.pad() / "uit");
    }

    TijdelijkeMap map;
    fs::path bron, doel;
    std::string database, archief;
};

TEST_F(ArchiefMap, PakUitGeeftDatabaseSleutelEnBijlagenTerug) {
    // The parent folder "diep" does not exist yet; unpacking has to create it.
    ASSERT_TRUE(pakUit(doel, kWachtwoord, map.pad() / "diep" / "herstel-klaar"));
    EXPECT_EQ(bestandenIn(map.pad() / "diep" / "herstel-klaar"),
              (std::map<std::string, std::string>{{store::kDatabaseBestand, database},
                                                  {"secret.key", std::string(32, 'k')},
                                                  {"uploads/12/foto.png", "png"},
                                                  {"uploads/a.txt", "aaa"}}));
    EXPECT_FALSE(fs::exists(map.pad() / "brennick-backup.obk.bezig"));
}

TEST_F(ArchiefMap, BeschadigdOfVerkeerdWachtwoordIsDeEneWachtwoordfout) {
    auto rs = records(archief);
    ASSERT_GE(rs.size(), 3u);
    std::string verwisseld = archief;
    {
        std::string r0(archief.substr(rs[0].plek, rs[1].plek - rs[0].plek));
        std::string r1(archief.substr(rs[1].plek, rs[2].plek - rs[1].plek));
        // Equal sizes keep every length field at its place after the swap. The framing is then
        // still valid, and only the record number in the nonce gives the exchange away.
        ASSERT_EQ(r0.size(), r1.size());
        verwisseld.replace(rs[0].plek, r0.size(), r1);
        verwisseld.replace(rs[1].plek, r1.size(), r0);
    }
    auto metByte = [&](std::size_t plek) {
        std::string a = archief;
        // XOR with a nonzero value changes the byte whatever it was.
        a[plek] = static_cast<char>(a[plek] ^ 0x20);
        return a;
    };
    struct Geval {
        const char* naam;
        std::string inhoud;
    };
    // Each case must end in the same error, so that the message does not tell damage from a wrong
    // password. Without its last record the archive still holds only records that open; what is
    // missing is the one marked last. In the length field 65552 (0x00010010) becomes 0x00210010,
    // or 2162704, far more than a block. Salt and nonce bytes are damaged in the header, which
    // shows only when the first record fails to open.
    std::vector<Geval> gevallen = {
        {"laatste record weg", archief.substr(0, rs.back().plek)},
        {"laatste record half", archief.substr(0, archief.size() - 10)},
        {"records verwisseld", verwisseld},
        {"byte in een record", metByte(rs[1].plek + 100)},
        {"lengteveld", metByte(rs[0].plek + 1)},
        {"zout", metByte(12)},
        {"noncebegin", metByte(27)},
        {"alleen de kop", archief.substr(0, KopLengte)},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto r = pakUitVan(g.inhoud);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), WachtwoordFoutTekst);
        EXPECT_TRUE(isWachtwoordFout(r.error()));
    }
    // Differs from the real password only in the case of its first letter.
    auto verkeerd = pakUit(doel, "geheim wachtwoord ë", map.pad() / "uit2");
    ASSERT_FALSE(verkeerd);
    EXPECT_EQ(verkeerd.error().tekst(), WachtwoordFoutTekst);
    // Recognised through any number of wrappings, and only the real one.
    EXPECT_TRUE(isWachtwoordFout(wikkel(wikkel(wachtwoordFout(), "bijlage x"), "herstel")));
    // The same text in a newly made error does not count, so recognition cannot rest on comparing
    // messages.
    EXPECT_FALSE(isWachtwoordFout(Fout(std::string(WachtwoordFoutTekst))));
}

TEST_F(ArchiefMap, AndereKopIsGeenBackupEnAchtervoegselTeltNiet) {
    // Offsets within the magic "ORBACKUP1\n": its first letter, its last letter, the digit and the
    // newline. A different digit is refused just like a foreign file, before the password matters.
    for (std::size_t plek : {0u, 7u, 8u, 9u}) {
        std::string a = archief;
        a[plek] = plek == 8 ? '2' : 'x';
        auto r = pakUitVan(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), GeenBackupTekst) << plek;
    }
    // Here the magic is intact but the header is cut short, which is still "no backup". A complete
    // header without records gives the password error instead, as the test above shows.
    auto kort = pakUitVan(archief.substr(0, 20));
    ASSERT_FALSE(kort);
    EXPECT_EQ(kort.error().tekst(), GeenBackupTekst);

    // Reading ends at the record marked last, so bytes behind it are neither opened nor reported.
    ASSERT_TRUE(pakUitVan(archief + std::string(5000, 'z')));
    EXPECT_EQ(leesBestand(map.pad() / "uit" / store::kDatabaseBestand), database);
}

TEST_F(ArchiefMap, TweeArchievenVanDezelfdeGegevensVerschillenGeheel) {
    ASSERT_TRUE(
        schrijfArchief(doel, kWachtwoord, bron / store::kDatabaseBestand, bron / "secret.key", bron / "uploads"));
    const std::string tweede = leesBestand(doel);
    ASSERT_EQ(tweede.size(), archief.size());
    // These 20 bytes are the salt and the start of the nonce, chosen anew for each archive. With
    // both repeated, the same password would give the same key and nonces again.
    EXPECT_NE(tweede.substr(10, 20), archief.substr(10, 20));
    std::size_t gelijk = 0;
    for (std::size_t i = KopLengte; i < archief.size(); ++i) gelijk += tweede[i] == archief[i];
    // Only the length fields and chance (1 in 256) may agree.
    EXPECT_LT(gelijk, archief.size() / 100);
}

TEST_F(ArchiefMap, MisluktSchrijvenLaatBestaandArchiefEnGeenBezigBestand) {
    // The target already holds the good archive from SetUp; a failed run must leave it byte for
    // byte as it was.
    auto r = schrijfArchief(doel, kWachtwoord, bron / "ontbreekt.db", bron / "secret.key", bron / "uploads");
    ASSERT_FALSE(r);
    EXPECT_EQ(leesBestand(doel), archief);
    EXPECT_FALSE(fs::exists(map.pad() / "brennick-backup.obk.bezig"));
}

TEST_F(ArchiefMap, Python3OntsleuteltHetEnGnuTarLeestHet) {
    // Longer than the 100 bytes of the classic tar name field and not pure ASCII, so the name
    // needs the extended form that other tar readers must understand as well.
    const std::string lang = "uploads/" + std::string(110, 'm') + "/ë-bijlage.txt";
    fs::create_directories(bron / "uploads" / std::string(110, 'm'));
    schrijfBestand(bron / lang, "lang");
    ASSERT_TRUE(
        schrijfArchief(doel, kWachtwoord, bron / store::kDatabaseBestand, bron / "secret.key", bron / "uploads"));
    const fs::path tar = map.pad() / "ontsleuteld.tar";
    const std::string script = std::string(ORVANTA_TEST_DATA) + "/testdata/ontsleutel.py";
    // The quotes keep the password, with its spaces, one shell argument. The script's output is
    // the bare tar stream.
    ASSERT_EQ(std::system(
                  ("/usr/bin/python3 " + script + " " + doel.string() + " '" + std::string(kWachtwoord) + "' > " + tar.string())
                      .c_str()),
              0);
    auto lijst = voerUit("LC_ALL=C.UTF-8 tar -tvf " + tar.string());
    // Mode 0600 and owner 0/0 are written for the entries; the account that made the backup does
    // not show.
    EXPECT_NE(lijst.find("-rw------- 0/0"), std::string::npos) << lijst;
    std::vector<std::string> namen;
    std::istringstream in(voerUit("LC_ALL=C.UTF-8 tar -tf " + tar.string()));
    for (std::string r; std::getline(in, r);) namen.push_back(r);
    // The order is part of the check: database first, then the key, then the attachments sorted by
    // path.
    EXPECT_EQ(namen, (std::vector<std::string>{store::kDatabaseBestand, "secret.key", "uploads/12/foto.png",
                                               "uploads/a.txt", lang}));
    EXPECT_EQ(voerUit("tar -xOf " + tar.string() + " brennick.db"), database);
    // Nothing follows the tar end marker: the stream ends on it.
    EXPECT_EQ(fs::file_size(tar) % 512, 0u);
    // The tar end marker is two zero blocks of 512 bytes.
    EXPECT_EQ(leesBestand(tar).substr(fs::file_size(tar) - 1024), std::string(1024, '\0'));
}

// A tar stream with the entries a hostile archive may carry.
struct Ingang {
    // Not explicit and with defaults, so that the tests can list entries as plain braces; a name
    // alone is an empty regular file.
    Ingang(std::string n, mode_t s = AE_IFREG, std::string i = {}, std::string l = {}, bool h = false)
        : naam(std::move(n)), soort(s), inhoud(std::move(i)), link(std::move(l)), hard(h) {}
    std::string naam;
    mode_t soort;
    std::string inhoud;
    std::string link;  // symbolic link target, or with `hard` the hard link's
    bool hard;
};

std::string tarVan(const std::vector<Ingang>& ingangen) {
    std::string uit;
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // Turns off libarchive's blocking, which would otherwise pad the stream to a multiple of its
    // block size.
    archive_write_set_bytes_per_block(a, 0);
    archive_write_open(
        a, &uit, nullptr,
        [](struct archive*, void* ctx, const void* p, size_t n) -> la_ssize_t {
            // libarchive takes a plain function pointer, so the lambda captures nothing and gets
            // the string through ctx. Returning n reports all bytes as written.
            static_cast<std::string*>(ctx)->append(static_cast<const char*>(p), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& i : ingangen) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, i.naam.c_str());
        archive_entry_set_filetype(e, i.soort);
        archive_entry_set_perm(e, 0644);
        if (i.soort == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
        if (!i.link.empty()) {
            if (i.hard)
                archive_entry_set_hardlink(e, i.link.c_str());
            else
                archive_entry_set_symlink(e, i.link.c_str());
        }
        // The size goes into the header, so it has to be set before archive_write_header.
        archive_entry_set_size(e, static_cast<la_int64_t>(i.inhoud.size()));
        archive_write_header(a, e);
        if (!i.inhoud.empty()) archive_write_data(a, i.inhoud.data(), i.inhoud.size());
        archive_entry_free(e);
    }
    // Closing writes the end marker; the string is a complete tar only after this.
    archive_write_close(a);
    archive_write_free(a);
    return uit;
}

// Seals the tar stream as an archive beside `doel` and unpacks it there.
Leeg pakTarUit(const std::string& tar, const fs::path& doel) {
    fs::path archief = doel;
    archief += ".obk";
    schrijfBestand(archief, verzegel(tar));
    return pakUit(archief, kWachtwoord, doel);
}

TEST(ArchiefVijandig, SchrijftAlleenDatabaseSleutelEnBijlagenInDeMap) {
    TijdelijkeMap map;
    const fs::path doel = map.pad() / "herstel-klaar";
    fs::create_directories(map.pad() / "buiten");
    // Grouped by trick: climbing and absolute paths, links and special files, spellings that are
    // not the plain form ("./", "//", a trailing slash), and an unknown name. The legitimate
    // entries come last, so unpacking must skip the refused ones and go on. Since the symbolic
    // link is never made, "uploads/link" becomes an ordinary folder and via-link lands inside the
    // target.
    const std::string tar = tarVan({
        {"../buiten/klimmer", AE_IFREG, "x"},
        {"uploads/../../buiten/klimmer2", AE_IFREG, "x"},
        {"/tmp/../" + (map.pad() / "buiten" / "absoluut").string(), AE_IFREG, "x"},
        {(map.pad() / "buiten" / "absoluut2").string(), AE_IFREG, "x"},
        {"uploads/link", AE_IFLNK, "", (map.pad() / "buiten").string()},
        {"uploads/link/via-link", AE_IFREG, "onder de naam van de link"},
        {"uploads/hard", AE_IFREG, "", store::kDatabaseBestand, true},
        {"uploads/apparaat", AE_IFCHR},
        {"uploads/fifo", AE_IFIFO},
        {"uploads/map", AE_IFDIR},
        {"uploads/./punt", AE_IFREG, "x"},
        {"uploads//dubbel", AE_IFREG, "x"},
        {"uploads/", AE_IFREG, "x"},
        {"ander.txt", AE_IFREG, "x"},
        {"./brennick.db", AE_IFREG, "x"},
        {store::kDatabaseBestand, AE_IFREG, "de database"},
        {"secret.key", AE_IFREG, "sleutel"},
        {"uploads/7/bijlage.txt", AE_IFREG, "bijlage"},
    });
    ASSERT_TRUE(pakTarUit(tar, doel));
    EXPECT_EQ(bestandenIn(doel),
              (std::map<std::string, std::string>{{store::kDatabaseBestand, "de database"},
                                                  {"secret.key", "sleutel"},
                                                  {"uploads/link/via-link", "onder de naam van de link"},
                                                  {"uploads/7/bijlage.txt", "bijlage"}}));
    EXPECT_TRUE(fs::is_empty(map.pad() / "buiten"));
    for (auto& e : fs::recursive_directory_iterator(doel)) EXPECT_FALSE(e.is_symlink()) << e.path();
}

TEST(ArchiefVijandig, SchrijftNietDoorEenLinkDieAlInDeMapStaat) {
    TijdelijkeMap map;
    const fs::path doel = map.pad() / "herstel-klaar";
    fs::create_directories(map.pad() / "buiten");
    fs::create_directories(doel);
    fs::create_directory_symlink(map.pad() / "buiten", doel / "uploads");
    // This link dangles: writing through it would create "db" in the outside folder.
    fs::create_symlink(map.pad() / "buiten" / "db", doel / store::kDatabaseBestand);
    for (const char* naam : {store::kDatabaseBestand, "uploads/x.txt"}) {
        auto r = pakTarUit(tarVan({{naam, AE_IFREG, "x"}}), doel);
        EXPECT_FALSE(r) << naam;
    }
    // This is the check that counts for "uploads/x.txt", because that archive has no database and
    // would fail for that reason alone.
    EXPECT_TRUE(fs::is_empty(map.pad() / "buiten"));
}

TEST(ArchiefVijandig, ZonderDatabaseOfMetKapotteTarIsHetEenFout) {
    TijdelijkeMap map;
    auto zonder = pakTarUit(tarVan({{"secret.key", AE_IFREG, "k"}}), map.pad() / "a");
    ASSERT_FALSE(zonder);
    EXPECT_EQ(zonder.error().tekst(), GeenDatabaseTekst);

    std::string kapot = tarVan({{store::kDatabaseBestand, AE_IFREG, std::string(2000, 'd')}});
    // The damage is done before sealing, so every record opens and only the tar layer objects; the
    // caller still sees the password error.
    kapot[148] ^= 1;  // the header's checksum
    auto r = pakTarUit(kapot, map.pad() / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(isWachtwoordFout(r.error()));

    // A tar stream that ends in an early record, followed by a final record that never arrives.
    std::string tar = tarVan({{store::kDatabaseBestand, AE_IFREG, "db"}}) + std::string(BlokGrootte, '\0');
    std::string archief = verzegel(tar);
    // The small tar, end marker included, fits in the first record, and the 65536 zero bytes
    // behind it spill into a second. Cutting that one off leaves a tar that looks complete, so
    // unpacking must read on to the final record before it reports success.
    schrijfBestand(map.pad() / "c.obk", archief.substr(0, records(archief).back().plek));
    auto afgekapt = pakUit(map.pad() / "c.obk", kWachtwoord, map.pad() / "c");
    ASSERT_FALSE(afgekapt);
    EXPECT_TRUE(isWachtwoordFout(afgekapt.error()));
    schrijfBestand(map.pad() / "d.obk", archief);
    // The uncut archive is accepted, which shows that the failure above comes from the missing
    // record and not from the zero bytes.
    EXPECT_TRUE(pakUit(map.pad() / "d.obk", kWachtwoord, map.pad() / "d"));
}

}  // namespace
}  // namespace orvanta::backup
