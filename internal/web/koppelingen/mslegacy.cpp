#include "web/koppelingen/mslegacy.h"

#include <chrono>

#include "graph/graph.h"
#include "graph/postbus.h"
#include "i18n/schermteksten.h"
#include "sqlite/sqlite.h"
#include "store/tekstbewerking.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/koppelingen/msaanmelden.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace inst = store::inst;
namespace tekst = i18n::tekst;

Leeg teamsCodeLeeg(store::Store& db) {
    PROBEER(db.ZetGeheim(inst::TeamsCode, ""));
    PROBEER(db.ZetInstelling(inst::TeamsUserCode, ""));
    return db.ZetInstelling(inst::TeamsUri, "");
}

// graph_tenant with one leading "@" removed, trimmed.
std::string chatTenant(store::Store& db) {
    std::string tenant = store::trimSpatie(db.Instelling(inst::GraphTenant));
    if (tenant.starts_with('@')) tenant = store::trimSpatie(std::string_view(tenant).substr(1));
    return tenant;
}

void naarMelding(http::ResponseWriter& w, const http::Request& r, std::string_view code) {
    naar(w, r, "/koppelingen?melding=" + std::string(code));
}

void microsoftOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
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

void afronden(http::ResponseWriter& w, const http::Request& r, const Uitkomst<std::string>& code) {
    if (!code) return storeFout(w, code.error(), "Microsoft 365");
    naarMelding(w, r, *code);
}

void koppelMailbox(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    afronden(w, r, mailboxKoppelen(s.db(), r.FormValue("mailbox"), msTaalVoor(s, r)));
}

void teamsChatStart(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    afronden(w, r, teamsChatBeginnen(s.db(), s.gebruikerUit(r).Email, msTaalVoor(s, r)));
}

void teamsChatPoll(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    afronden(w, r, teamsChatPollen(s.db(), msTaalVoor(s, r)));
}

void teamsChatUit(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = teamsChatAfmelden(s.db()); !k) return storeFout(w, k.error(), "Teams-chat");
    naarMelding(w, r, "teamsafgemeld");
}

}  // namespace

Leeg microsoftBewaren(store::Store& db, const MicrosoftFormulier& f) {
    const auto schakel = [](bool aan) { return aan ? "1" : "0"; };
    return db.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(db.ZetInstelling(inst::GraphTenant, f.tenant));
        PROBEER(db.ZetInstelling(inst::BotAppID, f.botAppID));
        PROBEER(db.ZetInstelling(inst::TeamsKanaalLezenAan, schakel(f.kanaalLezen)));
        PROBEER(db.ZetInstelling(inst::TeamsKanaalPostenAan, schakel(f.kanaalPosten)));
        PROBEER(db.ZetInstelling(inst::TeamsChat, schakel(f.chat)));
        PROBEER(db.ZetInstelling(inst::TeamsEndpoint, f.endpoint));
        if (!f.botGeheim.empty()) PROBEER(db.ZetGeheim(inst::BotGeheim, f.botGeheim));
        return {};
    });
}

Leeg mailboxAfmelden(store::Store& db) {
    return db.Transactie([&](sqlite::Database& d) -> Leeg {
        PROBEER(db.ZetInstelling(inst::GraphAfmeldClient, store::trimSpatie(db.Instelling(inst::GraphClient))));
        PROBEER(db.ZetInstelling(inst::GraphAfmeldMailbox, store::trimSpatie(db.Instelling(inst::GraphMailbox))));
        PROBEER(db.ZetGeheim(inst::GraphGeheim, ""));
        PROBEER(db.ZetGeheim(inst::GraphRefresh, ""));
        for (auto* def : {&inst::GraphClient, &inst::GraphAccount, &inst::GraphTest})
            PROBEER(db.ZetInstelling(*def, ""));
        (void)d.run("UPDATE mail_accounts SET actief = 0 WHERE protocol = 'graph'");
        return {};
    });
}

Uitkomst<std::string> mailboxKoppelen(store::Store& db, std::string_view veld, const graph::msTaal& taal) {
    std::string mailbox = store::trimSpatie(veld);
    if (mailbox.empty()) mailbox = store::trimSpatie(db.Instelling(inst::GraphMailbox));
    if (mailbox.empty()) {
        PROBEER(db.ZetInstelling(inst::DeviceFout, taal.zeg(tekst::VulEerstHetMailboxadresIn, {})));
        return std::string("devicefout");
    }
    auto rijBewaard = db.Transactie([&](sqlite::Database& d) -> Leeg {
        PROBEER(db.ZetInstelling(inst::GraphMailbox, mailbox));
        // Rows of any protocol count: an address read otherwise gets no Microsoft 365 row.
        auto n = d.queryInt("SELECT count(*) FROM mail_accounts WHERE adres = ?", mailbox);
        if (n && *n > 0)
            (void)d.run("UPDATE mail_accounts SET actief = 1 WHERE adres = ? AND protocol = 'graph'", mailbox);
        else
            (void)d.run("INSERT INTO mail_accounts (adres, protocol, actief) VALUES (?, 'graph', 1)", mailbox);
        return {};
    });
    if (!rijBewaard) return fout(rijBewaard.error());
    // A test read only: the messages stay unread for the mail intake.
    auto gelezen = graph::UitInstellingen(db).HaalVanaf(mailbox, std::chrono::system_clock::time_point{});
    if (!gelezen) {
        PROBEER(
            db.ZetInstelling(inst::DeviceFout, taal.zeg(tekst::MailboxKoppelenMisluktS, {gelezen.error().tekst()})));
        return std::string("devicefout");
    }
    auto gekoppeld = db.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(db.ZetInstelling(inst::DeviceFout, ""));
        PROBEER(db.ZetInstelling(inst::GraphAccount, mailbox + " (gekoppeld)"));
        return db.ZetInstelling(inst::GraphTest, mailbox + ": " + std::to_string(gelezen->berichten.size()) +
                                                     " ongelezen berichten gelezen");
    });
    if (!gekoppeld) return fout(gekoppeld.error());
    return std::string("aangemeld");
}

