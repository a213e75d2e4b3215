// The tray program's logic without any desktop toolkit: the service state read
// from systemctl, the tooltip, the menu, the desk's address, the outcome of a
// service command, the update's fallback and the self-restart after an update.
// The GTK shell (main.cpp) only draws what these functions decide; the tests
// drive them directly.
//
// Every text comes in Dutch and English; `nl` chooses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::vak {

// The service's state: 0 cannot be read (not installed, no access), 1 stopped,
// 2 starting, 3 stopping, 4 running, 5 any other state.
enum Dienst : int { onbekend = 0, gestopt = 1, start = 2, stopt = 3, actief = 4, anders = 5 };

// The state from the output of `systemctl show -p LoadState,ActiveState`.
Dienst DienstUitSystemctl(std::string_view uitvoer);

// The command now running: "", "start", "stop", "herstart" or "bijwerken".
std::string Tip(std::string_view bezig, Dienst status, std::string_view versie, bool nl);

struct MenuItem {
    enum Id : int { scheiding = 0, openen = 1, herstarten = 2, starten = 3, bijwerken = 4, afsluiten = 5 };
    Id id = scheiding;
    std::string tekst;
    bool grijs = false;
    bool standaard = false;
};
std::vector<MenuItem> Menu(Dienst status, std::string_view bezig, bool nl);

// The desk's local address from the address file's text (nothing: no file).
std::string Adres(const std::optional<std::string>& bestand);

// The text cut to a fixed field of `eenheden` UTF-16 units with its closing zero,
// never inside a character.
std::string Knip(std::string_view tekst, std::size_t eenheden);
inline constexpr std::size_t kTipVeld = 128, kInfoVeld = 256, kTitelVeld = 64;

struct Melding {
    std::string titel;
    std::string tekst;
    bool fout = false;
    friend bool operator==(const Melding&, const Melding&) = default;
};

// A notification's title as shown: "Orvanta – " and the title, cut to its field.
std::string BallonTitel(std::string_view titel);

// What an elevated service command left: its exit status and the outcome file's
// text. Nothing to show when the authorisation was dismissed (pkexec's 126).
inline constexpr int kAfgewezen = 126, kNietToegestaan = 127;
std::optional<Melding> NaAlsBeheerder(std::string_view titel, int exitCode, const std::optional<std::string>& bestand,
                                      bool nl);

// After the local update request: the notification to show, or nothing when the
// elevated way must take over (no answer, or a status other than 200).
std::optional<Melding> NaLokaalBijwerken(std::string_view titel, std::optional<int> status, std::string_view body);

// The question before quitting while the service runs.
std::string AfsluitVraag(bool nl);

// What the tray knows of its own executable file.
struct Bestandsinfo {
    std::uint64_t apparaat = 0, inode = 0;
    std::int64_t gewijzigd = 0;  // modification time, nanoseconds
    std::int64_t grootte = 0;
    friend bool operator==(const Bestandsinfo&, const Bestandsinfo&) = default;
};

// Restarts the tray once an update replaced its executable and the new file has
// stood still for a whole tick: changed since start, the same time and size on two
// ticks in a row, and not empty.
class Zelfherstart {
  public:
    explicit Zelfherstart(std::optional<Bestandsinfo> begin) : begin_(begin) {}
    // One tick with the file as it is now (nothing: unreadable); true: restart now.
    bool Tik(const std::optional<Bestandsinfo>& nu);

  private:
    std::optional<Bestandsinfo> begin_, vorige_;
};

}  // namespace orvanta::vak
