/*
 * Turns text from the NetBird agent and its release feed into checked values. ParseStatus reads a
 * status document, and each address in it must pass MeshAdres; SchrijfStatus and
 * LeesGeschrevenStatus handle a shorter form that the same parser can read. For a package,
 * LeesRelease feeds KiesPakket, and ZoekChecksum finds the expected sum that ChecksumKlopt
 * compares. VergelijkVersies orders version strings as dpkg does. Nothing is kept between calls,
 * and unusable input comes back as an error of kind extern_.
 */
#include "remote/agent.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

namespace orvanta::remote {
namespace {

using nlohmann::json;

// The parts are views into regel, so its text must outlive them. Runs of white space give no empty
// parts, and a blank line gives an empty list.
std::vector<std::string_view> velden(std::string_view regel) {
    std::vector<std::string_view> uit;
    size_t i = 0;
    while (i < regel.size()) {
        while (i < regel.size() && text::IsAsciiSpace(regel[i])) ++i;
        size_t begin = i;
        while (i < regel.size() && !text::IsAsciiSpace(regel[i])) ++i;
        if (i > begin) uit.push_back(regel.substr(begin, i - begin));
    }
    return uit;
}

std::optional<std::string> meshTekst(const json& waarde) {
    // get_ref throws on another type, so the check has to come first.
    if (!waarde.is_string()) return std::nullopt;
    return MeshAdres(waarde.get_ref<const std::string&>());
}

// Object members are visited in key order (the parsed object keeps its keys
// sorted), so the same document always gives the same address.
std::optional<std::string> zoekMeshAdres(const json& waarde) {
    if (waarde.is_string()) return meshTekst(waarde);
    if (waarde.is_array() || waarde.is_object()) {
        // Goes depth first and stops at the first hit. Iterating over an object yields its values,
        // so keys are never taken for addresses.
        for (const auto& deel : waarde) {
            if (auto adres = zoekMeshAdres(deel)) return adres;
        }
    }
    return std::nullopt;
}

std::string eersteTekst(const json& doc, std::initializer_list<const char*> sleutels) {
    // The order of the keys is their priority. A key that is missing, empty or not a string passes
    // the turn to the next.
    for (const char* sleutel : sleutels) {
        auto it = doc.find(sleutel);
        if (it != doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return *it;
    }
    return {};
}

std::string leesIP(const json& doc) {
    // Candidates from most to least specific, as pointers into doc. One that is no mesh address is
    // passed over, so a bad netbirdIp doesn't hide a good interface address; the search through
    // the whole document comes last.
    std::vector<const json*> kandidaten;
    if (auto it = doc.find("netbirdIp"); it != doc.end()) kandidaten.push_back(&*it);
    if (auto nb = doc.find("netbird"); nb != doc.end() && nb->is_object()) {
        if (auto ip = nb->find("ip"); ip != nb->end()) kandidaten.push_back(&*ip);
    }
    if (auto itf = doc.find("interface"); itf != doc.end() && itf->is_object()) {
        if (auto lijst = itf->find("addresses"); lijst != itf->end() && lijst->is_array()) {
            for (const auto& a : *lijst) kandidaten.push_back(&a);
        }
    }
    for (const json* k : kandidaten) {
        if (auto adres = meshTekst(*k)) return *adres;
    }
    return zoekMeshAdres(doc).value_or("");
}

std::string leesFout(const json& doc) {
    for (const char* sleutel : {"managementState", "management"}) {
        auto it = doc.find(sleutel);
        if (it == doc.end() || !it->is_object()) continue;
        auto fout = it->find("error");
        if (fout != it->end() && fout->is_string() && !fout->get_ref<const std::string&>().empty()) return *fout;
    }
    return {};
}

}  // namespace

std::string SchrijfStatus(const AgentStatus& status) {
    // The error is nested under managementState because leesFout looks for it there when the
    // document is read back.
    const json doc = {{"netbirdIp", status.IP},
                      {"fqdn", status.FQDN},
                      {"versie", status.Versie},
                      {"managementState", {{"error", status.Fout}}}};
    // By default dump throws on invalid UTF-8; this handler puts the replacement character in its
    // place.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

Uitkomst<AgentStatus> LeesGeschrevenStatus(std::string_view document) {
    AgentStatus status = PROBEER(ParseStatus(document));
    // ParseStatus has already established that this is a JSON object, so the second parse needs no
    // check. It is there for versie, which ParseStatus doesn't read.
    const json doc = json::parse(document, nullptr, false);
    status.Versie = eersteTekst(doc, {"versie"});
    return status;
}

Uitkomst<AgentStatus> ParseStatus(std::string_view document) {
    if (text::Trim(document).empty()) return fout("netbird gaf geen leesbare status: leeg", FoutSoort::extern_);
    // With false as third argument a syntax error gives a discarded value instead of an exception.
    json doc = json::parse(document, nullptr, false);
    if (doc.is_discarded()) return fout("netbird gaf geen leesbare status: geen geldige JSON", FoutSoort::extern_);
    if (!doc.is_object()) return fout("netbird gaf geen leesbare status: geen JSON-object", FoutSoort::extern_);
    AgentStatus status;
    status.IP = leesIP(doc);
    status.Fout = leesFout(doc);
    status.FQDN = eersteTekst(doc, {"fqdn", "dnsName", "hostname"});
    return status;
}

std::optional<std::string> MeshAdres(std::string_view tekst) {
    std::string_view t = text::Trim(tekst);
    if (t.empty()) return std::nullopt;
    if (size_t slash = t.find('/'); slash != std::string_view::npos && slash > 0) t = t.substr(0, slash);
    std::string adres(t);
    unsigned char b[16];
    char uit[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, adres.c_str(), b) == 1) {
        if (b[0] != 100 || b[1] < 64 || b[1] > 127) return std::nullopt;
        return std::string(inet_ntop(AF_INET, b, uit, sizeof uit));
    }
    if (inet_pton(AF_INET6, adres.c_str(), b) != 1) return std::nullopt;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, mapped, sizeof mapped) == 0) {
        if (b[12] != 100 || b[13] < 64 || b[13] > 127) return std::nullopt;
        return std::string(inet_ntop(AF_INET, b + 12, uit, sizeof uit));
    }
    // The mask ignores the lowest bit, so fc and fd both pass: fc00::/7, the unique local
    // addresses. Link-local fe80 does not.
    if ((b[0] & 0xfe) != 0xfc) return std::nullopt;
    return std::string(inet_ntop(AF_INET6, b, uit, sizeof uit));
}

