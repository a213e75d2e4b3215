// The staff page: listing, adding, changing and removing staff accounts.
#include "web/beheer/agenten.h"

#include <algorithm>
#include <optional>
#include <set>

#include "ai/toestemming.h"
#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/accountbeheer.h"
#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/mailen.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// 7 * 24 * 60 is 10,080 minutes, the unit MaakCode is given.
constexpr int kUitnodigingMinuten = 7 * 24 * 60;

std::string schoon(std::string_view s) {
    return std::string(text::TrimUnicode(s));
}

// The last active administrator keeps his role and his account.
Uitkomst<bool> laatsteBeheerder(store::Store& db) {
    // This answers for the desk, not for one person: true says that at most one administrator is
    // counted. The caller must first know that the account at hand is an administrator's. A failed
    // count returns as an error, not as false.
    return PROBEER(store::TelBeheerders(db)) <= 1;
}

// Subscriptions and the default team follow a secondary write: their failure is logged, not shown.
void logBijFout(const Leeg& l, std::string_view wat, int64_t id) {
    store::LogBijFout(l, std::string(wat) + " van gebruiker " + std::to_string(id));
}

std::string regelTekst(const i18n::Catalogus& cat, std::string_view taal, const std::string& sleutel,
                       const std::string& eigen) {
    // The catalogue hands back the key itself when it has no text for it. Such a result, or an
    // empty one, gives way to the text stored with the rule, so a rule without a translation still
    // shows a name.
    std::string tekst = cat.T(taal, sleutel);
    return tekst == sleutel || tekst.empty() ? eigen : tekst;
}

// Builds one row of the staff page. Any failed read leaves the function through PROBEER, so the
// caller gets a complete row or an error and never a row with gaps. `serverAI` and `regels` are
// the same for all rows and are therefore read once by the caller.
Uitkomst<tmpl::Map> agentRij(const Server& s, const store::Gebruiker& g, const std::set<int64_t>& serverAI,
                             const std::vector<store::Meldingsregel>& regels, std::string_view taal) {
    store::Store& db = s.db();
    const std::set<int64_t> eigenRegels = PROBEER(store::MeldingsregelsVoorGebruiker(db, g.ID));
    tmpl::List regelLijst;
    for (const auto& regel : regels) {
        regelLijst.push_back(tmpl::Map{
            {"ID", regel.ID},
            {"Naam", regelTekst(s.talen(), taal, "regel." + regel.Sleutel + ".naam", regel.Naam)},
            {"Uitleg", regelTekst(s.talen(), taal, "regel." + regel.Sleutel + ".uitleg", regel.Uitleg)},
            {"Aan", eigenRegels.contains(regel.ID)},
        });
    }
    // The roles as RolNamen lists them, in the reader's language.
    static constexpr std::pair<std::string_view, std::string_view> rolSleutels[] = {
        {store::RolMelder, "algemeen.gebruiker"},
        {store::RolAgent, "rol.agent"},
        {store::RolBeheerder, "rol.beheerder"},
        {store::RolServiceManager, "rol.servicemanager"},
    };
    tmpl::List rolNamen;
    // Roles are tested one by one because an account can hold extra roles beside its base role;
    // all that apply are shown, in the order of the table.
    for (const auto& [rol, sleutel] : rolSleutels)
        if (g.HeeftRol(rol)) rolNamen.emplace_back(s.talen().T(taal, sleutel));
    // The expiry is cut to its first ten characters, the YYYY-MM-DD part, which is the form
    // datumInvoer completes again when the page is posted back.
    return tmpl::Map{
        {"ID", g.ID},
        {"Naam", g.Naam},
        {"Email", g.Email},
        {"Rol", g.Rol},
        {"RolNamen", std::move(rolNamen)},
        {"IsAgentRol", g.HeeftRol(store::RolAgent)},
        {"IsManager", g.IsManager()},
        {"Actief", g.Actief},
        {"Verloopt", g.Verloopt.substr(0, 10)},
        {"TotpAan", g.TotpAan},
        {"TfaVerplicht", g.TfaVerplicht},
        {"Chat", PROBEER(store::TeamsChatVan(db, g.ID))},
        {"Regels", std::move(regelLijst)},
        {"Eigen", PROBEER(store::HeeftEigenMeldingen(db, g.ID))},
        {"AILokaal", PROBEER(store::AILokaalVan(db, g.ID)).Aan},
        {"AIServer", serverAI.contains(g.ID)},
    };
}

