/*
 * Answers questions about one user record from its own fields, without touching the database. The
 * role predicates all rest on `HeeftRol`, which walks the comma-separated roles, and
 * `KanAanmelden` adds the state, address and expiry of the account. The tests for initials work on
 * decoded characters, so accented and non-Latin capitals count as well.
 */
#include "store/gebruiker.h"

#include "store/tekstbewerking.h"
#include "store/tijd.h"
#include "text/text.h"

namespace orvanta::store {

bool Gebruiker::HeeftRol(std::string_view rol) const {
    if (Rol == rol) return true;
    std::string_view rest = Rollen;
    while (!rest.empty()) {
        std::size_t komma = rest.find(',');
        // Without a comma substr takes all that is left, and the check for npos below then ends
        // the walk.
        std::string_view deel = rest.substr(0, komma);
        if (trimSpatie(deel) == rol) return true;
        if (komma == std::string_view::npos) break;
        rest.remove_prefix(komma + 1);
    }
    return false;
}

bool Gebruiker::IsAgent() const {
    return HeeftRol(RolAgent) || HeeftRol(RolManager) || HeeftRol(RolServiceManager);
}

bool KanAanmelden(const Gebruiker& g, std::chrono::system_clock::time_point nu) {
    if (!g.MagInloggen() || !g.Actief || trimSpatie(g.Email).empty()) return false;
    if (g.Verloopt.empty()) return true;
    const auto verloopt = LeesTijd(g.Verloopt);
    // The expiry moment itself counts as passed.
    return verloopt && *verloopt > nu;
}

bool MsAanmeldenIngesteld(std::string_view client, std::string_view functies) {
    if (trimSpatie(client).empty()) return false;
    if (trimSpatie(functies).empty()) return true;
    while (true) {
        const auto komma = functies.find(',');
        // The function word must match exactly after trimming.
        if (trimSpatie(functies.substr(0, komma)) == "inloggen") return true;
        if (komma == std::string_view::npos) return false;
        functies.remove_prefix(komma + 1);
    }
}

std::vector<std::string> Gebruiker::RolNamen() const {
    static constexpr std::pair<std::string_view, std::string_view> namen[] = {
        {RolMelder, "Gebruiker"},
        {RolAgent, "Agent"},
        {RolBeheerder, "Beheerder"},
        {RolServiceManager, "Service manager"},
    };
    std::vector<std::string> uit;
    for (const auto& [rol, naam] : namen) {
        if (HeeftRol(rol)) uit.emplace_back(naam);
    }
    return uit;
}

bool IsVoorletters(std::string_view woord) {
    // One or more upper-case letters, each optionally followed by "." and
    // white space; the whole word must match.
    if (woord.empty()) return false;
    std::size_t pos = 0;
    while (pos < woord.size()) {
        // `DecodeAt` moves `pos` past the character it read, which may take several bytes.
        if (!text::IsUpper(text::DecodeAt(woord, pos))) return false;
        if (pos < woord.size() && woord[pos] == '.') ++pos;
        while (pos < woord.size()) {
            // Reads ahead on a copy, so a character that is no white space stays for the next
            // round.
            std::size_t volgende = pos;
            if (!text::IsSpace(text::DecodeAt(woord, volgende))) break;
            pos = volgende;
        }
    }
    return true;
}

bool BeginMetVoorletters(std::string_view naam) {
    auto woorden = woordenVan(naam);
    if (woorden.size() < 2) return false;
    std::string_view eerste = woorden.front();
    if (!IsVoorletters(eerste)) return false;
    // "AB" consists of capitals but has neither a full stop at the end nor a length of one.
    return eerste.back() == '.' || text::Length(eerste) == 1;
}

}  // namespace orvanta::store
