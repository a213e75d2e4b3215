/*
 * Handles administrators' form posts for the older Microsoft 365 link: it saves settings, links
 * and unlinks a mailbox, and signs the Teams chat in by device code. The handlers check the
 * caller, pass the work to functions that know the store but not the request, and turn the result
 * into a redirect to /koppelingen. Those functions gather their changes in a KoppelingWijziging
 * and store them with Bewaar. The chat sign-in spans separate requests: teamsChatBeginnen stores a
 * device code, teamsChatPollen asks once whether it was approved, and the store carries the state
 * between them.
 */
#include "web/koppelingen/mslegacy.h"

#include <chrono>

#include "graph/graph.h"
#include "graph/postbus.h"
#include "i18n/schermteksten.h"
#include "mail/graphpostbus.h"
#include "store/koppelingen.h"
#include "store/tekstbewerking.h"
#include "store/toestand.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/koppelingen/msaanmelden.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace inst = store::inst;
namespace tekst = i18n::tekst;

// The chat sign-in's pending code: the device code sealed, what the user enters in its record.
void teamsCodeZetten(store::KoppelingWijziging& w, std::string_view userCode, std::string_view uri) {
    // These two values belong to the sealed TeamsCode and have to change in the same
    // KoppelingWijziging; otherwise the record could name another code than the one being polled.
    w.ZetToestandWaarde(store::toestand::TeamsChatAanmelding, "user_code", userCode);
    w.ZetToestandWaarde(store::toestand::TeamsChatAanmelding, "uri", uri);
}

// Empties both record values and the sealed device code, but only in w: the caller still has to
// call Bewaar. teamsChatPollen takes an empty TeamsCode to mean that no code was asked for.
Leeg teamsCodeLeeg(store::KoppelingWijziging& w) {
    teamsCodeZetten(w, "", "");
    return w.ZetGeheim(inst::TeamsCode, "");
}

// graph_tenant with one leading "@" removed, trimmed.
std::string chatTenant(store::Store& db) {
    // microsoftBewaren stores the tenant as typed, so the "@" has to come off at each read:
    // "@example.org" becomes "example.org", and a lone "@" becomes empty.
    std::string tenant = store::trimSpatie(db.Instelling(inst::GraphTenant));
    if (tenant.starts_with('@')) tenant = store::trimSpatie(std::string_view(tenant).substr(1));
    return tenant;
}

// The code joins the address without escaping, so it has to be a plain word such as "afgemeld".
void naarMelding(http::ResponseWriter& w, const http::Request& r, std::string_view code) {
    naar(w, r, "/koppelingen?melding=" + std::string(code));
}

void microsoftOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The || stops at the first check that fails, so the form of someone who is no administrator
    // is not read.
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    // Anything but "on" counts as off, a missing field included, so a script has to post each
    // switch it wants to keep on.
    const auto aan = [&](std::string_view veld) { return r.FormValue(veld) == "on"; };
    const MicrosoftFormulier f{.tenant = store::trimSpatie(r.FormValue("tenant")),
                               .botAppID = store::trimSpatie(r.FormValue("bot_app_id")),
                               .botGeheim = store::trimSpatie(r.FormValue("bot_geheim")),
                               .endpoint = store::trimSpatie(r.FormValue("teams_endpoint")),
                               .kanaalLezen = aan("teams_kanaal_lezen"),
                               .kanaalPosten = aan("teams_kanaal_posten"),
                               .chat = aan("teams_chat")};
    if (auto k = microsoftBewaren(s.db(), f); !k) return storeFout(w, k.error(), "Microsoft-instellingen");
    naarMelding(w, r, "microsoft");
}

void deviceCodeAfmelden(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = mailboxAfmelden(s.db()); !k) return storeFout(w, k.error(), "afmelden");
    naarMelding(w, r, "afgemeld");
}

// A failure's reason waits for the next page as a one-time text.
void afronden(const Server& s, http::ResponseWriter& w, const http::Request& r, const Uitkomst<MsLegacyStap>& stap) {
    if (!stap) return storeFout(w, stap.error(), "Microsoft 365");
    // An empty reden means there is nothing to explain: a pending poll goes to
    // ?melding=teamswacht, while a failure also gets a bericht parameter with what eenmaligBewaren
    // returned.
    if (stap->reden.empty()) return naarMelding(w, r, stap->melding);
    naar(w, r, "/koppelingen?melding=" + stap->melding + "&bericht=" + eenmaligBewaren(s, r, stap->reden));
}

void koppelMailbox(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    afronden(s, w, r, mailboxKoppelen(s.db(), r.FormValue("mailbox"), msTaalVoor(s, r)));
}

void teamsChatStart(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    // The administrator's own address goes along because its domain serves as the tenant when none
    // is stored.
    afronden(s, w, r, teamsChatBeginnen(s.db(), s.gebruikerUit(r).Email, msTaalVoor(s, r)));
}

void teamsChatPoll(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    // One post makes one attempt; there is no waiting loop here, so the client has to post again
    // after "teamswacht".
    afronden(s, w, r, teamsChatPollen(s.db(), msTaalVoor(s, r)));
}