// A staff member added without a password gets a seven-day code by mail, through the desk's
// mail queue.
Leeg stuurNieuweAgentMail(const Server& s, const http::Request& r, int64_t id, std::string_view email,
                          std::string_view code) {
    store::Store& db = s.db();
    // Someone who never signed in has no language of his own: the invitation is in the
    // language chosen for messages to callers and staff.
    const std::string taal = i18n::TaalVanGebruiker(s.talen(), PROBEER(store::TaalVan(db, id)), store::MeldingTaal(db));
    AanmeldMail m =
        nieuweAgentMail(s.talen(), taal, db.Instelling(store::inst::OrganisatieNaam), uitnodigingsAdres(s, r), code);
    return zetMailInRij(s, "uitnodiging", "uitnodiging:" + std::to_string(id), email, m.onderwerp, m.tekst);
}

}  // namespace

// Reduces the ticked roles to one base role plus extras. Ticking administrator and agent gives
// base administrator with agent as extra; ticking manager and service manager gives base agent
// with both as extras.
RolKeuze rolUitVinkjes(const std::vector<std::string_view>& rollen, std::string_view rol) {
    RolKeuze k;
    // With no boxes ticked the single `rol` field is taken as it stands, even when empty or
    // unknown; no extras follow from it.
    if (rollen.empty()) {
        k.basis = std::string(rol);
    } else {
        auto heeft = [&](std::string_view r) { return std::ranges::find(rollen, r) != rollen.end(); };
        // The order matters: administrator outranks the working roles, and any working role lifts
        // the base to agent. Ticks that match none of these end as an ordinary caller.
        if (heeft(store::RolBeheerder))
            k.basis = store::RolBeheerder;
        else if (heeft(store::RolAgent) || heeft(store::RolManager) || heeft(store::RolServiceManager))
            k.basis = store::RolAgent;
        else
            k.basis = store::RolMelder;
        // The base is skipped so that no role is stored twice. Administrator is not in this list,
        // so it can only ever be the base, and magRolGeven relies on that.
        for (std::string_view r : {store::RolAgent, store::RolManager, store::RolServiceManager})
            if (heeft(r) && r != k.basis) k.extra.emplace_back(r);
    }
    auto werkt = [](std::string_view r) {
        return r == store::RolAgent || r == store::RolManager || r == store::RolServiceManager;
    };
    // An administrator without a working role beside it is not operational; one with agent as
    // extra is.
    k.operationeel = werkt(k.basis) || std::ranges::any_of(k.extra, werkt);
    return k;
}

std::string datumInvoer(std::string_view invoer) {
    std::string waarde = schoon(invoer);
    // A bare YYYY-MM-DD has ten characters and gets the last second of that day in UTC, so the
    // account stays valid through the day chosen. Only the length is tested: an empty value stays
    // empty and other lengths pass unchanged.
    if (waarde.size() == 10) waarde += "T23:59:59.000Z";
    return waarde;
}

std::vector<int64_t> regelIDs(const http::Values& form) {
    std::vector<int64_t> ids;
    for (std::string_view waarde : form.GetAll("regels")) {
        // Text that is no number, zero and negative values are dropped without an error. Order and
        // duplicates are kept.
        auto id = atoi(waarde);
        if (id && *id > 0) ids.push_back(*id);
    }
    return ids;
}

// On false the refusal has already been written, so the caller must return without answering
// again.
bool magGebruikersBeheren(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    return magOfWeiger(w, store::Mag(s.db(), "gebruikers.beheren", s.gebruikerUit(r)),
                       "Je mag gebruikers niet beheren.");
}

