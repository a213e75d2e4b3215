/*
 * Writes archives through ZipStroom into files in a temporary folder and has unzip and Python's
 * zipfile judge them, so the format is checked by independent readers. The sink in these tests is
 * a lambda that writes to a file stream and reports whether the stream is still good. The file has
 * to be closed before a tool opens it, as the stream may still hold the end of the archive, where
 * the directory stands. The cases cover small archives, a sink that refuses, too many entries for
 * the classic format and an entry too large for it.
 */
#include "export/zip.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "export/zip_testhulp.h"

namespace orvanta::export_ {
namespace {

namespace fs = std::filesystem;

// Archives as the standard tools read them: unzip tests every checksum, python's zipfile
// reads names and contents back, an empty entry and an empty archive included.
TEST(ZipStroom, StandardToolsReadWhatItWrites) {
    std::string tmp = (fs::temp_directory_path() / "orvanta-zip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmp.data()), nullptr);
    const fs::path map = tmp;

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rnd(7);
    std::string ruis(1 << 20, '\0');  // more than one deflate buffer, barely compressible
    for (char& c : ruis) c = static_cast<char>(rnd());

    // The cases: no entries at all; a folder in a name and an entry for which Schrijf is never
    // called; a name outside ASCII with content that compresses very well.
    const struct {
        std::string naam;
        std::vector<std::pair<std::string, std::string>> invoer;
    } gevallen[] = {
        {"leeg.zip", {}},
        {"drie.zip", {{"gegevens.json", "{\"a\": 1}\n"}, {"bijlagen/T-1/1-ruis.bin", ruis}, {"leeg", ""}}},
        {"utf8.zip", {{"bijlagen/Ω/2-café.txt", std::string(100000, 'x')}}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        const fs::path pad = map / g.naam;
        std::ofstream bestand(pad, std::ios::binary);
        ZipStroom zip([&](std::string_view d) { return static_cast<bool>(bestand.write(d.data(), d.size())); });
        for (const auto& [naam, inhoud] : g.invoer) {
            // Begin also ends the entry before it, so the loop needs no call to close one.
            ASSERT_TRUE(zip.Begin(naam));
            // In pieces, as a file is copied.
            for (size_t i = 0; i < inhoud.size(); i += 5000) ASSERT_TRUE(zip.Schrijf(inhoud.substr(i, 5000)));
        }
        ASSERT_TRUE(zip.Sluit());
        // After Sluit the archive takes no more entries, and this call adds nothing to the file.
        EXPECT_FALSE(zip.Begin("te laat"));
        bestand.close();

        // unzip does not print this phrase for an archive without entries; there Python alone
        // judges.
        if (!g.invoer.empty()) {
            EXPECT_NE(test::draai("unzip -t " + pad.string()).find("No errors detected"), std::string::npos);
        }
        // Prints one line per entry: name, size and the first 8 hex digits of the SHA-256 of its
        // content. A failed assert makes the command fail, so its output no longer matches.
        std::string py =
            "import zipfile,sys,hashlib\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
            "for i in z.infolist(): print(i.filename, len(z.read(i)), hashlib.sha256(z.read(i)).hexdigest()[:8])\n";
        std::ofstream(map / "lees.py") << py;
        std::string verwacht;
        for (const auto& [naam, inhoud] : g.invoer) {
            // Python prints the names; compare sizes against the source and the checksum via a second run.
            verwacht += naam + " " + std::to_string(inhoud.size()) + " ";
            std::ofstream(map / "x.bin", std::ios::binary) << inhoud;
            // Each hash comes with the newline Python prints, which ends the expected line.
            verwacht += test::draai(
                "/usr/bin/python3 -c \"import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read())"
                ".hexdigest()[:8])\" " +
                (map / "x.bin").string());
        }
        EXPECT_EQ(test::draai("/usr/bin/python3 " + (map / "lees.py").string() + " " + pad.string()), verwacht);
    }

    // A sink that refuses ends the archive: nothing after reports success.
    ZipStroom dicht([](std::string_view) { return false; });
    EXPECT_FALSE(dicht.Begin("a"));
    EXPECT_FALSE(dicht.Schrijf("b"));
    EXPECT_FALSE(dicht.Sluit());
    fs::remove_all(map);
}

// Past 65,535 entries the archive is ZIP64: the tools see every entry, none cut off.
TEST(ZipStroom, PastTheClassicEntryLimitItIsZip64) {
    std::string tmp = (fs::temp_directory_path() / "orvanta-zip64-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmp.data()), nullptr);
    const fs::path map = tmp, pad = map / "veel.zip";
    // A 16-bit count cannot hold this: 70000 would wrap to 4464, so a reader must take the number
    // from the ZIP64 end record.
    constexpr int aantal = 70000;
    {
        std::ofstream bestand(pad, std::ios::binary);
        ZipStroom zip([&](std::string_view d) { return static_cast<bool>(bestand.write(d.data(), d.size())); });
        for (int i = 0; i < aantal; ++i) {
            ASSERT_TRUE(zip.Begin("bijlagen/" + std::to_string(i) + ".txt"));
            ASSERT_TRUE(zip.Schrijf("bestand " + std::to_string(i)));
        }
        ASSERT_TRUE(zip.Sluit());
    }
    const std::string getest = test::draai("unzip -tq " + pad.string());
    EXPECT_NE(getest.find("No errors detected"), std::string::npos) << getest;
    // Reading the last entry by way of the directory also shows that an offset far into the
    // archive is right.
    std::ofstream(map / "lees.py") << "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                                      "n=z.infolist()\nprint(len(n), n[-1].filename, z.read(n[-1]).decode())\n";
    EXPECT_EQ(test::draai("/usr/bin/python3 " + (map / "lees.py").string() + " " + pad.string()),
              "70000 bijlagen/69999.txt bestand 69999\n");
    fs::remove_all(map);
}

// An entry past 4 GiB carries its sizes in the ZIP64 field and a 64-bit descriptor.
TEST(ZipStroom, AnEntryPastFourGiBIsZip64) {
    std::string tmp = (fs::temp_directory_path() / "orvanta-zip64-groot-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmp.data()), nullptr);
    const fs::path map = tmp, pad = map / "groot.zip";
    // This is 4294979641; cut off to 32 bits it would read as 12345.
    constexpr uint64_t grootte = (uint64_t{1} << 32) + 12345;
    {
        std::ofstream bestand(pad, std::ios::binary);
        ZipStroom zip([&](std::string_view d) { return static_cast<bool>(bestand.write(d.data(), d.size())); });
        // A small entry on each side of the large one shows that its neighbours stay readable. The
        // zeros shrink about a thousandfold, so the packed size and the offsets stay below 4 GiB
        // and only the unpacked size needs the ZIP64 field.
        ASSERT_TRUE(zip.Begin("voor.txt"));
        ASSERT_TRUE(zip.Schrijf("voor"));
        ASSERT_TRUE(zip.Begin("nullen.bin"));
        // One block is written over and over: 64 rounds of 64 MiB make 4 GiB, and a last round
        // adds the 12345 bytes.
        const std::string blok(std::size_t{64} << 20, '\0');
        for (uint64_t rest = grootte; rest > 0; rest -= std::min<uint64_t>(rest, blok.size()))
            ASSERT_TRUE(zip.Schrijf(std::string_view(blok).substr(0, std::min<uint64_t>(rest, blok.size()))));
        ASSERT_TRUE(zip.Begin("na.txt"));
        ASSERT_TRUE(zip.Schrijf("na"));
        ASSERT_TRUE(zip.Sluit());
    }
    const std::string getest = test::draai("unzip -tq " + pad.string());
    EXPECT_NE(getest.find("No errors detected"), std::string::npos) << getest;
    // Reading na.txt works only if the offset after the large entry and its 64-bit descriptor is
    // right.
    std::ofstream(map / "lees.py") << "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                                      "print([(i.filename, i.file_size) for i in z.infolist()], z.read('na.txt'))\n";
    EXPECT_EQ(test::draai("/usr/bin/python3 " + (map / "lees.py").string() + " " + pad.string()),
              "[('voor.txt', 4), ('nullen.bin', " + std::to_string(grootte) + "), ('na.txt', 2)] b'na'\n");
    fs::remove_all(map);
}

}  // namespace
}  // namespace orvanta::export_
