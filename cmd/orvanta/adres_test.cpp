/*
 * Both tests work on real files in a temp folder named after the process id, so parallel runs do
 * not meet. The first writes an address with the program folder writable and another with it
 * closed, and reads back after each write. The second feeds contents straight to the reader and
 * checks which are taken and which give the default address.
 */
#include "orvanta/adres.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

TEST(Adres, WrittenWhereItCanBeAndReadBack) {
    fs::path root = fs::temp_directory_path() / ("adres-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "programma");
    std::vector<fs::path> mappen{root / "programma", root / "run/orvanta"};

    EXPECT_EQ(leesAdres(mappen), "http://localhost:8484/") << "no file at all";
    auto pad = schrijfAdres(9123, mappen);
    ASSERT_TRUE(pad);
    EXPECT_EQ(*pad, root / "programma/orvanta-adres.txt");
    std::ifstream in(*pad, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "http://localhost:9123/\r\n");
    // 17 characters up to and including the second colon, 4 for the port, 1 slash and 2 for the
    // line end.
    EXPECT_EQ(ss.str().size(), 24u);
    EXPECT_EQ(leesAdres(mappen), "http://localhost:9123/");

    // A program folder the service may not write: the next folder takes it,
    // and the reader finds the newer file there.
    if (::geteuid() != 0) {
        ::chmod((root / "programma").c_str(), 0555);
    } else {
        // root writes anywhere; stand the folder in with a file of the same name.
        fs::remove_all(root / "programma");
        std::ofstream(root / "programma") << "geen map";
        fs::create_directories(root / "oud");
        mappen[0] = root / "programma";
    }
    // For a normal user the file with port 9123 is still there. Equal times would let that earlier
    // folder win, so the second write must be measurably later.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pad = schrijfAdres(8500, mappen);
    ASSERT_TRUE(pad);
    EXPECT_EQ(*pad, root / "run/orvanta/orvanta-adres.txt");
    EXPECT_EQ(leesAdres(mappen), "http://localhost:8500/");
    ::chmod((root / "programma").c_str(), 0755);
    fs::remove_all(root);
}

TEST(Adres, OnlyALocalHttpAddressIsAccepted) {
    fs::path map = fs::temp_directory_path() / ("adres-lees-" + std::to_string(::getpid()));
    fs::create_directories(map);
    struct Geval {
        std::string inhoud, adres;
    } gevallen[] = {
        {"  http://localhost:9000/\r\n", "http://localhost:9000/"},
        {"https://localhost:9000/\r\n", "http://localhost:8484/"},
        {"", "http://localhost:8484/"},
        {"http://example.org:80/", "http://localhost:8484/"},
    };
    for (const auto& g : gevallen) {
        // The temporary stream closes at the end of this statement, so the content is written out
        // before leesAdres reads it.
        std::ofstream(map / "orvanta-adres.txt", std::ios::binary) << g.inhoud;
        EXPECT_EQ(leesAdres({map}), g.adres) << g.inhoud;
    }
    fs::remove_all(map);
}

}  // namespace
}  // namespace orvanta::app