// True means stop: the answer, a refusal or a store error, is already written. This is the reverse
// of magGebruikersBeheren and magRolGeven, where true means go on. An administrator passes at
// once, without a read of the other account.
bool beheerderBeschermd(const Server& s, http::ResponseWriter& w, const http::Request& r, int64_t id) {
    if (s.gebruikerUit(r).IsBeheerder()) return false;
    auto account = store::HaalGebruiker(s.db(), id);
    if (!account) {
        // A read that failed is no permission: only a missing account passes on (to its 404).
        if (account.error().is(FoutSoort::geenRijen)) return false;
        storeFout(w, account.error(), "account");
        return true;
    }
    if (!account->IsBeheerder()) return false;
    http::Error(w, "Alleen een beheerder kan het account van een beheerder wijzigen.", 403);
    return true;
}

// Handing over the base role is enough, because rolUitVinkjes never puts administrator among the
// extras.
bool magRolGeven(const Server& s, http::ResponseWriter& w, const http::Request& r, std::string_view rol) {
    if (rol != store::RolBeheerder || s.gebruikerUit(r).IsBeheerder()) return true;
    http::Error(w, "Alleen een beheerder kan iemand beheerder maken.", 403);
    return false;
}

AanmeldMail nieuweAgentMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view organisatie,
                            std::string_view adres, std::string_view code) {
    // An unset organisation name would leave a hole in the welcome line, so a fixed name takes its
    // place.
    const std::string naam = organisatie.empty() ? std::string("Orvanta") : std::string(organisatie);
    std::string tekst = i18n::ZegfIn(cat, taal, i18n::tekst::UitnodigingWelkom, {naam});
    tekst += "\n\n" + i18n::ZegfIn(cat, taal, i18n::tekst::UitnodigingOpen, {std::string(adres)});
    // The code gets a paragraph of its own, apart from the sentences around it.
    tekst += "\n\n" + std::string(code);
    tekst += "\n\n" + i18n::ZegIn(cat, taal, i18n::tekst::UitnodigingCodeGeldigKort);
    return {i18n::ZegIn(cat, taal, i18n::tekst::UitnodigingOnderwerp), std::move(tekst)};
}

namespace {

// The agents page; `invoer` holds what was typed into "Agent toevoegen" when the
// add comes back with an error.
void toonAgents(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view fout,
                tmpl::Map invoer = {}, int status = 200) {
    // All reads come before the page is written, so a failure in any of them, even in one row,
    // still gives a plain error answer instead of half a page.
    store::Store& db = s.db();
    auto gebruikers = store::LijstStaf(db);
    if (!gebruikers) return storeFout(w, gebruikers.error(), "gebruikers");
    auto regels = store::Meldingsregels(db);
    if (!regels) return storeFout(w, regels.error(), "meldingsregels");
    const std::set<int64_t> serverAI = ai::serverAIAgenten(db);
    const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    tmpl::List rijen;
    for (const store::Gebruiker& g : *gebruikers) {
        // The base role alone does not decide: someone whose base is caller but who counts as
        // agent through an extra role stays in the list.
        if (g.Rol == store::RolMelder && !g.IsAgent()) continue;
        auto rij = agentRij(s, g, serverAI, *regels, taal);
        if (!rij) return storeFout(w, rij.error(), "agent");
        rijen.push_back(std::move(*rij));
    }
    tmpl::List regelLijst;
    for (const auto& regel : *regels)
        regelLijst.push_back(tmpl::Map{
            {"ID", regel.ID}, {"Naam", regelTekst(s.talen(), taal, "regel." + regel.Sleutel + ".naam", regel.Naam)}});
    // "Melding" and "Fout" carry short codes such as "opgeslagen" or "laatste", the same ones the
    // handlers below put in their redirects.
    basis(s, w, r, "agents",
          tmpl::Map{
              {"Agenten", std::move(rijen)},
              {"Regels", std::move(regelLijst)},
              {"AIModel", db.Instelling(store::inst::AiModel)},
              {"Melding", std::string(r.query.Get("melding"))},
              {"Fout", std::string(fout)},
              {"Invoer", std::move(invoer)},
          },
          status);
}

}  // namespace

void agentsScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    toonAgents(s, r, w, r.query.Get("fout"));
}

void agentToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The right is checked before the form is read, so a refused request costs no parsing.
    if (!magGebruikersBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    store::Store& db = s.db();
    const std::string naam = schoon(v.Get("naam"));
    const std::string email = schoon(v.Get("email"));
    const RolKeuze keuze = rolUitVinkjes(v.GetAll("rollen"), v.Get("rol"));
    // The password is taken exactly as typed; spaces around it belong to it, unlike those around
    // the name and address.
    const std::string wachtwoord(v.Get("wachtwoord"));
    // This must come before the store is touched: VoegAgentToe is simply given the role.
    if (!magRolGeven(s, w, r, keuze.basis)) return;

    auto id = store::VoegAgentToe(db, {.naam = naam,
                                       .email = email,
                                       .rol = keuze.basis,
                                       .wachtwoord = wachtwoord,
                                       .verloopt = datumInvoer(v.Get("vervalt_op")),
                                       .extraRollen = keuze.extra,
                                       .operationeel = keuze.operationeel,
                                       .tfaVerplicht = v.Get("tfa") == "on"});
    if (!id) {
        log::Line("agent toevoegen: " + id.error().tekst());
        // The form again with what was typed, the password excepted.
        tmpl::Map invoer{{"Naam", naam},
                         {"Email", email},
                         {"VervaltOp", std::string(v.Get("vervalt_op"))},
                         {"Tfa", v.Get("tfa") == "on"}};
        // Each ticked role comes back as a key, for instance "Rol_" followed by the role's name,
        // so the form can tick the same boxes again.
        for (const auto& rol : v.GetAll("rollen")) invoer["Rol_" + std::string(rol)] = true;
        // The page is rendered here with status 422 because a redirect would lose the typed
        // values. An existing account gets its own code; every other failure shares "1", with the
        // details in the log only.
        return toonAgents(s, r, w, id.error().is(FoutSoort::bestaatAl) ? "bestaat" : "1", std::move(invoer), 422);
    }
    // Added is added, whether an invitation or a password follows.
    s.audit(r, "gebruiker.toegevoegd", "gebruiker", *id, email);

    // Someone with a password can sign in at once, so no code is made and no mail is queued.
    if (!wachtwoord.empty()) return naar(w, r, "/agents?melding=toegevoegd");
    // Without a password the invitation is the only way in: its failure is said, never "added".
    auto code = store::MaakCode(db, *id, "onboarding", kUitnodigingMinuten);
    if (!code) {
        log::Line("uitnodigingscode voor gebruiker " + std::to_string(*id) + ": " + code.error().tekst());
        return naar(w, r, "/agents?fout=code");
    }
    // The account stays when the code or the mail fails; only the message differs. Adding the same
    // person again is then no retry, as the account already exists.
    if (auto verstuurd = stuurNieuweAgentMail(s, r, *id, email, *code); !verstuurd) {
        log::Line("uitnodiging aan " + email + ": " + verstuurd.error().tekst());
        return naar(w, r, "/agents?fout=mail");
    }
    naar(w, r, "/agents?melding=uitgenodigd");
}

