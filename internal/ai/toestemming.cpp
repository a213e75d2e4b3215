// The server-AI permission set and the test whether the model lies outside this machine.
#include "ai/toestemming.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ai/config.h"
#include "log/log.h"
#include "store/gebruikers.h"
#include "store/store.h"

namespace orvanta::ai {

namespace {

std::string klein(std::string_view s) {
    std::string uit(s);
    for (char& c : uit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return uit;
}

std::string_view zonderRand(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The ids of a setting, one per line; lines that are no decimal integer are skipped.
std::set<int64_t> idsUit(std::string_view tekst) {
    std::set<int64_t> ids;
    while (!tekst.empty()) {
        const auto eind = tekst.find('\n');
        const std::string_view regel = zonderRand(tekst.substr(0, eind));
        tekst = eind == std::string_view::npos ? std::string_view() : tekst.substr(eind + 1);
        if (regel.empty()) continue;
        const bool teken = regel.front() == '-' || regel.front() == '+';
        const std::string_view cijfers = teken ? regel.substr(1) : regel;
        if (cijfers.empty() ||
            !std::all_of(cijfers.begin(), cijfers.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (auto getal = store::LeesGeheelGetal(regel)) ids.insert(*getal);
    }
    return ids;
}

}  // namespace

bool IsCloudModel(std::string_view model) {
    const std::string naam = klein(zonderRand(model));
    const auto dubbelepunt = naam.find(':');
    const std::string deel = naam.substr(0, dubbelepunt);
    const std::string tag = dubbelepunt == std::string::npos ? std::string() : naam.substr(dubbelepunt + 1);
    return tag.find("cloud") != std::string::npos || deel.ends_with("-cloud");
}

bool aiExtern(store::InstellingLezer& st) {
    return LeesConfig(st).Extern();
}

std::set<int64_t> serverAIAgenten(store::Store& st) {
    const std::string gezet = st.InstellingOf(store::inst::AiServerAgents, "");
    if (!gezet.empty()) return idsUit(gezet);
    if (aiExtern(st)) return idsUit(st.Instelling(store::inst::AiExternAgents));
    if (st.Instelling(store::inst::AiServer) == "0") return {};
    std::set<int64_t> ids;
    auto agents = store::LijstAgents(st);
    store::LogBijFout(agents, "agents voor de server-AI lezen");
    if (agents)
        for (const auto& g : *agents) ids.insert(g.ID);
    return ids;
}

Leeg zetServerAI(store::Store& st, int64_t id, bool aan) {
    std::set<int64_t> ids = serverAIAgenten(st);
    if (ids.contains(id) == aan) return {};
    if (aan)
        ids.insert(id);
    else
        ids.erase(id);
    std::vector<std::string> teksten;
    for (int64_t i : ids)
        if (i > 0) teksten.push_back(std::to_string(i));
    std::sort(teksten.begin(), teksten.end());
    std::string regels;
    for (const auto& t : teksten) regels += (regels.empty() ? "" : "\n") + t;
    PROBEER(st.ZetInstelling(store::inst::AiExternAgents, regels));
    return st.ZetInstelling(store::inst::AiServerAgents, regels.empty() ? "0" : regels);
}

bool magServerAI(store::Store& st, const store::Gebruiker& g) {
    return g.ID > 0 && serverAIAgenten(st).contains(g.ID);
}

bool aiClientToegestaan(const store::Gebruiker& g) {
    return g.IsAgent();
}

namespace {

// 127.0.0.1, however written. Other loopback addresses are left out: the page's
// content policy lets the browser reach only this one and "localhost"; it can name no
// range, and the browser refuses an IPv6 literal such as [::1] in it.
bool isLoopbackLiteral(const std::string& host) {
    unsigned char buf[4];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 && buf[0] == 127 && buf[1] == 0 && buf[2] == 0 && buf[3] == 1;
}

}  // namespace

bool lokaalAdres(std::string_view adres) {
    adres = zonderRand(adres);
    const auto schema = adres.find("://");
    if (schema == std::string_view::npos) return false;
    const std::string soort = klein(adres.substr(0, schema));
    if (soort != "http" && soort != "https") return false;
    std::string_view rest = adres.substr(schema + 3);
    const auto padBegin = rest.find_first_of("/?#");
    const std::string_view gezag = rest.substr(0, padBegin);
    const std::string_view pad = padBegin == std::string_view::npos ? std::string_view() : rest.substr(padBegin);
    if (!pad.empty() && pad != "/") return false;
    if (gezag.find('@') != std::string_view::npos) return false;
    std::string_view host = gezag, poort;
    if (host.starts_with('[')) {
        const auto eind = host.find(']');
        if (eind == std::string_view::npos) return false;
        poort = host.substr(eind + 1);
        host = host.substr(1, eind - 1);
    } else if (const auto dp = host.find(':'); dp != std::string_view::npos) {
        poort = host.substr(dp);
        host = host.substr(0, dp);
    }
    if (!poort.empty()) {
        if (poort.front() != ':') return false;
        poort.remove_prefix(1);
        if (!std::all_of(poort.begin(), poort.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    }
    const std::string naam = klein(host);
    return naam == "localhost" || isLoopbackLiteral(naam);
}

store::AILokaal aiLokaalVoor(store::Store& st, const store::Gebruiker& g) {
    if (!aiClientToegestaan(g)) return {};
    auto gelezen = store::AILokaalVan(st, g.ID);
    store::LogBijFout(gelezen, "eigen AI-model van gebruiker " + std::to_string(g.ID) + " lezen");
    if (!gelezen || !gelezen->Aan) return {};
    store::AILokaal ai = std::move(*gelezen);
    if (IsCloudModel(ai.Model)) ai.Model.clear();
    if (!lokaalAdres(ai.Adres)) ai.Adres = std::string(store::StandaardAIAdres);
    return ai;
}

std::string_view aiReden(store::Store& st, const store::Gebruiker& g) {
    if (aiLokaalVoor(st, g).Aan) return {};
    const bool model = !zonderRand(st.Instelling(store::inst::AiModel)).empty();
    if (model && magServerAI(st, g)) return {};
    return model ? "ticket.ai_reden_niet_toegestaan" : "ticket.ai_reden_geen_model";
}

}  // namespace orvanta::ai