void teamsChatUit(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = teamsChatAfmelden(s.db()); !k) return storeFout(w, k.error(), "Teams-chat");
    naarMelding(w, r, "teamsafgemeld");
}

}  // namespace

// Refuses an invalid tenant before the KoppelingWijziging exists, so a refused form changes
// nothing. The check looks at the tenant without its "@", but the field is stored as typed.
Leeg microsoftBewaren(store::Store& db, const MicrosoftFormulier& f) {
    const auto schakel = [](bool aan) { return aan ? "1" : "0"; };
    // The tenant is read back without a leading "@" (and blank means "organizations").
    std::string tenant = f.tenant;
    if (tenant.starts_with('@')) tenant = store::trimSpatie(std::string_view(tenant).substr(1));
    if (!tenant.empty() && !graph::GeldigeTenant(tenant))
        return fout(std::string(tekst::DatIsGeenGeldigeDirectoryTenant), FoutSoort::ongeldig);
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetInstelling(inst::GraphTenant, f.tenant));
    PROBEER(w.ZetInstelling(inst::BotAppID, f.botAppID));
    PROBEER(w.ZetInstelling(inst::TeamsKanaalLezenAan, schakel(f.kanaalLezen)));
    PROBEER(w.ZetInstelling(inst::TeamsKanaalPostenAan, schakel(f.kanaalPosten)));
    PROBEER(w.ZetInstelling(inst::TeamsChat, schakel(f.chat)));
    PROBEER(w.ZetInstelling(inst::TeamsEndpoint, f.endpoint));
    // The form can replace the secret but not erase it, as an empty field leaves the stored one
    // alone.
    if (!f.botGeheim.empty()) PROBEER(w.ZetGeheim(inst::BotGeheim, f.botGeheim));
    return w.Bewaar();
}

Leeg mailboxAfmelden(store::Store& db) {
    store::KoppelingWijziging w(db);
    // The client and mailbox are copied aside because Leegmaken drops the client below;
    // msKaartData shows the copies as AfmeldClient and AfmeldMailbox.
    PROBEER(w.ZetInstelling(inst::GraphAfmeldClient, store::trimSpatie(db.Instelling(inst::GraphClient))));
    PROBEER(w.ZetInstelling(inst::GraphAfmeldMailbox, store::trimSpatie(db.Instelling(inst::GraphMailbox))));
    // GraphMailbox is not in this list: mailboxKoppelen falls back on it when a later post leaves
    // the field blank.
    PROBEER(w.Leegmaken({&inst::GraphGeheim, &inst::GraphRefresh, &inst::GraphClient, &inst::GraphAccount}));
    w.GraphPostbussenUit();
    PROBEER(w.Bewaar());
    // Wiped last, once the sign-off is stored. Left in place, this record would keep the old
    // link's read or failure in the lines of koppelStatus.
    return store::WisToestand(db, store::toestand::MsPostbus);
}

Uitkomst<MsLegacyStap> mailboxKoppelen(store::Store& db, std::string_view veld, const msbeheer::msTaal& taal) {
    std::string mailbox = store::trimSpatie(veld);
    if (mailbox.empty()) mailbox = store::trimSpatie(db.Instelling(inst::GraphMailbox));
    if (mailbox.empty()) return MsLegacyStap{"devicefout", taal.zeg(tekst::VulEerstHetMailboxadresIn, {})};
    // A test read only: the messages stay unread for the mail intake. It reads as the intake
    // does, through the token service, so the link's own client exchanges its token. Only a
    // read that worked changes the link: a failed sign-in leaves the mailboxes as they were.
    auto gelezen = mail::GraphConfig(db, mailbox).HaalVanaf(mailbox, std::chrono::system_clock::time_point{});
    if (!gelezen) {
        // A failed read is an ordinary outcome with a reason for the user, so it returns a
        // MsLegacyStap. The error path, which afronden hands to storeFout, is left to failures of
        // the store.
        PROBEER(store::ZetToestandFout(db, store::toestand::MsPostbus, gelezen.error()));
        return MsLegacyStap{"devicefout",
                            taal.zeg(tekst::MailboxKoppelenMisluktS, {taal.microsoftFout(gelezen.error().tekst())})};
    }
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetInstelling(inst::GraphMailbox, mailbox));
    PROBEER(w.ZetInstelling(inst::GraphAccount, mailbox + " (gekoppeld)"));
    w.GraphPostbusAan(mailbox);
    PROBEER(w.Bewaar());
    // Written after Bewaar, so the record speaks of a link that is stored. postbusTest reads the
    // names mailbox and n back; twelve messages read give n "12".
    PROBEER(store::ZetToestand(
        db, store::toestand::MsPostbus, store::ToestandSoort::ok, PostbusGelezen,
        store::SchrijfWaarden({{"mailbox", mailbox}, {"n", std::to_string(gelezen->berichten.size())}})));
    return MsLegacyStap{"aangemeld"};
}

