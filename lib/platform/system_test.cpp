/*
 * Exercises the system helpers against real kernel objects: folders and links under the temporary
 * directory, a pseudo-terminal, pipes and a datagram socket. The SecureFolder tests build a tree,
 * loosen it, run the call and then read modes and owners back with lstat. The ReadHidden tests
 * play both the typist and the reader, and the notification test is its own service manager. Names
 * carry the process id so that parallel runs stay apart. The test that hands files to another
 * account needs root and is skipped without it.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports on itself and not on its target. The mask keeps the setuid, setgid
// and sticky bits, so a stray one makes a comparison with 0700 fail.
mode_t modeOf(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(SecureFolder, OwnerOnlyThroughoutWithoutFollowingLinks) {
    fs::path root = fs::temp_directory_path() / ("platform-map-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "buiten");
    std::ofstream(root / "buiten/geheim") << "x";
    ::chmod((root / "buiten/geheim").c_str(), 0644);

    fs::path map = root / "nieuw/data";  // the parent is created too
    // This first call covers creation; the second one below covers tightening a folder that
    // already has content.
    ASSERT_TRUE(SecureFolder(map));
    EXPECT_EQ(modeOf(map), 0700u);

    // The content is made first and then given explicit modes with chmod, because modes at
    // creation depend on the umask of whoever runs the test.
    fs::create_directories(map / "uploads/12");
    std::ofstream(map / "app.log") << "x";
    std::ofstream(map / "uploads/12/bijlage.pdf") << "x";
    std::ofstream(map / "hulp.sh") << "x";
    ::chmod(map.c_str(), 0755);
    ::chmod((map / "uploads").c_str(), 0775);
    ::chmod((map / "app.log").c_str(), 0644);
    ::chmod((map / "uploads/12/bijlage.pdf").c_str(), 0666);
    ::chmod((map / "hulp.sh").c_str(), 0755);
    fs::create_symlink(root / "buiten/geheim", map / "link");

    // Handing the tree to the user who owns it already takes the path with an owner without
    // needing root, as chown is called only where the uid or gid differs.
    auto me = Owner{::getuid(), ::getgid()};
    ASSERT_TRUE(SecureFolder(map, me));
    EXPECT_EQ(modeOf(map), 0700u);
    EXPECT_EQ(modeOf(map / "uploads"), 0700u);
    EXPECT_EQ(modeOf(map / "uploads/12"), 0700u);
    // Files keep just their owner bits: 0644 & 0700 gives 0600, 0666 also gives 0600, and the
    // script's 0755 gives 0700, so it stays executable.
    EXPECT_EQ(modeOf(map / "app.log"), 0600u);
    EXPECT_EQ(modeOf(map / "uploads/12/bijlage.pdf"), 0600u);
    EXPECT_EQ(modeOf(map / "hulp.sh"), 0700u);
    EXPECT_EQ(modeOf(root / "buiten/geheim"), 0644u) << "a link's target is left alone";

    // A folder that cannot be made is an error and touches nothing.
    EXPECT_FALSE(SecureFolder(map / "app.log" / "onder"));
    fs::remove_all(root);
}

// Like modeOf, this looks at the entry itself and never through a link.
uid_t ownerOf(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_uid;
}

// Handing the folder to another account (as the installation does, as root) gives
// it nothing outside the folder: not through a link to a file or a folder, not
// through a hard link to another user's file, not through the folder itself
// being a link.
TEST(SecureFolder, HandsNothingOutsideToTheAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const fs::path root = fs::temp_directory_path() / ("platform-links-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "buiten/diep");
    std::ofstream(root / "buiten/geheim") << "x";
    ::chmod((root / "buiten/geheim").c_str(), 0644);
    ::chmod((root / "buiten").c_str(), 0755);
    const fs::path map = root / "data";
    fs::create_directories(map / "sub");
    std::ofstream(map / "sub/eigen.txt") << "x";
    fs::create_symlink(root / "buiten/geheim", map / "link");
    fs::create_symlink(root / "buiten", map / "sub/maplink");
    // The file now has two links and belongs to root, not to the new account, so the walk must
    // report it and leave it alone. Changing it here would change "buiten/geheim" as well, since
    // both names are the same file.
    fs::create_hard_link(root / "buiten/geheim", map / "hard");
    // Plain numbers will do: fchown does not require that an account with this id exists.
    const Owner account{65534, 65534};

    // The walk goes on after the hard link is refused, so the call returns an error and yet the
    // checks below find the rest of the tree handed over.
    const auto r = SecureFolder(map, account);
    ASSERT_FALSE(r) << "the hard link is reported";
    EXPECT_NE(r.error().tekst().find((map / "hard").string()), std::string::npos) << r.error().tekst();
    EXPECT_EQ(ownerOf(map), 65534u);
    EXPECT_EQ(ownerOf(map / "sub"), 65534u);
    EXPECT_EQ(ownerOf(map / "sub/eigen.txt"), 65534u);
    EXPECT_EQ(modeOf(map / "sub/eigen.txt"), 0600u);
    // "buiten" is reachable through "sub/maplink" and the secret file through both "link" and
    // "hard", so root still owning them shows that none of these ways was taken.
    for (const char* buiten : {"buiten", "buiten/geheim", "buiten/diep"}) EXPECT_EQ(ownerOf(root / buiten), 0u) << buiten;
    EXPECT_EQ(modeOf(root / "buiten/geheim"), 0644u);
    EXPECT_EQ(modeOf(root / "buiten"), 0755u);

    // The folder itself a link: refused before anything is touched.
    fs::create_symlink(root / "buiten", root / "datalink");
    // MakeDirectories accepts the link because it leads to an existing folder; the refusal comes
    // from the open with O_NOFOLLOW that follows it.
    EXPECT_FALSE(SecureFolder(root / "datalink", account));
    EXPECT_EQ(ownerOf(root / "buiten"), 0u);
    EXPECT_EQ(modeOf(root / "buiten"), 0755u);
    fs::remove_all(root);
}

// The slave end serves as the terminal that ReadHidden reads, and the master end as the keyboard
// and screen.
TEST(ReadHidden, TypedLineIsNotEchoedAndModeComesBack) {
    int master, slave;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);

    // Starts as an error, so the check after the join passes only if the reader really stored a
    // line.
    Uitkomst<std::string> gelezen = fout("niet gelezen");
    // ReadHidden blocks until a line arrives, so it needs its own thread while this one types.
    std::thread lezer([&] { gelezen = ReadHidden(slave, out[1]); });
    // Wait until echo is off, then type as a person would.
    for (int i = 0; i < 500; ++i) {
        // Polls for at most 500 times 2 milliseconds, about one second. Typing sooner would let
        // the terminal echo the text before ReadHidden has switched echo off.
        termios t{};
        ::tcgetattr(slave, &t);
        if (!(t.c_lflag & ECHO)) break;
        ::usleep(2000);
    }
    // Both line end characters are sent. Whether or not the terminal translates the carriage
    // return, the result must hold neither, as ReadHidden strips both from the end.
    const char typed[] = "g3heim wachtwoord\r\n";
    ASSERT_EQ(::write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    // Must come before the result is read: the join is what makes the other thread's write to it
    // visible here.
    lezer.join();
    ASSERT_TRUE(gelezen) << gelezen.error().tekst();
    EXPECT_EQ(*gelezen, "g3heim wachtwoord");

    // Nothing of the typed text came back on the terminal.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[256];
    // In non-blocking mode an empty terminal gives -1 instead of waiting, which the next line
    // turns into an empty string.
    ssize_t n = ::read(master, buf, sizeof buf);
    std::string echoed = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    EXPECT_EQ(echoed.find("g3heim"), std::string::npos) << echoed;
    // The empty line went to the output.
    char nl = 0;
    EXPECT_EQ(::read(out[0], &nl, 1), 1);
    EXPECT_EQ(nl, '\n');
    termios na{};
    ::tcgetattr(slave, &na);
    // The old mode is put back when ReadHidden returns, so after the join echo must be on again.
    EXPECT_TRUE(na.c_lflag & ECHO);
    ::close(master);
    ::close(slave);
    ::close(out[0]);
    ::close(out[1]);
}

TEST(ReadHidden, FromAPipeReadsOneLineOnly) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const char typed[] = "eerste\nnog een\n";
    // Both lines are in the pipe before the first call. A buffered read would swallow the second
    // line along with the first, and the next call would find nothing.
    ASSERT_EQ(::write(in[1], typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    EXPECT_EQ(*ReadHidden(in[0], out[1]), "eerste");
    EXPECT_EQ(*ReadHidden(in[0], out[1]), "nog een");
    ::close(in[1]);
    // With the write end closed and the pipe drained, read returns 0, which ReadHidden treats as
    // the end of the line and not as a failure.
    EXPECT_EQ(*ReadHidden(in[0], out[1]), "") << "end of input is an empty line";
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

TEST(ServiceManagerNotify, SendsStateToTheSocket) {
    std::string path = (fs::temp_directory_path() / ("notify-" + std::to_string(::getpid()))).string();
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the path stays terminated even when it
    // is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    // The datagram is queued on the socket by the time this returns, so the receive below need not
    // wait.
    NotifyServiceManager("READY=1");
    unsetenv("NOTIFY_SOCKET");
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // A failed receive gives an empty string and so a plain mismatch, without reading the unset
    // buffer.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "READY=1");
    EXPECT_FALSE(StartedByServiceManager()) << "a test runner is not a systemd service";
    ::close(fd);
    ::unlink(path.c_str());
}

}  // namespace
}  // namespace orvanta::platform
