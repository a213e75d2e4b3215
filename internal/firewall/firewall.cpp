/*
 * Lets given TCP ports in from the private address ranges, and takes that rule away again, by
 * running the tools of the firewall in charge: firewalld, ufw or plain nftables. Each operation
 * first asks which one that is and then follows its own path; for nftables the rule lives in a
 * separate table, with copies in other chains that drop by default. Opening starts by removing
 * what an earlier opening left, so rules do not pile up. The two yes-or-no questions are answered
 * from a short-lived store, which opening and closing clear.
 */
#include "firewall/firewall.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "text/text.h"

namespace orvanta::firewall {

namespace {

// Table and chain for the nftables rule. Closing deletes this table as a whole, so nothing else
// should be put in it.
const std::string kTabel = "orvanta";
const std::string kKeten = "invoer";

// firewalld keeps the rule as a service definition of its own, admitted from the
// private ranges by rich rules; the definition's short name is the rule's name.
bool isRegelNaam(std::string_view commentaar) {
    // Both names count, so a rule made under the older name is found and removed as well.
    return commentaar == RegelNaam || commentaar == OudeRegelNaam;
}

// Ports 80 and 443 with ", " give "80, 443", as an nftables set wants; ufw takes them with a bare
// comma.
std::string poortLijst(const std::vector<int>& poorten, std::string_view scheiding) {
    std::string uit;
    for (int p : poorten) {
        if (!uit.empty()) uit += scheiding;
        uit += std::to_string(p);
    }
    return uit;
}

std::string bronLijst(const std::vector<std::string>& bronnen) {
    std::string uit;
    for (const auto& b : bronnen) uit += (uit.empty() ? "" : ", ") + b;
    return uit;
}

// Turns a finished run into success or an error that has a readable text and keeps the kind of the
// run's own error.
Leeg gelukt(std::string_view programma, const platform::CommandResult& run) {
    if (run.ok()) return {};
    return fout(verklaar(programma, run), run.error->soort());
}

}  // namespace

// ---- running the tools ------------------------------------------------------------------------

platform::CommandResult voerUit(const std::vector<std::string>& argv, std::chrono::milliseconds limiet) {
    platform::CommandOptions o;
    o.timeout = limiet;
    // Room for 4 MiB, since a whole ruleset as JSON can be long and must arrive complete to be
    // parsed.
    o.outputCap = 4u << 20;
    platform::CommandResult run = platform::RunCommand(argv, o);
    // Trimmed here so that callers can compare whole answers, such as "running", without the
    // newline.
    run.output = run.trimmedOutput();
    return run;
}

// Gives the first line that is not blank, trimmed: "\n  Error: x\nmore" becomes "Error: x". Text
// with nothing but blanks comes back unchanged.
std::string eersteRegel(std::string_view tekst) {
    size_t begin = 0;
    // `begin` may equal the size, which gives an empty last line; the step past the end then stops
    // the loop.
    while (begin <= tekst.size()) {
        size_t eind = tekst.find('\n', begin);
        if (eind == std::string_view::npos) eind = tekst.size();
        std::string_view regel = text::Trim(tekst.substr(begin, eind - begin));
        if (!regel.empty()) return std::string(regel);
        begin = eind + 1;
    }
    return std::string(tekst);
}

// Chooses the message for a failed run. Signs of missing rights come first, wherever they stand in
// the output; then, for a silent program, the error of the run itself; otherwise the program's
// name with its first line of output.
std::string verklaar(std::string_view programma, const platform::CommandResult& run) {
    // The phrases below are in lower case, so the output is brought to that form before the
    // search.
    const std::string klein = text::ToLower(run.output);
    for (std::string_view teken : {"operation not permitted", "permission denied", "elevation", "verhoogde",
                                   "administrator", "you need to be root", "not authorized"}) {
        if (klein.find(teken) != std::string::npos) return std::string(VerhoogdNodig);
    }
    if (text::Trim(run.output).empty()) return run.error ? run.error->tekst() : std::string();
    return std::string(programma) + ": " + eersteRegel(run.output);
}

namespace {

// Collects the rules whose comment passes `past` from the JSON of "nft -j list ruleset". No match
// gives an empty list; only text without a readable "nftables" array is an error.
Uitkomst<std::vector<NftRegel>> regelsWaarvan(std::string_view json,
                                              const std::function<bool(std::string_view)>& past) {
    // The last argument turns exceptions off: bad JSON gives a discarded value, tested on the next
    // line.
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.contains("nftables") || !doc["nftables"].is_array())
        return fout("nft: onleesbare regelset");
    std::vector<NftRegel> uit;
    for (const auto& item : doc["nftables"]) {
        // The same array also holds tables, chains and other objects; those are passed over.
        if (!item.is_object() || !item.contains("rule")) continue;
        const auto& r = item["rule"];
        if (!r.is_object() || !r.contains("comment") || !r["comment"].is_string()) continue;
        if (!past(r["comment"].get<std::string>())) continue;
        NftRegel regel;
        regel.familie = r.value("family", "");
        regel.tabel = r.value("table", "");
        regel.keten = r.value("chain", "");
        // nft deletes a single rule by its handle, so sluitNftables needs it along with family,
        // table and chain.
        regel.handle = r.value("handle", int64_t{0});
        uit.push_back(std::move(regel));
    }
    return uit;
}

}  // namespace

