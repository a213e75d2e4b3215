// What the tray asks of the machine: the service's state from systemctl, its own
// executable file, the one-copy lock, the elevated service command through pkexec,
// the local update request and the files the main program leaves beside it.
// No desktop toolkit here; every function may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kern.h"

namespace orvanta::vak {

// `systemctl show -p LoadState,ActiveState` of the service under its name or its former
// name "brennick"; onbekend when that fails or neither is installed.
Dienst LeesDienst();

// The file's identity, modification time and size; nothing when it cannot be read.
std::optional<Bestandsinfo> InfoVan(const std::filesystem::path& pad);

// A whole small text file; nothing when it cannot be read.
std::optional<std::string> LeesTekst(const std::filesystem::path& pad);

// One copy per user: an exclusive lock on a file in the user's runtime folder,
// held while the object lives. Tries every 500 ms, 21 times in all (about ten
// seconds), so a new copy waits for an old one that is closing.
class Slot {
  public:
    Slot();
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    bool Vast() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Runs `orvanta -uit-vak -service <opdracht>` from the program folder through
// pkexec and waits for it; its exit status (kAfgewezen when the authorisation
// dialog was dismissed, kNietToegestaan when not authorised or pkexec is missing).
int AlsBeheerder(const std::filesystem::path& programmaMap, const std::string& opdracht);

// POST <adres>lokaal/bijwerken with "X-Orvanta-Systeemvak: 1", no redirects,
// 900 s at most: the status and up to 4096 bytes of the body; no status when
// the desk could not be reached.
struct LokaalAntwoord {
    std::optional<int> status;
    std::string body;
};
LokaalAntwoord LokaalBijwerken(const std::string& adres);

}  // namespace orvanta::vak
