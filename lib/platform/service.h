// The service manager: systemd units driven through `systemctl`.
//
// A unit file is written into the unit folder (normally /etc/systemd/system)
// through a temporary name and a rename; every `systemctl` run has a hard
// time-out. The program name and the unit folder are settable so that tests
// run against a stand-in `systemctl` and a temporary folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fout/fout.h"
#include "platform/command.h"

namespace orvanta::platform {

// What the unit file says. Empty fields are left out of the file.
struct UnitSpec {
    std::string description;
    std::vector<std::string> execStart;  // absolute program path, then its arguments
    std::string user;                    // runs as root when empty
    std::string group;
    std::string type = "simple";         // "notify" when the program reports READY=1
    std::string restart = "on-failure";
    std::chrono::seconds restartDelay{5};
    // Exit codes after which the service is not restarted even when Restart= says so.
    std::vector<int> restartPreventExitStatus;
    std::string memoryHigh;  // cgroup soft limit, e.g. "256M"
    // Capabilities the service gets although it runs as an ordinary user
    // ("CAP_NET_BIND_SERVICE"); also its bounding set, so that nothing it runs
    // can gain any other. With a user set and this empty, the service has none.
    std::vector<std::string> capabilities;
    // How long systemd waits for READY=1 and for the stop before it kills; 0: its default.
    std::chrono::seconds startTimeout{0};
    std::chrono::seconds stopTimeout{0};
    std::string runtimeDirectory;
    std::string runtimeDirectoryMode;
    std::vector<std::string> environment;  // "NAME=value"
    std::string wantedBy = "multi-user.target";
};

// The unit file's text for `spec`.
std::string UnitFileText(const UnitSpec& spec);

// One argument of ExecStart=, quoted so that systemd reads it back unchanged:
// in double quotes, with backslash escapes, "%" doubled (specifiers) and "$"
// doubled (variable expansion).
std::string QuoteExecArgument(std::string_view arg);

// The state as a caller of start and stop needs it.
enum class ServiceState { stopped, running, pending, failed };

struct ServiceManagerOptions {
    std::string systemctl = "systemctl";
    std::filesystem::path unitDir = "/etc/systemd/system";
    // Limit for each systemctl run. Start and stop jobs wait for the service,
    // so this is longer than a service takes to come up or go down.
    std::chrono::milliseconds timeout{std::chrono::seconds(90)};
};

class ServiceManager {
public:
    explicit ServiceManager(ServiceManagerOptions options = {}) : options_(std::move(options)) {}

    // `name` is the unit's name without ".service".
    std::filesystem::path UnitPath(const std::string& name) const;

    // Writes the unit file (0644) and makes systemd read it.
    [[nodiscard]] Leeg WriteUnit(const std::string& name, const UnitSpec& spec) const;
    // The same for a unit of any type, given its file name ("x.path") and text.
    [[nodiscard]] Leeg WriteUnitText(const std::string& fileName, const std::string& text) const;
    // Deletes the unit file when it is in the unit folder and makes systemd
    // forget it. A missing file is no error.
    [[nodiscard]] Leeg DeleteUnitFile(const std::string& name) const;
    // The same by file name ("x.path").
    [[nodiscard]] Leeg DeleteUnitText(const std::string& fileName) const;

    // Whether systemd knows a unit of that name (wherever its file lies); an
    // error when systemctl cannot be asked.
    Uitkomst<bool> Exists(const std::string& name) const;
    // The state from `systemctl is-active`: active is running; activating,
    // deactivating and reloading are pending; failed is failed; everything
    // else is stopped.
    Uitkomst<ServiceState> State(const std::string& name) const;

    // `systemctl <verb> [args...] <name>.service`; the result carries the output.
    CommandResult Systemctl(const std::string& verb, const std::string& name,
                            const std::vector<std::string>& extra = {}) const;
    CommandResult DaemonReload() const;

private:
    ServiceManagerOptions options_;
};

}  // namespace orvanta::platform
