/*
 * Turns raw facts about the service (systemctl output, an address file, exit statuses, HTTP
 * answers, file data) into the values a tray shows or acts on. The Dienst read by
 * DienstUitSystemctl is the input for Tip and Menu, while the outcome functions pass their text
 * through Knip so that it fits a fixed field. Nothing here starts a process or reads a file:
 * callers pass in what they found. The functions keep no state; Zelfherstart alone remembers
 * something between calls.
 */
#include "kern.h"

#include <algorithm>

#include "text/text.h"
#include "wintaal/wintaal.h"

namespace orvanta::vak {

namespace {

// Returns a view of one of its arguments, so callers copy the result into a std::string before it
// leaves them.
std::string_view T(bool nl, std::string_view nederlands, std::string_view engels) {
    return nl ? nederlands : engels;
}

// The value of `naam=` on its own line of systemctl's output.
std::string_view waarde(std::string_view uitvoer, std::string_view naam) {
    while (!uitvoer.empty()) {
        // The last line may lack a newline; find then gives npos and min turns that into the rest
        // of the text.
        const std::size_t eind = std::min(uitvoer.find('\n'), uitvoer.size());
        const std::string_view regel = text::Trim(uitvoer.substr(0, eind));
        // The '=' must follow the name directly, so "LoadStateX=loaded" is no match for
        // "LoadState". The size test comes first because it makes the index valid.
        if (regel.size() > naam.size() && regel.starts_with(naam) && regel[naam.size()] == '=')
            return regel.substr(naam.size() + 1);
        // On a last line without a newline, eind + 1 lies past the end, and remove_prefix may not
        // go beyond the size.
        uitvoer.remove_prefix(std::min(eind + 1, uitvoer.size()));
    }
    // An absent name and an empty value look the same to the caller.
    return {};
}

// The length in bytes of the UTF-8 sequence that starts with `c` (1 for a stray byte).
std::size_t lengte(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    // Bytes from 0xF8 up also get here and count as a single stray byte, as continuation bytes do
    // at the end.
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

}  // namespace

namespace {

Dienst eenUnit(std::string_view uitvoer) {
    const std::string_view laden = waarde(uitvoer, "LoadState"), actief = waarde(uitvoer, "ActiveState");
    // Must precede the activity tests: a unit that is not found still reports "inactive" and would
    // otherwise pass for a stopped service.
    if (laden != "loaded") return onbekend;
    if (actief == "active") return Dienst::actief;
    // A failed service counts as stopped, which lets Menu offer Start for it.
    if (actief == "inactive" || actief == "failed") return gestopt;
    if (actief == "activating") return start;
    if (actief == "deactivating") return stopt;
    return actief.empty() ? onbekend : anders;
}

}  // namespace

Dienst DienstUitSystemctl(std::string_view uitvoer) {
    // systemctl separates the units it was asked about by an empty line; the first one
    // that is installed is the service.
    while (true) {
        const std::size_t grens = uitvoer.find("\n\n");
        // Without a further empty line grens is npos, substr takes all that is left, and that
        // block's answer is final, even onbekend.
        if (const Dienst d = eenUnit(uitvoer.substr(0, grens)); d != onbekend || grens == uitvoer.npos) return d;
        uitvoer.remove_prefix(grens + 2);
    }
}

std::string Tip(std::string_view bezig, Dienst status, std::string_view versie, bool nl) {
    // A restart or update goes before the status, so the tooltip stays put while the service
    // passes through stopping and starting. Other commands, such as "stop", fall through to the
    // status.
    if (bezig == "herstart") return std::string(T(nl, "Orvanta – herstart…", "Orvanta – restarting…"));
    if (bezig == "bijwerken") return std::string(T(nl, "Orvanta – bijwerken…", "Orvanta – updating…"));
    switch (status) {
        case onbekend:
            return std::string(T(nl, "Orvanta – service niet gevonden", "Orvanta – service not found"));
        case gestopt:
            return std::string(T(nl, "Orvanta – gestopt", "Orvanta – stopped"));
        case start:
            return std::string(T(nl, "Orvanta – start…", "Orvanta – starting…"));
        case stopt:
            return std::string(T(nl, "Orvanta – stopt…", "Orvanta – stopping…"));
        case actief:
            return "Orvanta " + std::string(versie) + std::string(T(nl, " – actief", " – running"));
        default:
            return "Orvanta";
    }
}

std::vector<MenuItem> Menu(Dienst status, std::string_view bezig, bool nl) {
    const bool draait = status == actief;
    std::vector<MenuItem> menu;
    menu.push_back({MenuItem::openen, std::string(T(nl, "Orvanta openen", "Open Orvanta")), !draait, draait});
    menu.push_back({});
    // Start is shown for each state between unknown and running, but can be clicked only when the
    // service is stopped. An unknown state gets a greyed Restart instead.
    if (status != onbekend && status != actief)
        menu.push_back({MenuItem::starten, std::string(T(nl, "Starten", "Start")), status != gestopt});
    else
        menu.push_back({MenuItem::herstarten, std::string(T(nl, "Herstarten", "Restart")), !draait});
    menu.push_back({MenuItem::bijwerken, std::string(T(nl, "Bijwerken…", "Update…")), !draait || !bezig.empty()});
    menu.push_back({});
    menu.push_back({MenuItem::afsluiten, std::string(T(nl, "Afsluiten…", "Quit…"))});
    return menu;
}

std::string Adres(const std::optional<std::string>& bestand) {
    const std::string tekst(bestand ? text::Trim(*bestand) : std::string_view{});
    // Anything but plain http on localhost with a port falls back to the default, including https,
    // another host and an absent or empty file.
    if (!tekst.starts_with("http://localhost:")) return "http://localhost:8484/";
    return tekst.ends_with('/') ? tekst : tekst + "/";
}

std::string Knip(std::string_view tekst, std::size_t eenheden) {
    // Without this return, eenheden - 1 below would wrap around to a huge limit.
    if (eenheden == 0) return {};
    std::size_t gebruikt = 0, i = 0;
    while (i < tekst.size()) {
        // A sequence broken off at the end of the text is clamped, so i never passes the end.
        const std::size_t n = std::min(lengte(static_cast<unsigned char>(tekst[i])), tekst.size() - i);
        const std::size_t units = n == 4 ? 2 : 1;  // outside the basic plane: a surrogate pair
        // One unit stays free for the closing zero. With "a😀b" and 3 units, "a" uses 1 and the
        // emoji would make 3, above the limit of 2, so the result is "a".
        if (gebruikt + units > eenheden - 1) break;
        gebruikt += units;
        i += n;
    }
    return std::string(tekst.substr(0, i));
}

std::string BallonTitel(std::string_view titel) {
    // The prefix takes 10 of the 63 usable units, which leaves 53 for the title.
    return Knip("Orvanta – " + std::string(titel), kTitelVeld);
}

std::optional<Melding> NaAlsBeheerder(std::string_view titel, int exitCode, const std::optional<std::string>& bestand,
                                      bool nl) {
    if (exitCode == kAfgewezen) return std::nullopt;
    // Decided before the outcome text is looked at, so any text passed along with this status is
    // ignored.
    if (exitCode == kNietToegestaan)
        return Melding{std::string(titel),
                       std::string(T(nl, "Dat lukte niet: je hebt hier geen toestemming voor.",
                                     "That did not work: you are not allowed to do this.")),
                       true};
    std::string tekst(bestand ? text::Trim(*bestand) : std::string_view{});
    // An absent, empty or blank outcome gets a general sentence chosen by the exit status.
    if (tekst.empty())
        tekst = exitCode == 0 ? T(nl, "Klaar.", "Done.") : T(nl, "Dat lukte niet.", "That did not work.");
    return Melding{std::string(titel), Knip(tekst, kInfoVeld), exitCode != 0};
}

std::optional<Melding> NaLokaalBijwerken(std::string_view titel, std::optional<int> status, std::string_view body) {
    // An empty optional also differs from 200, so this one test covers both no answer and another
    // status.
    if (status != 200) return std::nullopt;
    auto zin = wintaal::BijwerkUitkomst(body.substr(0, 4096));
    // A refusal that came with status 200 is still an answer: it is shown as an error and does not
    // lead to the elevated way.
    if (!zin) return Melding{std::string(titel), Knip(zin.error().tekst(), kInfoVeld), true};
    return Melding{std::string(titel), Knip(*zin, kInfoVeld), false};
}

std::string AfsluitVraag(bool nl) {
    return std::string(
        T(nl,
          "Wil je Orvanta stoppen?\n\nJa: de service stoppen. Niemand kan dan nog bij de servicedesk en "
          "er komt geen mail meer binnen, tot Orvanta weer start (met Starten in dit menu of bij het "
          "opstarten van de server).\n\nNee: alleen dit pictogram sluiten. Orvanta blijft gewoon draaien.",
          "Do you want to stop Orvanta?\n\nYes: stop the service. Nobody can reach the service desk and "
          "no mail comes in until Orvanta starts again (with Start in this menu or when the server "
          "starts).\n\nNo: only close this icon. Orvanta keeps running."));
}

bool Zelfherstart::Tik(const std::optional<Bestandsinfo>& nu) {
    // Forgetting the previous tick means that after an unreadable one, two equal readable ticks
    // are needed again.
    if (!nu || !begin_) {
        vorige_.reset();
        return false;
    }
    // Compared with the state at start, not with the previous tick, so the change remains visible
    // once the new file stands still.
    const bool veranderd = nu->apparaat != begin_->apparaat || nu->inode != begin_->inode ||
                           nu->gewijzigd != begin_->gewijzigd || nu->grootte != begin_->grootte;
    const bool stil = vorige_ && vorige_->gewijzigd == nu->gewijzigd && vorige_->grootte == nu->grootte;
    // Stored after the comparison above; earlier, each tick would be compared with itself and
    // always look still.
    vorige_ = nu;
    return veranderd && stil && nu->grootte > 0;
}

}  // namespace orvanta::vak