void agentWijzigen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magGebruikersBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    store::Store& db = s.db();
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    // The read settles whether the account exists before anything else is judged; the values in
    // `voor` are not used further on.
    auto voor = store::HaalGebruiker(db, *id);
    if (!voor) return storeFout(w, voor.error(), "account");
    const RolKeuze keuze = rolUitVinkjes(v.GetAll("rollen"), v.Get("rol"));
    // The first check returns true to stop, the second true to go on, hence the single negation.
    // The short circuit keeps both from writing a refusal to the same answer.
    if (beheerderBeschermd(s, w, r, *id) || !magRolGeven(s, w, r, keuze.basis)) return;
    // A browser sends nothing for an unticked box, so "off" and "not on the form" look alike.
    // `ai_gezien` tells them apart: without it the local AI choice is passed as nullopt and the
    // server list is left untouched.
    const bool aiGezien = v.Get("ai_gezien") == "1";
    store::AgentWijziging wijziging{
        .id = *id,
        .naam = std::string(v.Get("naam")),
        .email = std::string(v.Get("email")),
        .rol = keuze.basis,
        .verloopt = datumInvoer(v.Get("vervalt_op")),
        .extraRollen = keuze.extra,
        .operationeel = keuze.operationeel,
        .tfaVerplicht = v.Get("tfa") == "on",
        .teamsChat = schoon(v.Get("teams_chat")),
        .aiLokaal = aiGezien ? std::optional<bool>(v.Get("ai_lokaal") == "on") : std::nullopt,
        .regels = regelIDs(v),
        .regelsBijRol = v.Get("regels_bijrol") == "on",
    };
    if (auto gewijzigd = store::WijzigAgent(db, wijziging); !gewijzigd) {
        // The rule about the last administrator is kept by WijzigAgent here and comes back as an
        // error of its own, so it can be told apart from other failures.
        if (gewijzigd.error().kern() == store::kLaatsteBeheerder) return naar(w, r, "/agents?fout=laatste");
        log::Line("agent wijzigen: " + gewijzigd.error().tekst());
        return naar(w, r, "/agents?fout=1");
    }
    // The server-AI list is a setting of the AI module, kept beside the account.
    if (aiGezien) logBijFout(ai::zetServerAI(db, *id, v.Get("ai_server") == "on"), "server-AI", *id);
    s.audit(r, "gebruiker.gewijzigd", "gebruiker", *id, v.Get("email"));
    naar(w, r, "/agents?melding=opgeslagen");
}

void agentVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magGebruikersBeheren(s, w, r)) return;
    store::Store& db = s.db();
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    // Nobody removes the account he is signed in with, whatever his role.
    if (*id == s.gebruikerUit(r).ID) return naar(w, r, "/agents?fout=zelf");
    // Read before the removal, because the role decides about the checks below and the audit line
    // needs the address once the account is gone.
    auto account = store::HaalGebruiker(db, *id);
    if (!account) return storeFout(w, account.error(), "account");
    if (beheerderBeschermd(s, w, r, *id)) return;
    // The count matters only when the target is an administrator; other accounts are removed
    // without it.
    if (account->IsBeheerder()) {
        auto laatste = laatsteBeheerder(db);
        if (!laatste) return storeFout(w, laatste.error(), "beheerders");
        if (*laatste) return naar(w, r, "/agents?fout=laatste");
    }
    if (auto weg = store::VerwijderGebruiker(db, *id); !weg) {
        log::Line("agent verwijderen: " + weg.error().tekst());
        return naar(w, r, "/agents?fout=1");
    }
    // Written only after the removal succeeded, so the audit trail records no attempts that
    // failed.
    s.audit(r, "gebruiker.verwijderd", "gebruiker", *id, account->Email);
    naar(w, r, "/agents?melding=verwijderd");
}

void routesAgenten(Server& s) {
    moet(s.route("GET /agents", Bewaking::agent, Baan::verzoek, op(s, agentsScherm)));
    // Adding runs in the mail lane since it may queue an invitation. Its right is checked at the
    // door and again in the handler; changing and removing check it in the handler alone. The list
    // itself asks only for an agent.
    moet(s.route("POST /agents", Bewaking::agent, Baan::mail, DeurRecht{"gebruikers.beheren"}, op(s, agentToevoegen)));
    moet(s.route("POST /agents/{id}", Bewaking::agent, Baan::verzoek, op(s, agentWijzigen)));
    moet(s.route("POST /agents/{id}/verwijderen", Bewaking::agent, Baan::verzoek, op(s, agentVerwijderen)));
}

}  // namespace orvanta::web
