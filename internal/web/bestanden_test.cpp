/*
 * Checks the file helpers in two ways. The name, path and extension rules run as tables of input
 * and expected output, with no disk access. The storing and serving tests work on real files:
 * uploads are written into a temporary folder and judged by what is then on disk, and
 * `serveerBestand` runs behind a real HTTP server on a local port, judged by the raw response
 * text. Each test that needs a folder makes its own, which is removed with everything in it when
 * the owning object goes.
 */
#include "web/bestanden.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "http/body.h"
#include "http/server.h"
#include "http/test_support.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;
using http::testing::RawClient;

// Owns one fresh folder for the lifetime of the object. When the folder cannot be made `pad_`
// stays empty, and the destructor then removes nothing.
class TijdelijkeMap {
  public:
    TijdelijkeMap() {
        std::string sjabloon = (fs::temp_directory_path() / "orvanta-web-XXXXXX").string();
        // `mkdtemp` replaces the six X's in the string's own buffer, so `sjabloon` holds the real
        // folder name only after a successful call.
        if (::mkdtemp(sjabloon.data()) != nullptr) pad_ = sjabloon;
    }
    ~TijdelijkeMap() {
        // The overload with an error code keeps `remove_all` from throwing out of the destructor
        // on a file system error.
        std::error_code ec;
        if (!pad_.empty()) fs::remove_all(pad_, ec);
    }
    const fs::path& pad() const { return pad_; }

  private:
    fs::path pad_;
};

void schrijf(const fs::path& pad, std::string_view inhoud) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete on return. An existing file is truncated first.
    std::ofstream(pad, std::ios::binary) << inhoud;
}

