// The desk's inbound firewall rule, "Orvanta (LAN)": it lets the desk's TCP
// ports in from the private address ranges only (10/8, 172.16/12, 192.168/16,
// 169.254/16, fc00::/7, fe80::/10), never from the internet at large.
//
// Whoever is in charge of the machine's firewall holds the rule: firewalld when
// `firewall-cmd --state` says it runs, else ufw when `ufw status` says it is
// active, else a table of our own, `inet orvanta`, in nftables. An accept in our
// own table cannot override a drop of another table, which is why the managers go
// first, and why with plain nftables the rule is also put first in every input
// chain of the machine that drops by default (a drop by an explicit rule in a chain
// that accepts by default is not seen). nftables forgets our rules at a reboot: the
// program places the rule again at each start (`HerstelBijStart`).
//
// A rule of the former name "Brennick (LAN)" counts as the same rule: it is
// found and removed, never made.
//
// Every outside command runs without a shell and with a hard time-out. The
// functions may be called from any thread; changes are not serialised (each
// is its own run of the tool), which the firewall managers themselves allow.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "platform/command.h"

namespace orvanta::firewall {

inline constexpr std::string_view RegelNaam = "Orvanta (LAN)";
inline constexpr std::string_view OudeRegelNaam = "Brennick (LAN)";
inline constexpr std::string_view Omschrijving = "Orvanta servicedesk: toegang vanaf andere pc's op het netwerk.";
// The message for a refusal for lack of rights.
inline constexpr std::string_view VerhoogdNodig =
    "de firewall kan alleen worden aangepast met het recht CAP_NET_ADMIN, dat de geïnstalleerde service heeft (of "
    "als root)";

// The private source ranges the rule admits.
inline const std::vector<std::string> PriveIPv4 = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"};
inline const std::vector<std::string> PriveIPv6 = {"fc00::/7", "fe80::/10"};

enum class Beheerder { firewalld, ufw, nftables };

// A rule that firewalld or ufw holds: its name (ufw's comment, the short name of
// firewalld's service), the firewalld service made for it, and its description.
struct Benoemd {
    std::string_view naam, dienst, omschrijving;
};
inline constexpr Benoemd LanRegel{RegelNaam, "orvanta-lan", Omschrijving};
inline constexpr Benoemd OudeLanRegel{OudeRegelNaam, "brennick-lan", Omschrijving};

// What such a rule lets in: TCP to `poorten`, from each of `bronnen` (any source
// when there are none), to `doel` (any address of the machine when empty).
struct Toegang {
    std::vector<int> poorten;
    std::vector<std::string> bronnen;
    std::string doel;
};

struct Opties {
    // Program names (looked up on PATH) or paths; tests point them at stand-ins.
    std::string nft = "nft";
    std::string firewallCmd = "firewall-cmd";
    std::string ufw = "ufw";
    // The hard limit of each run.
    std::chrono::milliseconds limiet{std::chrono::seconds(20)};
    // How long an answer of Bestaat is given again without asking.
    std::chrono::milliseconds bewaarBestaat{std::chrono::seconds(5)};
};

class Firewall {
  public:
    explicit Firewall(Opties opties = {});

    // Which manager holds the rule on this machine now.
    Beheerder Wie() const;
    // Whether the rule exists under the current or the former name. The answer is
    // kept for a few seconds (every page of an administrator may ask); Open and
    // Sluit forget it. An error when the firewall cannot be read.
    Uitkomst<bool> Bestaat();
    // Whether the firewall holds inbound traffic back at all: always where firewalld
    // or ufw is in charge, with plain nftables only when an input chain drops by
    // default. Kept as briefly as Bestaat's answer. An error when it cannot be read.
    Uitkomst<bool> Tegenhoudt();
    // Replaces the rule with one for `poorten`. Errors: "geen poort opgegeven",
    // "ongeldige poort N", VerhoogdNodig, "<tool>: <first line of its output>"
    // or the run's own error (also a time-out).
    [[nodiscard]] Leeg Open(const std::vector<int>& poorten);
    // Removes the rule under both names where present.
    [[nodiscard]] Leeg Sluit();

  private:
    Uitkomst<bool> vraagBestaat() const;
    Uitkomst<bool> vraagTegenhoudt() const;
    [[nodiscard]] Leeg sluitNftables() const;
    [[nodiscard]] Leeg openNftables(const std::vector<int>& poorten) const;
    void vergeet();

    const Opties opties_;
    std::mutex mu_;
    // An answer kept for a few seconds, a failure as well, and when it was found.
    struct Bewaard {
        std::optional<Uitkomst<bool>> antwoord;
        std::chrono::steady_clock::time_point op;
    };
    Uitkomst<bool> bewaard(Bewaard& plek, const std::function<Uitkomst<bool>()>& vraag);
    Bewaard bestaat_;     // guarded by mu_
    Bewaard tegenhoudt_;  // guarded by mu_
};

// The process-wide firewall with the real tools.
Firewall& Systeem();

// Through firewalld or ufw (`b`; nftables has nothing to do here): removes every rule
// of the names in `regels`, or places `regel` for `toegang`. Errors as for Open.
[[nodiscard]] Leeg SluitBij(Beheerder b, const Opties& o, const std::vector<Benoemd>& regels);
[[nodiscard]] Leeg OpenBij(Beheerder b, const Opties& o, const Benoemd& regel, const Toegang& toegang);

// ---- internal, for the tests

// Runs `argv` with the limit; the trimmed output and the run's error.
platform::CommandResult voerUit(const std::vector<std::string>& argv, std::chrono::milliseconds limiet);
// The error text of a failed run of `programma`.
std::string verklaar(std::string_view programma, const platform::CommandResult& run);
// The first non-empty line of `tekst`, trimmed; the whole text when there is none.
std::string eersteRegel(std::string_view tekst);
// The handles of the rules whose comment is one of the two names, from `nft -j list ruleset`.
struct NftRegel {
    std::string familie, tabel, keten;
    int64_t handle = 0;
};
Uitkomst<std::vector<NftRegel>> nftRegels(std::string_view json);
// The same for the rules whose comment is `naam`.
Uitkomst<std::vector<NftRegel>> nftRegelsMet(std::string_view json, std::string_view naam);
// The base chains at the input hook that drop by default (policy drop), from
// `nft -j list ruleset`, leaving out the table `familie tabel` (ours). An accept in a
// chain of its own has no say over their drop: the rule must stand in them as well.
struct NftKeten {
    std::string familie, tabel, naam;
};
Uitkomst<std::vector<NftKeten>> dichteKetens(std::string_view json, std::string_view familie, std::string_view tabel);
// The nft lines that put `regel` ("ip saddr ... accept comment ...", without line end) first
// in each chain of `ketens` whose family carries it: ip and inet for IPv4, ip6 and inet for IPv6.
std::string zetVooraan(const std::vector<NftKeten>& ketens, bool ipv6, const std::string& regel);

}  // namespace orvanta::firewall