Uitkomst<std::vector<NftRegel>> nftRegels(std::string_view json) {
    return regelsWaarvan(json, isRegelNaam);
}

Uitkomst<std::vector<NftRegel>> nftRegelsMet(std::string_view json, std::string_view naam) {
    return regelsWaarvan(json, [naam](std::string_view c) { return c == naam; });
}

// Finds the chains that would still stop traffic our own table lets in. In nftables an accept ends
// only the chain it stands in: the packet goes on to the next chain on the same hook, where a drop
// is final. The table given by `familie` and `tabel` is left out.
Uitkomst<std::vector<NftKeten>> dichteKetens(std::string_view json, std::string_view familie, std::string_view tabel) {
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.contains("nftables") || !doc["nftables"].is_array())
        return fout("nft: onleesbare regelset");
    std::vector<NftKeten> uit;
    for (const auto& item : doc["nftables"]) {
        if (!item.is_object() || !item.contains("chain") || !item["chain"].is_object()) continue;
        const auto& k = item["chain"];
        // A chain without a hook or policy gets "" here and so falls away.
        if (k.value("hook", "") != "input" || k.value("policy", "") != "drop") continue;
        NftKeten keten{k.value("family", ""), k.value("table", ""), k.value("name", "")};
        // Both must match: a table of the same name in another family is still reported.
        if (keten.familie == familie && keten.tabel == tabel) continue;
        uit.push_back(std::move(keten));
    }
    return uit;
}

// Writes one insert line per chain that can hold the rule: inet chains take both kinds, ip chains
// only IPv4 and ip6 chains only IPv6. "insert" puts the rule at the head, before rules in that
// chain that might drop the packet first.
std::string zetVooraan(const std::vector<NftKeten>& ketens, bool ipv6, const std::string& regel) {
    std::string uit;
    for (const auto& k : ketens) {
        if (k.familie != "inet" && k.familie != (ipv6 ? "ip6" : "ip")) continue;
        uit += "insert rule " + k.familie + " " + k.tabel + " " + k.naam + " " + regel + "\n";
    }
    return uit;
}

// ---- the firewall ------------------------------------------------------------------------------

Firewall::Firewall(Opties opties) : opties_(std::move(opties)) {}

// One object for the process, made on first use, so its callers share the stored answers.
Firewall& Systeem() {
    static Firewall fw;
    return fw;
}

// The order matters: firewalld and ufw work on top of the kernel's packet filter, so nftables is
// addressed directly only when neither reports itself active. A tool that cannot be run counts as
// not active.
Beheerder Firewall::Wie() const {
    auto firewalld = voerUit({opties_.firewallCmd, "--state"}, opties_.limiet);
    if (firewalld.ok() && firewalld.output == "running") return Beheerder::firewalld;
    auto ufw = voerUit({opties_.ufw, "status"}, opties_.limiet);
    // Only the beginning is compared, because ufw lists its rules after this line.
    if (ufw.ok() && ufw.output.starts_with("Status: active")) return Beheerder::ufw;
    return Beheerder::nftables;
}

void Firewall::vergeet() {
    std::lock_guard slot(mu_);
    bestaat_ = {};
    tegenhoudt_ = {};
}

Uitkomst<bool> Firewall::Tegenhoudt() {
    return bewaard(tegenhoudt_, [this] { return vraagTegenhoudt(); });
}

Uitkomst<bool> Firewall::vraagTegenhoudt() const {
    // Under firewalld or ufw the answer is yes without looking at their rules; only for plain
    // nftables is the ruleset searched for a chain that drops by default.
    if (Wie() != Beheerder::nftables) return true;
    auto run = voerUit({opties_.nft, "-j", "list", "ruleset"}, opties_.limiet);
    if (!run.ok()) return fout(verklaar("nft", run));
    return !PROBEER(dichteKetens(run.output, "inet", kTabel)).empty();
}

