/*
 * Small files pass between the desk and its helpers through a list of candidate folders. A writer
 * stops at the first folder that accepts the file and leaves older copies elsewhere in place, so a
 * reader has to compare times and take the newest. Writer and reader must therefore be given the
 * same list. The address functions build on this and fall back on port 8484.
 */
#include "orvanta/adres.h"

#include <unistd.h>

#include <cstdlib>

#include "log/log.h"
#include "orvanta/omgeving.h"
#include "platform/system.h"
#include "text/text.h"

namespace orvanta::app {
namespace fs = std::filesystem;

std::vector<fs::path> adresMappen() {
    std::vector<fs::path> mappen;
    if (auto exe = platform::ExecutablePath()) mappen.push_back(exe->parent_path());
    mappen.emplace_back("/run/orvanta");
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) mappen.push_back(fs::path(xdg) / "orvanta");
    return mappen;
}

std::string adresPad() {
    auto exe = platform::ExecutablePath();
    if (!exe) return "";
    return (exe->parent_path() / adresBestand).string();
}

std::optional<fs::path> schrijfNaastProgramma(std::string_view naam, std::string_view inhoud,
                                              const std::vector<fs::path>& mappen) {
    for (size_t i = 0; i < mappen.size(); ++i) {
        // Only the fallback folders are made here; the program's folder exists.
        // The service's runtime folder must be readable by the tray (0755). A
        // folder that cannot be made is passed over for the next.
        if (i > 0 && !platform::MakeDirectories(mappen[i], 0755)) continue;
        fs::path pad = mappen[i] / naam;
        if (platform::WriteFileAtomic(pad, inhoud, 0644)) return pad;
    }
    return std::nullopt;
}

std::optional<std::string> leesNaastProgramma(std::string_view naam, const std::vector<fs::path>& mappen) {
    std::optional<fs::path> nieuwste;
    fs::file_time_type tijd{};
    for (const auto& map : mappen) {
        std::error_code ec;
        fs::path pad = map / naam;
        auto t = fs::last_write_time(pad, ec);
        if (ec || !fs::is_regular_file(pad, ec)) continue;
        // The first file found is accepted whatever its time, as the default value of tijd is the
        // clock's epoch, which need not lie before real file times. On equal times the earlier
        // folder wins.
        if (!nieuwste || t > tijd) {
            nieuwste = pad;
            tijd = t;
        }
    }
    if (!nieuwste) return std::nullopt;
    return platform::ReadFile(*nieuwste);
}

void verwijderNaastProgramma(std::string_view naam, const std::vector<fs::path>& mappen) {
    // A failing unlink is ignored, as a folder without the file is normal.
    for (const auto& map : mappen) ::unlink((map / naam).c_str());
}

std::optional<fs::path> schrijfAdres(int poort, const std::vector<fs::path>& mappen) {
    auto pad = schrijfNaastProgramma(adresBestand, "http://localhost:" + std::to_string(poort) + "/\r\n", mappen);
    if (pad && !mappen.empty() && pad->parent_path() != mappen.front())
        log::Line("adresbestand staat in " + pad->string() + " (de map van het programma is niet schrijfbaar)");
    return pad;
}

std::string leesAdres(const std::vector<fs::path>& mappen) {
    // Only the newest file counts: when its content is refused, an older valid one is not tried.
    if (auto inhoud = leesNaastProgramma(adresBestand, mappen)) {
        std::string_view adres = text::Trim(*inhoud);
        if (adres.size() > 16 && adres.starts_with("http://localhost:")) return std::string(adres);
    }
    return "http://localhost:8484/";
}

}  // namespace orvanta::app
