/*
 * Reads teams, channels, posts and replies from Graph, posts to a channel, and takes the ids out
 * of a pasted channel link. KanaalUitInstellingen fills the configuration; each operation then
 * derives a chat configuration from it with chat() and gets its token there. Reads go through that
 * client's request and turn the "value" list of the answer into structs, while Antwoord and new
 * posts share the one POST in Post. A step that fails ends the operation with its error.
 */
#include "teams/kanaal.h"

#include <nlohmann/json.hpp>

#include "graph/graph.h"
#include "http/client.h"
#include "teams/intern.h"
#include "teams/opmaak.h"
#include "text/text.h"

namespace orvanta::teams {

namespace {

using namespace intern;
using namespace std::chrono_literals;

std::vector<KanaalBericht> berichtenUit(const json& lijst) {
    std::vector<KanaalBericht> uit;
    for (const auto& m : lijst) {
        KanaalBericht b;
        b.ID = tekstVeld(m, "id");
        b.GesprekID = tekstVeld(m, "replyToId");
        // Root posts and replies are told apart by this rule: a message whose GesprekID equals its
        // ID counts as a root. Replies relies on it to find replies that came without "replyToId".
        if (b.GesprekID.empty()) b.GesprekID = b.ID;
        b.Tekst = schoon(inhoud(m));
        std::tie(b.VanNaam, b.VanID) = afzender(m);
        b.Tijd = moment(tekstVeld(m, "createdDateTime"));
        uit.push_back(std::move(b));
    }
    return uit;
}

Uitkomst<json> waardenVan(std::string_view antwoord) {
    return waarden(PROBEER(leesJson(antwoord)));
}

}  // namespace

Uitkomst<std::vector<KanaalBericht>> LeesKanaalBerichten(std::string_view antwoord) {
    return berichtenUit(PROBEER(waardenVan(antwoord)));
}

KanaalConfig KanaalUitInstellingen(store::InstellingSchrijver& db) {
    KanaalConfig c;
    // Only the address is kept, so db must outlive this configuration and the chat configurations
    // made from it.
    c.DB = &db;
    c.TeamID = std::string(text::Trim(db.Instelling(store::inst::TeamsKanaalTeam)));
    c.KanaalID = std::string(text::Trim(db.Instelling(store::inst::TeamsKanaalID)));
    c.Tenant = std::string(text::Trim(db.Instelling(store::inst::TeamsTenant)));
    c.Refresh = kiesRefresh(db);
    c.Login = adresInstelling(db, store::inst::GraphLogin, graph::kStandaardLogin);
    c.Basis = adresInstelling(db, store::inst::GraphBasis, graph::kStandaardGraph);
    c.Lezen = db.Aan(store::inst::MsKanaalLezen);
    c.Posten = db.Aan(store::inst::MsKanaalPosten);
    return c;
}

std::string KanaalConfig::scope() const {
    if (!Lezen && !Posten) return StandaardChatScope();
    return graph::ScopeVoor(false, false, Lezen, Posten);
}

// The scope is worked out from the switches at each call, so a changed Lezen or Posten counts from
// the next operation. TeamID and KanaalID stay behind, as the operations get those as arguments.
ChatConfig KanaalConfig::chat() const {
    ChatConfig c;
    c.DB = DB;
    c.Scope = scope();
    c.Tenant = Tenant;
    c.Refresh = Refresh;
    c.Login = Login;
    c.Basis = Basis;
    return c;
}

Uitkomst<std::vector<Team>> KanaalConfig::Teams() const {
    const ChatConfig c = chat();
    const std::string tok = PROBEER(c.token());
    const std::string antwoord = PROBEER(c.vraag(tok, Basis + "/me/joinedTeams?$select=id,displayName"));
    const json lijst = PROBEER(waardenVan(antwoord));
    std::vector<Team> uit;
    // An entry without a text id or name stays in the list with that field empty.
    for (const auto& t : lijst) uit.push_back({tekstVeld(t, "id"), tekstVeld(t, "displayName")});
    return uit;
}

Uitkomst<std::vector<Kanaal>> KanaalConfig::Kanalen(std::string_view team) const {
    const ChatConfig c = chat();
    const std::string tok = PROBEER(c.token());
    // The id goes into the path through PadSegment, because a raw "/" or "?" in it would change
    // which address is asked.
    const std::string antwoord =
        PROBEER(c.vraag(tok, Basis + "/teams/" + PadSegment(team) + "/channels?$select=id,displayName"));
    const json lijst = PROBEER(waardenVan(antwoord));
    std::vector<Kanaal> uit;
    for (const auto& k : lijst) uit.push_back({tekstVeld(k, "id"), tekstVeld(k, "displayName")});
    return uit;
}

Uitkomst<std::vector<KanaalBericht>> KanaalConfig::Berichten(std::string_view team, std::string_view kanaal) const {
    const ChatConfig c = chat();
    const std::string tok = PROBEER(c.token());
    const std::string adres =
        Basis + "/teams/" + PadSegment(team) + "/channels/" + PadSegment(kanaal) + "/messages?$top=50";
    const std::string antwoord = PROBEER(c.vraag(tok, adres));
    return LeesKanaalBerichten(antwoord);
}

Uitkomst<std::vector<KanaalBericht>> KanaalConfig::Replies(std::string_view team, std::string_view kanaal,
                                                           std::string_view root) const {
    const ChatConfig c = chat();
    const std::string tok = PROBEER(c.token());
    const std::string adres = Basis + "/teams/" + PadSegment(team) + "/channels/" + PadSegment(kanaal) + "/messages/" +
                              PadSegment(root) + "/replies?$top=50";
    const std::string antwoord = PROBEER(c.vraag(tok, adres));
    auto uit = PROBEER(LeesKanaalBerichten(antwoord));
    // A reply without "replyToId" was read as its own root. Reply 7 in thread 5 then has GesprekID
    // 7 and gets 5 here; without this it would look like a new post. A reply that names its thread
    // keeps that value.
    for (auto& b : uit)
        if (b.GesprekID == b.ID) b.GesprekID = std::string(root);
    return uit;
}

Leeg KanaalConfig::Antwoord(std::string_view team, std::string_view kanaal, std::string_view root,
                            std::string_view tekst) const {
    // An empty root would give the path "messages//replies", which names no thread, so it is
    // refused before a token is asked for.
    if (text::Trim(root).empty()) return fout("onbekend bericht om op te antwoorden", FoutSoort::ongeldig);
    return Post(team, kanaal, "messages/" + PadSegment(root) + "/replies", tekst);
}

Leeg KanaalConfig::Post(std::string_view team, std::string_view kanaal, std::string_view suffix,
                        std::string_view tekst) const {
    const std::string tok = PROBEER(chat().token());
    // A braced pair that starts with a text becomes an object member, so this builds
    // {"body":{"contentType":"html","content":...}}. Adding or dropping a brace level can turn an
    // object into an array.
    json body{{"body", {{"contentType", "html"}, {"content", Opmaakt(tekst)}}}};
    http::ClientRequest v;
    v.method = "POST";
    v.url = Basis + "/teams/" + PadSegment(team) + "/channels/" + PadSegment(kanaal) + "/" + std::string(suffix);
    // With the replace handler, bytes that are not valid UTF-8 go out as the replacement
    // character; the default handler would throw on them.
    v.Json(body.dump(-1, ' ', false, json::error_handler_t::replace));
    v.headers.Set("Authorization", "Bearer " + tok);
    v.timeout = 45s;
    v.maxAnswerBytes = 1u << 20;
    // Sent once, with no retry here. When no answer comes back the post may still have been
    // placed, so a caller that repeats it can post twice.
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), "Microsoft is niet bereikbaar"));
    if (a->status == 200 || a->status == 201) return {};
    return fout("posten in het kanaal mislukte (" + std::to_string(a->status) +
                    "): " + graph::KnipUtf8(text::Trim(a->body), 200),
                FoutSoort::extern_);
}