Uitkomst<std::string> teamsChatBeginnen(store::Store& db, std::string_view beheerderAdres, const graph::msTaal& taal) {
    std::string tenant = chatTenant(db);
    if (tenant.empty())
        if (size_t at = beheerderAdres.find('@'); at != std::string_view::npos) {
            tenant = store::trimSpatie(beheerderAdres.substr(at + 1));
            PROBEER(db.ZetInstelling(inst::GraphTenant, tenant));
        }
    // A chat sign-in belongs to one organisation: a named tenant only.
    if (tenant.empty() || tenant == "common" || tenant == "organizations") {
        PROBEER(db.ZetInstelling(inst::TeamsFout, taal.zeg(tekst::VulEerstHetMicrosoft365Domein, {})));
        return std::string("teamsfout");
    }
    const std::string graphRecht(graph::kGraphResource);
    const std::string scope = graphRecht + "Chat.ReadWrite " + graphRecht + "User.Read offline_access";
    auto code = graph::StartDeviceCodeMetScope(loginBasis(db), tenant, graph::ClientID(db), scope);
    if (!code) {
        PROBEER(db.ZetInstelling(inst::TeamsFout, taal.microsoftFout(code.error().tekst())));
        return std::string("teamsfout");
    }
    auto codeBewaard = db.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(db.ZetGeheim(inst::TeamsCode, code->deviceCode));
        PROBEER(db.ZetInstelling(inst::TeamsUserCode, code->userCode));
        PROBEER(db.ZetInstelling(inst::TeamsUri, code->verificatie));
        return db.ZetInstelling(inst::TeamsFout, "");
    });
    if (!codeBewaard) return fout(codeBewaard.error());
    return std::string("teamscode");
}

Uitkomst<std::string> teamsChatPollen(store::Store& db, const graph::msTaal& taal) {
    // The tenant the code was asked at: a leading "@" would address no tenant at all.
    std::string tenant = chatTenant(db);
    if (tenant.empty()) tenant = "organizations";
    const std::string deviceCode = db.Geheim(inst::TeamsCode);
    if (deviceCode.empty()) return std::string("teamsfout");
    auto p = graph::PollDeviceCode(loginBasis(db), tenant, graph::ClientID(db), deviceCode);
    if (p && p->wachten) return std::string("teamswacht");
    if (!p) {
        auto afgebroken = db.Transactie([&](sqlite::Database&) -> Leeg {
            PROBEER(db.ZetInstelling(inst::TeamsFout, taal.microsoftFout(p.error().tekst())));
            return teamsCodeLeeg(db);
        });
        if (!afgebroken) return fout(afgebroken.error());
        return std::string("teamsfout");
    }
    auto wie = graph::WieMetToken(db.InstellingOf(inst::GraphBasis, graph::kStandaardGraph), p->accessToken);
    auto tokenBewaard = db.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(db.ZetGeheim(inst::TeamsRefresh, p->refreshToken));
        PROBEER(db.ZetInstelling(inst::TeamsTenant, tenant));
        PROBEER(db.ZetInstelling(inst::TeamsActief, "1"));
        PROBEER(teamsCodeLeeg(db));
        if (wie && !wie->adres.empty()) PROBEER(db.ZetInstelling(inst::TeamsAccount, wie->adres));
        return {};
    });
    if (!tokenBewaard) return fout(tokenBewaard.error());
    return std::string("teamsklaar");
}

Leeg teamsChatAfmelden(store::Store& db) {
    return db.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(db.ZetGeheim(inst::TeamsRefresh, ""));
        PROBEER(db.ZetInstelling(inst::TeamsActief, "0"));
        PROBEER(db.ZetInstelling(inst::TeamsAccount, ""));
        PROBEER(db.ZetInstelling(inst::TeamsLaatsteFout, ""));
        return teamsCodeLeeg(db);
    });
}

void routesMsLegacy(Server& s) {
    moet(s.route("POST /koppelingen/microsoft", Bewaking::agent, op(s, microsoftOpslaan)));
    moet(s.route("POST /koppelingen/devicecode/afmelden", Bewaking::agent, op(s, deviceCodeAfmelden)));
    moet(s.route("POST /koppelingen/mailbox", Bewaking::agent, op(s, koppelMailbox)));
    moet(s.route("POST /koppelingen/teams-chat", Bewaking::agent, op(s, teamsChatStart)));
    moet(s.route("POST /koppelingen/teams-chat/poll", Bewaking::agent, op(s, teamsChatPoll)));
    moet(s.route("POST /koppelingen/teams-chat/afmelden", Bewaking::agent, op(s, teamsChatUit)));
}

}  // namespace orvanta::web
