/*
 * Turns a UnitSpec into the text of a systemd unit and drives systemd through systemctl runs.
 * WriteUnit builds the text with UnitFileText, which escapes descriptions, arguments and
 * environment entries on the way, and passes it to WriteUnitText; writing and deleting both end in
 * a daemon-reload, so systemd's view follows the folder. Exists and State go through the same
 * Systemctl helper but read the printed word rather than rely on the exit status alone. The
 * manager keeps nothing beyond its options, so each query asks systemd afresh.
 */
#include "platform/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/system.h"

namespace orvanta::platform {
namespace {

std::string unitName(const std::string& name) {
    return name + ".service";
}

// Description= and similar values: specifiers are expanded, so "%" is doubled;
// a line end would end the value, so it becomes a space.
std::string plainValue(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '%') {
            out += "%%";
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

namespace {

// Builds one double-quoted value byte by byte. With doubleDollar, as for ExecStart=, a dollar sign
// is doubled because systemd expands variables there; Environment= does no such expansion, so a
// doubled one would stay doubled. Thus the argument a"$5% becomes "a\"$$5%%".
std::string quoteValue(std::string_view arg, bool doubleDollar) {
    std::string out = "\"";
    // Taking the bytes as unsigned keeps those from 0x80 up out of the control range test, so
    // UTF-8 passes unchanged.
    for (unsigned char c : arg) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '%':
                out += "%%";
                break;
            case '$':
                out += doubleDollar ? "$$" : "$";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string QuoteExecArgument(std::string_view arg) {
    return quoteValue(arg, true);
}

std::string UnitFileText(const UnitSpec& spec) {
    std::string t = "[Unit]\n";
    if (!spec.description.empty()) t += "Description=" + plainValue(spec.description) + "\n";
    t += "After=network-online.target\nWants=network-online.target\n";
    // Restarts go on for as long as the service keeps failing.
    t += "StartLimitIntervalSec=0\n";
    t += "\n[Service]\n";
    t += "Type=" + spec.type + "\n";
    // Readiness messages are accepted from the main process alone, not from its children.
    if (spec.type == "notify") t += "NotifyAccess=main\n";
    t += "ExecStart=";
    // Each argument is quoted on its own, so {"/opt/x", "a b"} gives "/opt/x" "a b" and the space
    // does not split the second.
    for (size_t i = 0; i < spec.execStart.size(); ++i) {
        if (i > 0) t += ' ';
        t += QuoteExecArgument(spec.execStart[i]);
    }
    t += "\n";
    if (!spec.user.empty()) t += "User=" + plainValue(spec.user) + "\n";
    if (!spec.group.empty()) t += "Group=" + plainValue(spec.group) + "\n";
    if (!spec.restart.empty()) {
        t += "Restart=" + spec.restart + "\n";
        t += "RestartSec=" + std::to_string(spec.restartDelay.count()) + "\n";
    }
    if (!spec.restartPreventExitStatus.empty()) {
        t += "RestartPreventExitStatus=";
        for (size_t i = 0; i < spec.restartPreventExitStatus.size(); ++i) {
            if (i > 0) t += ' ';
            t += std::to_string(spec.restartPreventExitStatus[i]);
        }
        t += "\n";
    }
    if (!spec.memoryHigh.empty()) t += "MemoryHigh=" + spec.memoryHigh + "\n";
    if (spec.startTimeout.count() > 0) t += "TimeoutStartSec=" + std::to_string(spec.startTimeout.count()) + "\n";
    if (spec.stopTimeout.count() > 0) t += "TimeoutStopSec=" + std::to_string(spec.stopTimeout.count()) + "\n";
    if (!spec.user.empty()) {
        // Exactly these capabilities and no way to more: not through a set-user-ID program either.
        std::string caps;
        // Two names join as "CAP_A CAP_B". With none, both lines are still written with nothing
        // after the sign, which systemd reads as no capabilities, not as its default.
        for (const auto& c : spec.capabilities) caps += (caps.empty() ? "" : " ") + plainValue(c);
        t += "AmbientCapabilities=" + caps + "\n";
        t += "CapabilityBoundingSet=" + caps + "\n";
        t += "NoNewPrivileges=yes\n";
    }
    if (!spec.runtimeDirectory.empty()) t += "RuntimeDirectory=" + plainValue(spec.runtimeDirectory) + "\n";
    if (!spec.runtimeDirectoryMode.empty()) t += "RuntimeDirectoryMode=" + spec.runtimeDirectoryMode + "\n";
    for (const auto& e : spec.environment) t += "Environment=" + quoteValue(e, false) + "\n";
    // Without a target there is no [Install] section, and systemctl enable has nothing to link.
    if (!spec.wantedBy.empty()) t += "\n[Install]\nWantedBy=" + spec.wantedBy + "\n";
    return t;
}

std::filesystem::path ServiceManager::UnitPath(const std::string& name) const {
    return options_.unitDir / unitName(name);
}

CommandResult ServiceManager::Systemctl(const std::string& verb, const std::string& name,
                                        const std::vector<std::string>& extra) const {
    // The order gives, for example, systemctl show --property=LoadState --value x.service; an
    // empty name leaves the unit off, as daemon-reload needs.
    std::vector<std::string> argv{options_.systemctl, verb};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!name.empty()) argv.push_back(unitName(name));
    return RunCommand(argv, {.timeout = options_.timeout});
}

CommandResult ServiceManager::DaemonReload() const {
    return Systemctl("daemon-reload", "");
}

Leeg ServiceManager::WriteUnit(const std::string& name, const UnitSpec& spec) const {
    return WriteUnitText(unitName(name), UnitFileText(spec));
}

Leeg ServiceManager::WriteUnitText(const std::string& fileName, const std::string& text) const {
    PROBEER(WriteFileAtomic(options_.unitDir / fileName, text, 0644));
    auto reload = DaemonReload();
    // The file is already in place when the reload fails: an error here does not mean that nothing
    // was written.
    if (!reload.ok()) return fout(reload.error->tekst() + ": " + reload.trimmedOutput());
    return {};
}

Leeg ServiceManager::DeleteUnitFile(const std::string& name) const {
    return DeleteUnitText(unitName(name));
}

Leeg ServiceManager::DeleteUnitText(const std::string& fileName) const {
    auto path = options_.unitDir / fileName;
    // A file already gone still leads to the reload, so a repeat after a failed reload can finish
    // the job.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fout("remove " + path.string() + ": " + std::strerror(errno));
    }
    auto reload = DaemonReload();
    if (!reload.ok()) return fout(reload.error->tekst() + ": " + reload.trimmedOutput());
    return {};
}

Uitkomst<bool> ServiceManager::Exists(const std::string& name) const {
    // systemctl show succeeds for an unknown unit as well and prints not-found, so the word
    // decides; a masked unit counts as existing.
    auto r = Systemctl("show", name, {"--property=LoadState", "--value"});
    if (!r.ok()) return fout(wikkel(*r.error, r.trimmedOutput().empty() ? "systemctl" : r.trimmedOutput()));
    std::string state = r.trimmedOutput();
    return !state.empty() && state != "not-found";
}

Uitkomst<ServiceState> ServiceManager::State(const std::string& name) const {
    // is-active exits non-zero for every state but active; the word is what counts.
    auto r = Systemctl("is-active", name);
    std::string word = r.trimmedOutput();
    // These two kinds of error win over whatever was printed.
    if (r.error && r.error->is(FoutSoort::tijdslimiet)) return fout(*r.error);
    if (r.error && r.error->is(FoutSoort::nietGevonden)) return fout(*r.error);
    if (word == "active") return ServiceState::running;
    if (word == "activating" || word == "deactivating" || word == "reloading" || word == "refreshing")
        return ServiceState::pending;
    if (word == "failed") return ServiceState::failed;
    // A word with a non-zero exit, such as inactive, falls through to stopped; at this point only
    // silence together with an error is passed on as an error.
    if (word.empty() && r.error) return fout(*r.error);
    return ServiceState::stopped;
}

}  // namespace orvanta::platform