Uitkomst<MsLegacyStap> teamsChatBeginnen(store::Store& db, std::string_view beheerderAdres,
                                         const msbeheer::msTaal& taal) {
    std::string tenant = chatTenant(db);
    if (tenant.empty())
        if (size_t at = beheerderAdres.find('@'); at != std::string_view::npos) {
            tenant = store::trimSpatie(beheerderAdres.substr(at + 1));
            PROBEER(db.ZetInstelling(inst::GraphTenant, tenant));
        }
    // A chat sign-in belongs to one organisation: a named tenant only.
    if (tenant.empty() || tenant == "common" || tenant == "organizations")
        return MsLegacyStap{"teamsfout", taal.zeg(tekst::VulEerstHetMicrosoft365Domein, {})};
    const std::string graphRecht(graph::kGraphResource);
    // The permission names are glued to the resource, so kGraphResource has to end in its own
    // separator. offline_access asks for the refresh token that teamsChatPollen stores.
    const std::string scope = graphRecht + "Chat.ReadWrite " + graphRecht + "User.Read offline_access";
    auto code = graph::StartDeviceCodeMetScope(loginBasis(db), tenant, graph::ClientID(db), scope);
    if (!code) return MsLegacyStap{"teamsfout", taal.microsoftFout(code.error().tekst())};
    store::KoppelingWijziging w(db);
    // A new start overwrites a code that was still pending, so only the latest one can be polled.
    PROBEER(w.ZetGeheim(inst::TeamsCode, code->deviceCode));
    teamsCodeZetten(w, code->userCode, code->verificatie);
    PROBEER(w.Bewaar());
    return MsLegacyStap{"teamscode"};
}

Uitkomst<MsLegacyStap> teamsChatPollen(store::Store& db, const msbeheer::msTaal& taal) {
    // The tenant the code was asked at: a leading "@" would address no tenant at all.
    std::string tenant = chatTenant(db);
    if (tenant.empty()) tenant = "organizations";
    const std::string deviceCode = db.Geheim(inst::TeamsCode);
    if (deviceCode.empty()) return MsLegacyStap{"teamsfout", taal.zeg(tekst::VraagEerstEenNieuweCodeAan, {})};
    auto p = graph::PollDeviceCode(loginBasis(db), tenant, graph::ClientID(db), deviceCode);
    // Returns without writing anything, so the same code is there for the next poll.
    if (p && p->wachten) return MsLegacyStap{"teamswacht"};
    if (!p) {
        store::KoppelingWijziging w(db);
        // Any error drops the code, and the next poll then asks for a new one instead of trying
        // this one again.
        PROBEER(teamsCodeLeeg(w));
        PROBEER(w.Bewaar());
        return MsLegacyStap{"teamsfout", taal.microsoftFout(p.error().tekst())};
    }
    // Knowing who signed in is an extra: when this call fails, the sign-in still completes and
    // TeamsAccount keeps the value it had.
    auto wie = graph::WieMetToken(db.InstellingOf(inst::GraphBasis, graph::kStandaardGraph), p->accessToken);
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetGeheim(inst::TeamsRefresh, p->refreshToken));
    PROBEER(w.ZetInstelling(inst::TeamsTenant, tenant));
    PROBEER(w.ZetInstelling(inst::TeamsActief, "1"));
    PROBEER(teamsCodeLeeg(w));
    if (wie && !wie->adres.empty()) PROBEER(w.ZetInstelling(inst::TeamsAccount, wie->adres));
    PROBEER(w.Bewaar());
    return MsLegacyStap{"teamsklaar"};
}

Leeg teamsChatAfmelden(store::Store& db) {
    store::KoppelingWijziging w(db);
    PROBEER(w.Leegmaken({&inst::TeamsRefresh, &inst::TeamsAccount}));
    PROBEER(w.ZetInstelling(inst::TeamsActief, "0"));
    // A pending code goes too, or a later poll could still complete a sign-in begun before this
    // sign-off.
    PROBEER(teamsCodeLeeg(w));
    PROBEER(w.Bewaar());
    return store::WisToestand(db, store::toestand::TeamsChat);
}

void routesMsLegacy(Server& s) {
    // The routes whose handlers call Microsoft run in Baan::koppeling and carry a DeurRecht; those
    // that only touch the store run in Baan::verzoek. The handlers check for an administrator
    // themselves in both cases.
    moet(s.route("POST /koppelingen/microsoft", Bewaking::agent, Baan::verzoek, op(s, microsoftOpslaan)));
    moet(s.route("POST /koppelingen/devicecode/afmelden", Bewaking::agent, Baan::verzoek, op(s, deviceCodeAfmelden)));
    moet(s.route("POST /koppelingen/mailbox", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, koppelMailbox)));
    moet(s.route("POST /koppelingen/teams-chat", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, teamsChatStart)));
    moet(s.route("POST /koppelingen/teams-chat/poll", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, teamsChatPoll)));
    moet(s.route("POST /koppelingen/teams-chat/afmelden", Bewaking::agent, Baan::verzoek, op(s, teamsChatUit)));
}

}  // namespace orvanta::web