int modus(const fs::path& pad) {
    struct stat st {};
    // The mask drops the file type bits and keeps the permission bits, so the result compares
    // directly with 0600 or 0700. A path that cannot be read gives -1, which equals no mode.
    return ::stat(pad.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST(Dispositie, FileNameParameter) {
    // The rows cover the three written forms. A plain name is a bare token, a space or quote
    // forces a quoted string, and a byte outside ASCII forces the extended form: "é" is the bytes
    // C3 A9, hence "caf%C3%A9.pdf". In that form the space and parentheses are escaped as well,
    // while the quoted form leaves "%" as it is.
    struct Geval {
        std::string_view kind, naam, verwacht;
    } gevallen[] = {
        {"attachment", "Rapport.PDF", "attachment; filename=Rapport.PDF"},
        {"inline", "scan.png", "inline; filename=scan.png"},
        {"attachment", "jaar verslag.pdf", "attachment; filename=\"jaar verslag.pdf\""},
        {"attachment", "zeg \"hoi\".txt", "attachment; filename=\"zeg \\\"hoi\\\".txt\""},
        {"attachment", "café.pdf", "attachment; filename*=utf-8''caf%C3%A9.pdf"},
        {"attachment", "weg naar 'x' 100%.pdf", "attachment; filename=\"weg naar 'x' 100%.pdf\""},
        {"attachment", "Überzicht (1).txt", "attachment; filename*=utf-8''%C3%9Cberzicht%20%281%29.txt"},
        // Only the last element of a path, with "\" a separator too, and no drive part.
        {"attachment", "../../etc/passwd", "attachment; filename=passwd"},
        {"attachment", "C:\\Users\\jan\\brief.doc", "attachment; filename=brief.doc"},
        {"attachment", "D:brief.doc", "attachment; filename=brief.doc"},
        // Control characters go; a name of nothing else still gives a valid header.
        {"attachment", "a\nb\tc\x7f.txt", "attachment; filename=abc.txt"},
        {"attachment", "\r\n\x01", "attachment; filename=\"\""},
        {"attachment", "", "attachment; filename=\"\""},
    };
    for (const auto& g : gevallen) EXPECT_EQ(dispositie(g.kind, g.naam), g.verwacht) << g.naam;
}

TEST(BinnenMap, OnlyStrictlyInside) {
    // None of these paths needs to exist, as the check is lexical.
    // "/data/uploads/12/../../brennick.db" cleans to "/data/brennick.db" and falls outside, while
    // "/data/uploadsx/a" shares the folder's characters but not its last element, so comparing a
    // plain prefix would wrongly accept it.
    struct Geval {
        std::string_view pad, map;
        bool binnen;
    } gevallen[] = {
        {"/data/uploads/12/ab.pdf", "/data/uploads", true},
        {"/data/uploads/12/../13/ab.pdf", "/data/uploads/", true},
        {"/data//uploads/./x", "/data/uploads", true},
        {"data/uploads/x", "data/uploads", true},
        {"x", ".", true},
        {"/data/uploads", "/data/uploads", false},
        {"/data/uploads/", "/data/uploads", false},
        {"/data/uploads/../geheim.db", "/data/uploads", false},
        {"/data/uploads/12/../../brennick.db", "/data/uploads", false},
        {"/data/uploadsx/a", "/data/uploads", false},
        {"/data/uploads/..verstopt", "/data/uploads", false},
        {"../x", ".", false},
        {"/data/uploads/x", "data/uploads", false},
        {"data/uploads/x", "/data/uploads", false},
        {"/etc/passwd", "/data/uploads", false},
        // A backslash is an ordinary character in a Linux path.
        {"/data/uploads/..\\brennick.db", "/data/uploads", false},
        {"/data/uploads/a\\..\\..\\b", "/data/uploads", true},
    };
    for (const auto& g : gevallen) EXPECT_EQ(binnenMap(g.pad, g.map), g.binnen) << g.pad << " in " << g.map;
}

TEST(VeiligeExtensie, KeptOnlyWhenShortAndPlain) {
    // The length limit is tested from both sides: eleven letters plus the dot make 12 bytes and
    // are kept, twelve letters make 13 and are dropped. In "map.d/notes" the dot belongs to the
    // folder, so no extension is found; in ".bashrc" the whole name counts as one.
    struct Geval {
        std::string_view naam, ext;
    } gevallen[] = {
        {"scan.JPG", ".jpg"},
        {"report.tar.gz", ".gz"},
        {"notes", ""},
        {"x.abcdefghijk", ".abcdefghijk"},  // 12 bytes with the dot
        {"x.abcdefghijkl", ""},
        {"a.b c", ""},
        {"a.é", ""},
        {"a.p-f", ""},
        {"naam.", "."},
        {"map.d/notes", ""},
        {"C:\\map.d\\foto.PNG", ".png"},
        {".bashrc", ".bashrc"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(veiligeExtensie(g.naam), g.ext) << g.naam;
}

// A source of `n` bytes of "x", counting what was asked of it.
struct TelBron {
    uint64_t n;
    // Bytes handed out so far; it never passes `n`, so `n - gelezen` cannot wrap around.
    uint64_t gelezen = 0;
    std::optional<size_t> operator()(char* buf, size_t max) {
        // The minimum is taken in 64 bits, before narrowing to `size_t`. Once `gelezen` reaches
        // `n` this gives 0, which is how a `Bron` reports its end.
        size_t k = size_t(std::min<uint64_t>(max, n - gelezen));
        std::fill(buf, buf + k, 'x');
        gelezen += k;
        return k;
    }
};

TEST(BewaarUpload, CapRandomNamesAndFolderRules) {
    TijdelijkeMap tmp;
    std::string map = (tmp.pad() / "uploads" / "2026-0001").string();
    constexpr uint64_t cap = 100000;

    TelBron precies{cap};
    // `std::function` copies its callable; `std::ref` makes it call this very object, so its
    // counter can be read afterwards.
    auto a = bewaarUpload(std::ref(precies), map, "Scan.JPG", cap);
    ASSERT_TRUE(a.has_value()) << a.error().tekst();
    EXPECT_EQ(a->bytes, cap);
    EXPECT_EQ(fs::file_size(a->pad), cap);
    EXPECT_TRUE(std::regex_match(fs::path(a->pad).filename().string(), std::regex("[0-9a-f]{16}\\.jpg")));
    EXPECT_EQ(fs::path(a->pad).parent_path(), fs::path(map));
    EXPECT_EQ(modus(a->pad), 0600);
    EXPECT_EQ(modus(map), 0700);
    // The missing parent gets the same closed mode as the folder itself.
    EXPECT_EQ(modus(tmp.pad() / "uploads"), 0700);

    // The same name again gets another stored name.
    TelBron weer{10};
    auto b = bewaarUpload(std::ref(weer), map, "Scan.JPG", cap);
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(a->pad, b->pad);

    // One byte over is refused, leaving nothing; an endless source is cut after cap + 1 bytes.
    for (uint64_t grootte : {cap + 1, uint64_t(1) << 40}) {
        TelBron te{grootte};
        auto c = bewaarUpload(std::ref(te), map, "groot.bin", cap);
        ASSERT_FALSE(c.has_value());
        EXPECT_TRUE(isTeGroot(c.error()));
        EXPECT_EQ(c.error().tekst(), "het bestand is te groot");
        // Both sizes stop at 100001 bytes: the one byte past the cap is what tells an upload of
        // exactly `cap` bytes from a larger one.
        EXPECT_EQ(te.gelezen, cap + 1);
    }
    // Only the files of `a` and `b` remain. Counting every entry also catches a partial file under
    // an unexpected name.
    EXPECT_EQ(std::distance(fs::directory_iterator(map), fs::directory_iterator()), 2);

    // A read error leaves no file either, and is no "too large".
    int keer = 0;
    auto d = bewaarUpload(
        [&keer](char* buf, size_t n) -> std::optional<size_t> {
            // The first call delivers up to five bytes and the second fails, so the error comes
            // after data has already been received.
            if (keer++ > 0) return std::nullopt;
            std::fill(buf, buf + std::min<size_t>(n, 5), 'y');
            return std::min<size_t>(n, 5);
        },
        map, "half.txt", cap);
    ASSERT_FALSE(d.has_value());
    EXPECT_FALSE(isTeGroot(d.error()));
    EXPECT_EQ(std::distance(fs::directory_iterator(map), fs::directory_iterator()), 2);

    // A folder that cannot be made (a file stands in its way) is an error.
    schrijf(tmp.pad() / "bezet", "");
    // `precies` was used up by the first upload and now yields no bytes, so the cap cannot be what
    // causes this error.
    EXPECT_FALSE(bewaarUpload(std::ref(precies), (tmp.pad() / "bezet" / "1").string(), "a.txt", cap).has_value());
}

TEST(BewaarUpload, FromRequestBody) {
    TijdelijkeMap tmp;
    auto data = http::BodyData::Memory("inhoud van het bestand");
    http::BodyReader lezer(data, 0, data->Size());
    auto a = bewaarUpload(lezer, tmp.pad().string(), "notes", 1000);
    ASSERT_TRUE(a.has_value()) << a.error().tekst();
    // "notes" has no extension, so the stored name has none either.
    EXPECT_EQ(fs::path(a->pad).extension(), "");
    std::ifstream in(a->pad);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "inhoud van het bestand");
}

// serveerBestand behind a real server: the query names the file, the download name and inline.
class ServeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        schrijf(tmp_.pad() / "f", "0123456789");
        schrijf(tmp_.pad() / "leeg", "");
        fs::create_directory(tmp_.pad() / "map");
        // The handler captures `this` and uses `tmp_` on the server's side, so the server has to
        // stop before the fixture's members are destroyed.
        server_ = std::make_unique<http::Server>([this](http::Request& r, http::ResponseWriter& w) {
            serveerBestand(w, r, (tmp_.pad() / r.query.Get("pad")).string(), r.query.Get("naam"),
                           r.query.Get("inline") == "1");
        });
        // Port 0 lets the system pick a free port, which keeps parallel runs from colliding; the
        // returned value is the port in use.
        auto p = server_->Listen("127.0.0.1", 0);
        ASSERT_TRUE(p.has_value());
        poort_ = *p;
    }
    // Runs even when the assertion in `SetUp` fails; `server_` is already set by then.
    void TearDown() override { server_->Stop(std::chrono::seconds(1)); }

    // Each line in `koppen` must end in CRLF itself, because the final CRLF added here closes the
    // header block. Names are query-escaped so that spaces, backslashes and UTF-8 bytes reach the
    // handler unchanged.
    std::string haal(std::string_view pad, std::string_view naam, bool inline_, std::string_view koppen = "") {
        RawClient c(poort_);
        c.Send("GET /?pad=" + http::QueryEscape(pad) + "&naam=" + http::QueryEscape(naam) +
               "&inline=" + (inline_ ? "1" : "0") + " HTTP/1.1\r\nHost: x\r\n" + std::string(koppen) + "\r\n");
        return c.ReadResponse();
    }

    TijdelijkeMap tmp_;
    std::unique_ptr<http::Server> server_;
    uint16_t poort_ = 0;
};

bool heeft(const std::string& antwoord, std::string_view regel) {
    // The CRLF pins the end of the line, so "Content-Length: 0" cannot match a value that merely
    // starts with it.
    return antwoord.find(std::string(regel) + "\r\n") != std::string::npos;
}

TEST_F(ServeerTest, InlineOnlyForViewableTypes) {
    // Each row requests the same ten-byte file "f", so type and disposition can follow only from
    // the download name and the inline flag. "map.png\echt.exe" shows that the extension is taken
    // from the last element.
    struct Geval {
        std::string_view naam;
        bool inline_;
        std::string_view type, dispositie;
    } gevallen[] = {
        {"Rapport.PDF", true, "application/pdf", "inline; filename=Rapport.PDF"},
        {"Rapport.PDF", false, "application/octet-stream", "attachment; filename=Rapport.PDF"},
        {"foto.jpeg", true, "image/jpeg", "inline; filename=foto.jpeg"},
        {"lees mij.txt", true, "text/plain; charset=utf-8", "inline; filename=\"lees mij.txt\""},
        {"pagina.html", true, "application/octet-stream", "attachment; filename=pagina.html"},
        {"logo.svg", true, "application/octet-stream", "attachment; filename=logo.svg"},
        {"geen-extensie", true, "application/octet-stream", "attachment; filename=geen-extensie"},
        {"map.png\\echt.exe", true, "application/octet-stream", "attachment; filename=echt.exe"},
        {"Ünïcode.pdf", true, "application/pdf", "inline; filename*=utf-8''%C3%9Cn%C3%AFcode.pdf"},
    };
    for (const auto& g : gevallen) {
        std::string a = haal("f", g.naam, g.inline_);
        SCOPED_TRACE(g.naam);
        // `rfind` with position 0 looks only at the start of the text, so this is a prefix test.
        EXPECT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a;
        EXPECT_TRUE(heeft(a, "Content-Type: " + std::string(g.type))) << a;
        EXPECT_TRUE(heeft(a, "Content-Disposition: " + std::string(g.dispositie))) << a;
        EXPECT_TRUE(heeft(a, "X-Content-Type-Options: nosniff")) << a;
        EXPECT_TRUE(heeft(a,
                          "Content-Security-Policy: default-src 'none'; img-src 'self' data:; "
                          "style-src 'unsafe-inline'; sandbox"))
            << a;
        EXPECT_TRUE(heeft(a, "Cache-Control: private, no-store")) << a;
        EXPECT_EQ(http::testing::BodyOf(a), "0123456789");
    }
}

TEST_F(ServeerTest, RangesConditionalsAndMissingFiles) {
    // A fixed modification time, so the conditional answers are exact.
    auto tijd = std::chrono::system_clock::from_time_t(1700000000);
    // Whole seconds, because HTTP dates carry nothing finer and the header must match the file's
    // time exactly.
    utimbuf u{1700000000, 1700000000};
    ASSERT_EQ(::utime((tmp_.pad() / "f").c_str(), &u), 0);
    std::string lm = http::FormatHttpDate(tijd);

    // Both ends of a range are inclusive: 2-4 is three bytes, out of a total of 10.
    std::string a = haal("f", "f.txt", true, "Range: bytes=2-4\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 206", 0), 0u) << a;
    EXPECT_TRUE(heeft(a, "Content-Range: bytes 2-4/10")) << a;
    EXPECT_EQ(http::testing::BodyOf(a), "234");

    // A range without a start counts from the end: the last three bytes.
    a = haal("f", "f.txt", true, "Range: bytes=-3\r\n");
    EXPECT_EQ(http::testing::BodyOf(a), "789");

    // A range whose If-Range no longer matches gets the whole file.
    a = haal("f", "f.txt", true, "Range: bytes=2-4\r\nIf-Range: Mon, 02 Jan 2006 15:04:05 GMT\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a;
    a = haal("f", "f.txt", true, "Range: bytes=2-4\r\nIf-Range: " + lm + "\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 206", 0), 0u) << a;

    // The range starts at 20, past the ten bytes of the file, so nothing can be sent.
    a = haal("f", "f.txt", true, "Range: bytes=20-30\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 416", 0), 0u) << a;

    EXPECT_TRUE(heeft(haal("f", "f.txt", true), "Last-Modified: " + lm));
    // A date equal to the modification time counts as unchanged; the request below, an hour
    // earlier, gets the full file.
    a = haal("f", "f.txt", true, "If-Modified-Since: " + lm + "\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 304", 0), 0u) << a;
    a = haal("f", "f.txt", true, "If-Modified-Since: " + http::FormatHttpDate(tijd - std::chrono::hours(1)) + "\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a;

    a = haal("leeg", "leeg.pdf", true);
    EXPECT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a;
    EXPECT_TRUE(heeft(a, "Content-Length: 0")) << a;

    for (std::string_view pad : {"ontbreekt", "map"}) {
        a = haal(pad, "x.pdf", true);
        EXPECT_EQ(a.rfind("HTTP/1.1 404", 0), 0u) << a;
        EXPECT_EQ(http::testing::BodyOf(a), "404 page not found\n");
        // The error must not carry the download header, or a browser could save the 404 text as
        // "x.pdf".
        EXPECT_EQ(a.find("Content-Disposition"), std::string::npos) << a;
    }
}

}  // namespace
}  // namespace orvanta::web