Uitkomst<bool> Firewall::Bestaat() {
    return bewaard(bestaat_, [this] { return vraagBestaat(); });
}

// Gives the stored answer while it is younger than `bewaarBestaat`, and otherwise asks again and
// stores the result. The lock is not held while `vraag` runs, as that starts programs and may take
// long; two callers can therefore ask at the same time, and the last to finish is kept.
Uitkomst<bool> Firewall::bewaard(Bewaard& plek, const std::function<Uitkomst<bool>()>& vraag) {
    {
        std::lock_guard slot(mu_);
        // The steady clock keeps the age right when the system time is changed.
        if (plek.antwoord && std::chrono::steady_clock::now() - plek.op < opties_.bewaarBestaat) return *plek.antwoord;
    }
    // A failure is kept as long as an answer: where the check cannot run (no rights for nft),
    // pages asking for the rule would otherwise start the programs on every view.
    auto antwoord = vraag();
    std::lock_guard slot(mu_);
    plek = {antwoord, std::chrono::steady_clock::now()};
    return antwoord;
}

Uitkomst<bool> Firewall::vraagBestaat() const {
    switch (Wie()) {
        case Beheerder::firewalld: {
            auto run = voerUit({opties_.firewallCmd, "--permanent", "--list-rich-rules"}, opties_.limiet);
            if (!run.ok()) return fout(verklaar("firewall-cmd", run));
            for (const Benoemd& r : {LanRegel, OudeLanRegel}) {
                // The quotes are part of the search, so a service whose name merely starts the
                // same does not match.
                if (run.output.find("service name=\"" + std::string(r.dienst) + "\"") != std::string::npos) return true;
            }
            return false;
        }
        case Beheerder::ufw: {
            auto run = voerUit({opties_.ufw, "status"}, opties_.limiet);
            if (!run.ok()) return fout(verklaar("ufw", run));
            for (std::string_view naam : {RegelNaam, OudeRegelNaam}) {
                if (run.output.find("# " + std::string(naam)) != std::string::npos) return true;
            }
            return false;
        }
        case Beheerder::nftables:
            break;
    }
    auto run = voerUit({opties_.nft, "-j", "list", "ruleset"}, opties_.limiet);
    if (!run.ok()) return fout(verklaar("nft", run));
    auto regels = PROBEER(nftRegels(run.output));
    return !regels.empty();
}

// Removes the rule under its current and its older name; when there is none, that counts as
// success.
Leeg Firewall::Sluit() {
    vergeet();
    const Beheerder b = Wie();
    if (b != Beheerder::nftables) return SluitBij(b, opties_, {LanRegel, OudeLanRegel});
    return sluitNftables();
}

Leeg Firewall::Open(const std::vector<int>& poorten) {
    // The ports are checked before anything changes, so a wrong list leaves the existing rule in
    // place.
    if (poorten.empty()) return fout("geen poort opgegeven", FoutSoort::ongeldig);
    for (int p : poorten) {
        if (p < 1 || p > 65535) return fout("ongeldige poort " + std::to_string(p), FoutSoort::ongeldig);
    }
    // Only what the port list needs: a port listed twice is let in once.
    std::vector<int> uniek;
    // Keeps the first of each and the order: 8484, 443, 8484 becomes 8484, 443.
    for (int p : poorten) {
        if (std::find(uniek.begin(), uniek.end(), p) == uniek.end()) uniek.push_back(p);
    }
    (void)Sluit();
    // Sluit cleared the store at its start; this also drops an answer another thread stored while
    // it ran.
    vergeet();
    const Beheerder b = Wie();
    if (b != Beheerder::nftables) {
        // No destination is set, so the rule holds for any address of this machine.
        Toegang lan{.poorten = uniek, .bronnen = PriveIPv4};
        lan.bronnen.insert(lan.bronnen.end(), PriveIPv6.begin(), PriveIPv6.end());
        return OpenBij(b, opties_, LanRegel, lan);
    }
    return openNftables(uniek);
}

// ---- nftables: a table of our own ------------------------------------------------------------

Leeg Firewall::sluitNftables() const {
    auto lijst = voerUit({opties_.nft, "-j", "list", "ruleset"}, opties_.limiet);
    PROBEER(gelukt("nft", lijst));
    auto regels = PROBEER(nftRegels(lijst.output));
    bool eigenTabel = false;
    for (const auto& r : regels) {
        if (r.familie == "inet" && r.tabel == kTabel) {
            // The IPv4 and the IPv6 rule both lead here; the flag makes the table go once, after
            // the loop.
            eigenTabel = true;
            continue;
        }
        // A rule of ours in a table that is not ours: only that rule goes.
        PROBEER(gelukt("nft", voerUit({opties_.nft, "delete", "rule", r.familie, r.tabel, r.keten, "handle",
                                       std::to_string(r.handle)},
                                      opties_.limiet)));
    }
    // Our own table holds nothing but the rule: it goes as a whole.
    if (eigenTabel) PROBEER(gelukt("nft", voerUit({opties_.nft, "delete", "table", "inet", kTabel}, opties_.limiet)));
    return {};
}

