/*
 * Runs a piece of work in a forked child process, so that a crash, a hang or excessive memory use
 * there does not take the caller down. The child limits itself, does the work and sends one
 * message through a pipe: a kind byte, then the text or the error's levels. The parent reads until
 * end of file, the deadline or the size cap, reaps the child and turns message and exit status
 * into a result.
 */
#include "knowledge/afgeschermd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace orvanta::knowledge {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer reserves terabytes of address space up front.
constexpr bool kAdresruimteBegrensbaar = false;
#else
constexpr bool kAdresruimteBegrensbaar = true;
#endif

// The first byte of the child's message: the text follows, or the error's levels.
constexpr char kTekst = 'T', kFout = 'F';

// The first number in statm is the size of the whole address space in pages: 50000 pages of 4096
// bytes give 204800000. On failure it returns 0, and the child then sets no address space limit.
std::size_t adresruimte() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long paginas = 0;
    const bool gelezen = std::fscanf(f, "%lu", &paginas) == 1;
    std::fclose(f);
    return gelezen ? paginas * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// A write may take only part of the text, so the loop drops what went out and sends the rest.
void schrijfAlles(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

// An error as lines "<kind> <text of its own level>", innermost first.
std::string alsBericht(const Fout& f) {
    std::vector<const Fout*> lagen;
    for (const Fout* l = &f; l; l = l->oorzaak()) lagen.push_back(l);
    std::string uit(1, kFout);
    // Innermost first, because uitBericht builds the error from the first line and wraps it with
    // each later one.
    for (auto it = lagen.rbegin(); it != lagen.rend(); ++it) {
        std::string eigen = (*it)->tekst();
        // A level's text ends with a two-character separator and its cause's text. Of "openen:
        // geen toegang" (20), with a cause of 12, the first 6 remain: "openen".
        if (const Fout* o = (*it)->oorzaak()) eigen.resize(eigen.size() - o->tekst().size() - 2);
        // A newline ends a level in the message, so none may stay inside the text.
        for (char& c : eigen)
            if (c == '\n') c = ' ';
        uit += std::to_string(static_cast<int>((*it)->soort())) + " " + eigen + "\n";
    }
    return uit;
}

Fout uitBericht(std::string_view b) {
    std::optional<Fout> f;
    while (!b.empty()) {
        const std::size_t eind = b.find('\n');
        std::string_view regel = b.substr(0, eind);
        b = eind == std::string_view::npos ? std::string_view() : b.substr(eind + 1);
        const std::size_t spatie = regel.find(' ');
        if (spatie == std::string_view::npos) break;
        const auto soort = static_cast<FoutSoort>(std::atoi(std::string(regel.substr(0, spatie)).c_str()));
        const std::string_view tekst = regel.substr(spatie + 1);
        // Only the innermost line's kind is used here; later lines add just their text.
        f = f ? wikkel(*f, tekst) : Fout(std::string(tekst), soort);
    }
    return f.value_or(Fout("het document kon niet veilig worden gelezen", FoutSoort::ongeldig));
}

[[noreturn]] void kind(int fd, const std::function<Uitkomst<std::string>()>& werk, const Grenzen& g,
                       std::size_t ruimte) {
    // Rounded up to whole seconds, so a short limit does not become 0: 1500 gives 2, 200 gives 1.
    // At the soft limit the kernel sends SIGXCPU, which the parent recognises.
    const rlim_t seconden = static_cast<rlim_t>((g.tijd.count() + 999) / 1000);
    rlimit cpu{seconden, seconden + 1}, kern{0, 0};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_CORE, &kern);
    if (kAdresruimteBegrensbaar && ruimte > 0) {
        // The limit counts the address space inherited at the fork too, so the work's allowance
        // comes on top of it.
        rlimit as{ruimte + g.geheugen, ruimte + g.geheugen};
        ::setrlimit(RLIMIT_AS, &as);
    }
    std::string bericht;
    // No exception may leave this function: it would unwind into the caller's code, running a
    // second time in the child.
    try {
        auto uit = werk();
        if (uit) {
            // With maxUit 4, "caféx" (6 bytes) would be cut inside the é, so lengte drops to 3 and
            // "caf" is sent.
            std::size_t lengte = std::min(uit->size(), g.maxUit);
            // A cut goes back to the start of a character.
            while (lengte < uit->size() && lengte > 0 && (static_cast<unsigned char>((*uit)[lengte]) & 0xC0) == 0x80)
                --lengte;
            bericht.reserve(lengte + 1);
            bericht += kTekst;
            bericht.append(*uit, 0, lengte);
        } else {
            bericht = alsBericht(uit.error());
        }
    } catch (const std::bad_alloc&) {
        ::_exit(3);
    } catch (...) {
        ::_exit(4);
    }
    schrijfAlles(fd, bericht);
    ::_exit(0);
}

}  // namespace

// What the work changes in memory stays in the child; only its text or error comes back.
Uitkomst<std::string> Afgeschermd(const std::function<Uitkomst<std::string>()>& werk, const Grenzen& g) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fout(std::string("pipe: ") + std::strerror(errno));
    const std::size_t ruimte = adresruimte();
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Kept because the close calls may overwrite errno.
        const int e = errno;
        ::close(p[0]);
        ::close(p[1]);
        return fout(std::string("fork: ") + std::strerror(e));
    }
    if (pid == 0) {
        ::close(p[0]);
        kind(p[1], werk, g, ruimte);
    }
    ::close(p[1]);
    // This deadline also catches a child that sleeps or blocks, which uses no processor time.
    const auto tot = std::chrono::steady_clock::now() + g.tijd;
    std::string bericht;
    bool teLang = false, teVeel = false;
    char buf[64 * 1024];
    for (;;) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(tot - std::chrono::steady_clock::now());
        if (rest.count() <= 0) {
            teLang = true;
            break;
        }
        pollfd pf{p[0], POLLIN, 0};
        const int klaar = ::poll(&pf, 1, static_cast<int>(rest.count()));
        if (klaar < 0 && errno == EINTR) continue;
        // A timeout goes back to the deadline test at the top.
        if (klaar <= 0) continue;
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file, seen once the child exits; it depends on the parent having closed
        // its own write end.
        if (n <= 0) break;
        if (bericht.size() + static_cast<std::size_t>(n) > g.maxUit + 1) {
            teVeel = true;  // the child sends no more than the cap: do not trust it further
            break;
        }
        bericht.append(buf, static_cast<std::size_t>(n));
    }
    ::close(p[0]);
    // Killed before the wait, which could otherwise block on a child still at work.
    if (teLang || teVeel) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the exit status, since the parent's own SIGKILL would otherwise read as an
    // unreadable document.
    if (teLang) return fout("het lezen duurde te lang", FoutSoort::tijdslimiet);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        return fout("het lezen duurde te lang", FoutSoort::tijdslimiet);
    // Even an empty text arrives with its kind byte, so an empty message means that the child sent
    // no result.
    if (teVeel || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || bericht.empty())
        return fout("het document kon niet veilig worden gelezen", FoutSoort::ongeldig);
    if (bericht[0] == kTekst) return bericht.substr(1);
    return std::unexpected(uitBericht(std::string_view(bericht).substr(1)));
}

}  // namespace orvanta::knowledge