// Traced on a link with path "/l/channel/19%253aabc/Algemeen" and query "groupId=g1": the path
// decodes to "/l/channel/19%3aabc/Algemeen", the segment after "channel" decodes again to
// "19:abc", and the result is the pair "g1", "19:abc".
Uitkomst<std::pair<std::string, std::string>> ParseKanaalLink(std::string_view link) {
    const std::string_view tekst = text::TrimUnicode(link);
    if (tekst.empty()) return fout("plak de koppeling naar het kanaal", FoutSoort::ongeldig);
    auto ongeldig = [] { return fout("dit lijkt geen geldige koppeling", FoutSoort::ongeldig); };
    // An absolute address: scheme "://" host, then path, query and fragment.
    const size_t schema = tekst.find("://");
    if (schema == std::string_view::npos || schema == 0) return ongeldig();
    // Unsigned, because with a signed char the bytes of a non-ASCII letter would be negative and
    // be refused as control characters.
    for (unsigned char c : tekst)
        if (c <= ' ' || c == 0x7f) return ongeldig();
    std::string_view rest = tekst.substr(schema + 3);
    // The fragment goes first, since a "?" after the "#" belongs to it and does not start a query.
    // Without a "#", find gives npos and the whole text stays.
    rest = rest.substr(0, rest.find('#'));
    const size_t vraag = rest.find('?');
    const std::string_view query = vraag == std::string_view::npos ? std::string_view() : rest.substr(vraag + 1);
    rest = rest.substr(0, vraag);
    const size_t slash = rest.find('/');
    // Decoding comes before splitting, so a slash escaped once cuts a segment, while "%252F"
    // becomes "%2F" and stays inside one.
    auto pad = http::PercentDecode(slash == std::string_view::npos ? std::string_view() : rest.substr(slash), false);
    if (!pad) return ongeldig();

    const std::string team(text::Trim(http::ParseQuery(query).Get("groupId")));
    if (team.empty())
        return fout(
            "de koppeling mist het team (groupId); open het kanaal in Teams en kies 'Koppeling naar kanaal "
            "ophalen'",
            FoutSoort::ongeldig);
    // The segments are views into pad, which must stay alive and unchanged until the channel id is
    // copied out.
    std::string_view delen = *pad;
    while (delen.starts_with('/')) delen.remove_prefix(1);
    while (delen.ends_with('/')) delen.remove_suffix(1);
    std::vector<std::string_view> segmenten;
    for (size_t begin = 0;;) {
        const size_t eind = delen.find('/', begin);
        // On the last segment eind is npos and the length is far too large; substr cuts it at the
        // end. An empty path gives one empty segment.
        segmenten.push_back(delen.substr(begin, eind - begin));
        if (eind == std::string_view::npos) break;
        begin = eind + 1;
    }
    std::string kanaal;
    // Stops one short of the end, so segment i + 1 exists; a link that ends in "channel" finds
    // nothing. The first "channel" with a segment after it decides.
    for (size_t i = 0; i + 1 < segmenten.size(); ++i) {
        if (segmenten[i] != "channel") continue;
        // Teams writes the channel id escaped twice ("19%253a..."): the path gave it once.
        auto id = http::PercentDecode(segmenten[i + 1], false);
        if (!id) return fout("het kanaal in de koppeling is niet leesbaar", FoutSoort::ongeldig);
        kanaal = *id;
        break;
    }
    // Also reached when the segment after "channel" is empty, as in "channel//Algemeen".
    if (kanaal.empty())
        return fout("de koppeling mist het kanaal; open het kanaal in Teams en kies 'Koppeling naar kanaal ophalen'",
                    FoutSoort::ongeldig);
    return std::pair{team, kanaal};
}

}  // namespace orvanta::teams