Leeg Firewall::openNftables(const std::vector<int>& poorten) const {
    auto lijst = voerUit({opties_.nft, "-j", "list", "ruleset"}, opties_.limiet);
    PROBEER(gelukt("nft", lijst));
    // Without copies in these chains, a packet accepted in our table would still be dropped there.
    const auto dicht = PROBEER(dichteKetens(lijst.output, "inet", kTabel));
    // One run is one transaction: the table, its chain, both rules and their copies in the
    // chains that drop by default, or nothing.
    const std::string ports = "{ " + poortLijst(poorten, ", ") + " }";
    // The comment is the mark by which nftRegels finds the rules again; a rule without it would
    // not be found when closing.
    const std::string commentaar = " accept comment \"" + std::string(RegelNaam) + "\"";
    const std::string v4 = "ip saddr { " + bronLijst(PriveIPv4) + " } tcp dport " + ports + commentaar;
    const std::string v6 = "ip6 saddr { " + bronLijst(PriveIPv6) + " } tcp dport " + ports + commentaar;
    // The chain's policy is accept, so the table itself blocks nothing. For port 8484 a rule
    // reads: ip saddr { ranges } tcp dport { 8484 } accept, followed by the comment.
    const std::string script = "add table inet " + kTabel + "\n" +                                //
                               "add chain inet " + kTabel + " " + kKeten +                        //
                               " { type filter hook input priority filter; policy accept; }\n" +  //
                               "add rule inet " + kTabel + " " + kKeten + " " + v4 + "\n" +       //
                               "add rule inet " + kTabel + " " + kKeten + " " + v6 + "\n" +       //
                               zetVooraan(dicht, false, v4) + zetVooraan(dicht, true, v6);
    return gelukt("nft", voerUit({opties_.nft, script}, opties_.limiet));
}

// ---- firewalld and ufw ---------------------------------------------------------------------------

namespace {

// Removes the rich rules that use one of the services, then the service itself, as the rules refer
// to it. These steps change the permanent configuration; the reload at the end brings them into
// the running firewall and is left out when nothing was found.
Leeg sluitFirewalld(const Opties& o, const std::vector<Benoemd>& regels) {
    const std::string& fc = o.firewallCmd;
    auto lijst = voerUit({fc, "--permanent", "--list-rich-rules"}, o.limiet);
    PROBEER(gelukt("firewall-cmd", lijst));
    bool veranderd = false;
    for (const Benoemd& r : regels) {
        const std::string dienst(r.dienst);
        bool gevonden = false;
        size_t begin = 0;
        while (begin < lijst.output.size()) {
            size_t eind = lijst.output.find('\n', begin);
            if (eind == std::string::npos) eind = lijst.output.size();
            std::string regel(text::Trim(std::string_view(lijst.output).substr(begin, eind - begin)));
            begin = eind + 1;
            if (regel.find("service name=\"" + dienst + "\"") == std::string::npos) continue;
            gevonden = true;
            // firewalld removes a rich rule by its text, so the listed line is handed back whole.
            PROBEER(gelukt("firewall-cmd", voerUit({fc, "--permanent", "--remove-rich-rule=" + regel}, o.limiet)));
        }
        if (!gevonden) continue;
        PROBEER(gelukt("firewall-cmd", voerUit({fc, "--permanent", "--delete-service=" + dienst}, o.limiet)));
        veranderd = true;
    }
    if (veranderd) PROBEER(gelukt("firewall-cmd", voerUit({fc, "--reload"}, o.limiet)));
    return {};
}

std::string familie(std::string_view adres) {
    return adres.find(':') != std::string_view::npos ? "ipv6" : "ipv4";
}

// Creates the service first, since its ports and the rich rules refer to it by name. The reload
// comes last, so the running firewall takes over the new service and its rules together.
Leeg openFirewalld(const Opties& o, const Benoemd& r, const Toegang& t) {
    const std::string dienst(r.dienst);
    auto stap = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), o.firewallCmd);
        return gelukt("firewall-cmd", voerUit(argv, o.limiet));
    };
    PROBEER(stap({"--permanent", "--new-service=" + dienst}));
    PROBEER(stap({"--permanent", "--service=" + dienst, "--set-short=" + std::string(r.naam)}));
    PROBEER(stap({"--permanent", "--service=" + dienst, "--set-description=" + std::string(r.omschrijving)}));
    for (int p : t.poorten)
        PROBEER(stap({"--permanent", "--service=" + dienst, "--add-port=" + std::to_string(p) + "/tcp"}));
    const std::string naar = t.doel.empty() ? "" : " destination address=\"" + t.doel + "\"";
    // One rule per source, as a rich rule takes a single family and source address.
    for (const auto& bron : t.bronnen)
        PROBEER(stap({"--permanent", "--add-rich-rule=rule family=\"" + familie(bron) + "\" source address=\"" + bron +
                                         "\"" + naar + " service name=\"" + dienst + "\" accept"}));
    // Without sources there is one rule for any sender, and its family then follows from the
    // destination.
    if (t.bronnen.empty())
        PROBEER(stap({"--permanent", "--add-rich-rule=rule family=\"" + familie(t.doel) + "\"" + naar +
                                         " service name=\"" + dienst + "\" accept"}));
    return stap({"--reload"});
}

