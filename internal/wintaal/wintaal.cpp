/*
 * Picks Dutch or English from the process environment and turns one update outcome line into a
 * sentence in that language. BijwerkUitkomst splits the trimmed line at its first space, looks the
 * first word up in the zinnen table and works the remainder into the text of the matching row.
 * That row also decides whether the caller gets a value or an error.
 */
#include "wintaal/wintaal.h"

#include <cstdlib>

#include "text/text.h"

namespace orvanta::wintaal {
namespace {

// An unset variable and an empty one look the same to the caller. The view points into the
// environment itself, so it holds only until that variable changes.
std::string_view env(const char* naam) {
    const char* v = std::getenv(naam);
    return v ? std::string_view(v) : std::string_view();
}

bool isNl(std::string_view code) {
    // "nl", "nl_BE", "nl_NL.UTF-8", "nl@euro"; not "nld" nor "nn".
    return code.starts_with("nl") && (code.size() == 2 || code[2] == '_' || code[2] == '.' || code[2] == '@');
}

struct Zin {
    std::string_view code;
    bool mislukt;
    std::string_view nl;
    std::string_view en;
};

// "%s" stands for the rest of the line; FOUT appends the rest instead.
constexpr Zin zinnen[] = {
    {"FOUT", true, "Bijwerken lukte niet: ", "Updating failed: "},
    {"BEZIG", true, "Er loopt al een update; probeer het over een paar minuten opnieuw.",
     "An update is already running; try again in a few minutes."},
    {"GESTART", false, "De update naar %s is gestart. Orvanta is zo even weg en start daarna vanzelf weer.",
     "The update to %s has started. Orvanta is away for a moment and then starts again by itself."},
    {"NIEUWSTE", false, "Je hebt al de nieuwste versie (%s).", "You already have the newest version (%s)."},
    {"ONTWIKKEL", true, "Dit is een ontwikkelversie; die werkt zichzelf niet bij.",
     "This is a development build; it does not update itself."},
};

}  // namespace

bool IsNederlands() {
    // LANGUAGE is honoured by gettext only when a locale is chosen at all.
    std::string_view gekozen;
    for (const char* naam : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        gekozen = env(naam);
        if (!gekozen.empty()) break;
    }
    if (gekozen.empty() || gekozen == "C" || gekozen == "POSIX") return false;
    std::string_view voorkeur = env("LANGUAGE");
    if (!voorkeur.empty()) {
        std::string_view eerste = voorkeur.substr(0, voorkeur.find(':'));
        // "en:nl" is cut to "en" and gives English, although Dutch comes second. A list that
        // starts with a colon has an empty first entry and leaves the choice to the locale.
        if (!eerste.empty()) return isNl(eerste);
    }
    return isNl(gekozen);
}

Uitkomst<std::string> BijwerkUitkomst(std::string_view regel) {
    std::string_view schoon = text::Trim(regel);
    size_t spatie = schoon.find(' ');
    std::string_view code = schoon.substr(0, spatie);
    // Without a space, npos + 1 would wrap to 0 and make the whole line the rest.
    std::string_view rest = spatie == std::string_view::npos ? std::string_view() : schoon.substr(spatie + 1);
    bool nl = IsNederlands();
    for (const Zin& z : zinnen) {
        if (z.code != code) continue;
        std::string zin(nl ? z.nl : z.en);
        if (code == "FOUT") {
            zin.append(rest);
        } else if (size_t plek = zin.find("%s"); plek != std::string::npos) {
            // Replaces one "%s" only, so a "%s" inside the rest stays as it is. A row without "%s"
            // drops the rest.
            zin.replace(plek, 2, rest);
        }
        if (z.mislukt) return fout(std::move(zin));
        return zin;
    }
    return std::string(regel);
}

}  // namespace orvanta::wintaal