std::string SchoonHostnaam(std::string_view tekst) {
    std::string bron = text::ToLower(text::Trim(tekst));
    std::string naam;
    // Each run of other characters becomes one hyphen: "Jan's  PC_01" gives "jan-s-pc-01".
    for (char c : bron) {
        bool geldig = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (geldig)
            naam += c;
        else if (naam.empty() || naam.back() != '-')
            naam += '-';
    }
    auto snoei = [](std::string& s) {
        while (!s.empty() && s.back() == '-') s.pop_back();
        while (!s.empty() && s.front() == '-') s.erase(0, 1);
    };
    snoei(naam);
    if (naam.size() > 40) {
        // The cut can fall right after a hyphen, so the ends are trimmed once more.
        naam.resize(40);
        snoei(naam);
    }
    return naam.empty() ? "orvanta" : naam;
}

Uitkomst<Release> LeesRelease(std::string_view tekst) {
    json doc = json::parse(tekst, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return fout("NetBird-release ophalen mislukte: geen geldige JSON", FoutSoort::extern_);
    Release release;
    release.TagName = eersteTekst(doc, {"tag_name"});
    if (release.TagName.empty()) return fout("NetBird gaf geen release terug", FoutSoort::extern_);
    // A release without assets is still valid here; KiesPakket is the one to refuse it.
    if (auto assets = doc.find("assets"); assets != doc.end() && assets->is_array()) {
        for (const auto& a : *assets) {
            if (!a.is_object()) continue;
            release.Assets.push_back({eersteTekst(a, {"name"}), eersteTekst(a, {"browser_download_url"})});
        }
    }
    return release;
}

Uitkomst<PakketKeuze> KiesPakket(const Release& release) {
    const Asset* pakket = nullptr;
    const Asset* checksums = nullptr;
    // With several matches the last one counts. The pointers refer to release.Assets, and the
    // result copies what they point to.
    for (const Asset& a : release.Assets) {
        std::string naam = text::ToLower(a.Name);
        if (naam.contains("linux") && naam.contains("amd64") && naam.ends_with(".deb"))
            pakket = &a;
        else if (naam.ends_with("checksums.txt"))
            checksums = &a;
    }
    if (!pakket) return fout("release " + release.TagName + " heeft geen Linux-pakket voor 64-bit", FoutSoort::extern_);
    if (!checksums) return fout("release " + release.TagName + " heeft geen checksums.txt", FoutSoort::extern_);
    return PakketKeuze{*pakket, *checksums};
}

Uitkomst<std::string> ZoekChecksum(std::string_view checksums, std::string_view naam) {
    std::string gezocht = text::ToLower(naam);
    size_t begin = 0;
    // The last line needs no newline: eind then becomes the size and begin ends one past it, which
    // stops the loop. A line counts when it has exactly two fields, the sum and the name.
    while (begin <= checksums.size()) {
        size_t eind = checksums.find('\n', begin);
        if (eind == std::string_view::npos) eind = checksums.size();
        auto v = velden(checksums.substr(begin, eind - begin));
        if (v.size() == 2 && text::ToLower(v[1]) == gezocht) return std::string(v[0]);
        begin = eind + 1;
    }
    return fout("geen checksum gevonden voor " + std::string(naam), FoutSoort::extern_);
}

bool ChecksumKlopt(std::string_view berekend, std::string_view verwacht) {
    // An empty computed sum never matches, not even an empty expected one.
    return !berekend.empty() && text::ToLower(berekend) == text::ToLower(verwacht);
}

namespace {

// A character's rank in dpkg's order of the non-digit parts.
int rang(char c) {
    // A tilde sorts before the end of the text, so 1.0~rc1 comes before 1.0. The end and a digit
    // rank alike, and the 256 puts other characters after all letters.
    if (c == '~') return -1;
    if (c == '\0' || std::isdigit(static_cast<unsigned char>(c))) return 0;
    if (std::isalpha(static_cast<unsigned char>(c))) return c;
    return c + 256;
}

// dpkg's comparison of one part (the upstream version or the revision).
int vergelijkDeel(std::string_view a, std::string_view b) {
    // Takes turns between a stretch without digits and a number. With 1.9 and 1.10 the text is
    // equal up to the number; then 10 still has a digit when 9 has none left, so 1.9 is the lower.
    std::size_t i = 0, j = 0;
    auto teken = [](std::string_view s, std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    auto cijfer = [&](std::string_view s, std::size_t k) {
        return std::isdigit(static_cast<unsigned char>(teken(s, k)));
    };
    while (i < a.size() || j < b.size()) {
        while ((i < a.size() && !cijfer(a, i)) || (j < b.size() && !cijfer(b, j))) {
            // A side that has ended or stands at a digit ranks 0 and the other does not, so a
            // longer stretch of text is settled here.
            const int ra = rang(teken(a, i)), rb = rang(teken(b, j));
            if (ra != rb) return ra - rb;
            ++i, ++j;
        }
        while (teken(a, i) == '0') ++i;
        while (teken(b, j) == '0') ++j;
        int verschil = 0;
        // Comparing digit by digit avoids overflow on long numbers. With leading zeros gone the
        // longer number is the larger, so the first difference counts just when both are equally
        // long.
        while (cijfer(a, i) && cijfer(b, j)) {
            if (verschil == 0) verschil = teken(a, i) - teken(b, j);
            ++i, ++j;
        }
        if (cijfer(a, i)) return 1;
        if (cijfer(b, j)) return -1;
        if (verschil != 0) return verschil;
    }
    return 0;
}

struct DebianVersie {
    long epoch = 0;
    std::string_view upstream, revisie;
};

// Splits "1:0.28.4-2" into epoch 1, upstream 0.28.4 and revision 2. Without a colon the epoch is
// 0. The last hyphen divides, so upstream may contain hyphens itself. Both views point into the
// caller's text.
DebianVersie deelVersie(std::string_view v) {
    DebianVersie d;
    if (const std::size_t dp = v.find(':'); dp != std::string_view::npos) {
        d.epoch = std::strtol(std::string(v.substr(0, dp)).c_str(), nullptr, 10);
        v.remove_prefix(dp + 1);
    }
    const std::size_t streep = v.rfind('-');
    d.upstream = v.substr(0, streep);
    if (streep != std::string_view::npos) d.revisie = v.substr(streep + 1);
    return d;
}

}  // namespace

// Just the sign of the result has meaning. A missing revision equals 0, so 1.0 and 1.0-0 compare
// as equal.
int VergelijkVersies(std::string_view a, std::string_view b) {
    const DebianVersie x = deelVersie(a), y = deelVersie(b);
    if (x.epoch != y.epoch) return x.epoch < y.epoch ? -1 : 1;
    if (const int u = vergelijkDeel(x.upstream, y.upstream); u != 0) return u;
    return vergelijkDeel(x.revisie, y.revisie);
}

}  // namespace orvanta::remote