Leeg sluitUfw(const Opties& o, const std::vector<Benoemd>& regels) {
    auto lijst = voerUit({o.ufw, "status", "numbered"}, o.limiet);
    PROBEER(gelukt("ufw", lijst));
    // "[ 3] 8484/tcp  ALLOW IN  10.0.0.0/8  # Orvanta (LAN)": removed from the last
    // number down, since ufw renumbers the rules after each removal.
    std::vector<int> nummers;
    size_t begin = 0;
    while (begin < lijst.output.size()) {
        size_t eind = lijst.output.find('\n', begin);
        if (eind == std::string::npos) eind = lijst.output.size();
        std::string_view regel = text::Trim(std::string_view(lijst.output).substr(begin, eind - begin));
        begin = eind + 1;
        bool onze = false;
        // The comment ends the line, so a longer name that merely starts with ours does not match.
        for (const Benoemd& r : regels) onze = onze || regel.ends_with("# " + std::string(r.naam));
        size_t sluit = regel.find(']');
        if (!onze || !regel.starts_with('[') || sluit == std::string_view::npos) continue;
        // For "[ 3] 8484/tcp" this cuts out " 3" and reads it as 3.
        if (auto n = text::ParseInt(text::Trim(regel.substr(1, sluit - 1)), text::Sign::none))
            nummers.push_back(static_cast<int>(*n));
    }
    // Sorting through reverse iterators puts the highest first: 1, 4, 2 becomes 4, 2, 1. Were 2
    // removed before 4, the old rule 4 would by then be number 3.
    std::sort(nummers.rbegin(), nummers.rend());
    // --force skips ufw's question for confirmation, which nobody is there to answer.
    for (int n : nummers) PROBEER(gelukt("ufw", voerUit({o.ufw, "--force", "delete", std::to_string(n)}, o.limiet)));
    return {};
}

// Adds one rule per source, with the ports together in it. The comment is what sluitUfw and
// vraagBestaat search for; without sources the rule admits any sender.
Leeg openUfw(const Opties& o, const Benoemd& r, const Toegang& t) {
    const std::vector<std::string> bronnen = t.bronnen.empty() ? std::vector<std::string>{"any"} : t.bronnen;
    for (const auto& bron : bronnen) {
        PROBEER(
            gelukt("ufw", voerUit({o.ufw, "allow", "proto", "tcp", "from", bron, "to", t.doel.empty() ? "any" : t.doel,
                                   "port", poortLijst(t.poorten, ","), "comment", std::string(r.naam)},
                                  o.limiet)));
    }
    return {};
}

}  // namespace

// For nftables this does nothing and reports success; Firewall::Sluit handles that case itself
// before it gets here.
Leeg SluitBij(Beheerder b, const Opties& o, const std::vector<Benoemd>& regels) {
    switch (b) {
        case Beheerder::firewalld:
            return sluitFirewalld(o, regels);
        case Beheerder::ufw:
            return sluitUfw(o, regels);
        case Beheerder::nftables:
            break;
    }
    return {};
}

// Likewise without effect for nftables, where Firewall::Open writes its own table.
Leeg OpenBij(Beheerder b, const Opties& o, const Benoemd& regel, const Toegang& toegang) {
    switch (b) {
        case Beheerder::firewalld:
            return openFirewalld(o, regel, toegang);
        case Beheerder::ufw:
            return openUfw(o, regel, toegang);
        case Beheerder::nftables:
            break;
    }
    return {};
}

}  // namespace orvanta::firewall
