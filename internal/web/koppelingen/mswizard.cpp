/*
 * Fills the template data for the Microsoft card and its setup wizard on /koppelingen, and handles
 * the posts that save the wizard's choice and close it. msKaartData is the widest entry: it reads
 * settings and status records into one map, then has msWizardData add the current step, the
 * proposals and the pending notice. The helpers share that map, and a later write to a key
 * replaces an earlier one, so the order of the calls matters. Showing a notice also removes it
 * from the store, which makes building the page more than a read.
 */
#include "web/koppelingen/mswizard.h"

#include <algorithm>
#include <vector>

#include "graph/graph.h"
#include "log/log.h"
#include "msbeheer/functies.h"
#include "msbeheer/mscontrole.h"
#include "msbeheer/msmelding.h"
#include "msbeheer/mswizard.h"
#include "store/instellingcatalogus.h"
#include "store/tekstbewerking.h"
#include "store/toestand.h"
#include "teams/kanaal.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/koppelingen/koppelingen.h"
#include "web/koppelingen/mscontrole.h"
#include "web/msadres.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace inst = store::inst;

std::string bijgesneden(store::Store& db, const store::InstellingDef& def) {
    return store::trimSpatie(db.Instelling(def));
}

// Puts the comma before each part once there is text, so a list of one has none: {"A", "B"} gives
// "A, B", and an empty list gives "".
std::string samen(const std::vector<std::string>& delen) {
    std::string uit;
    for (const std::string& d : delen) uit += (uit.empty() ? "" : ", ") + d;
    return uit;
}

// The first nine entries copy fields of the choice; Teams, Servicedesk and EigenAppNodig are
// worked out by its methods. Pass k only after its last change, or the map and the steps derived
// from k will disagree.
tmpl::Map keuzeData(const msbeheer::msKeuze& k) {
    return {{"Mail", k.Mail},
            {"Chat", k.Chat},
            {"KanaalLezen", k.KanaalLezen},
            {"KanaalPosten", k.KanaalPosten},
            {"Gebruikers", k.Gebruikers},
            {"Apparaten", k.Apparaten},
            {"Intune", k.Intune},
            {"Inloggen", k.Inloggen},
            {"EigenApp", k.EigenApp},
            {"Teams", k.Teams()},
            {"Servicedesk", k.Servicedesk()},
            {"EigenAppNodig", k.EigenAppNodig()}};
}

// The domain to propose for a sign-in: the stored tenant when it names one, else the
// administrator's own mail domain.
std::string domeinVoorstel(store::Store& db, std::string_view eigenAdres) {
    const std::string tenant = db.Instelling(inst::GraphTenant);
    // "organizations" and "common" are Microsoft's shared sign-in names and not the domain of one
    // organisation, so they count as no tenant here.
    if (!tenant.empty() && tenant != "organizations" && tenant != "common") return tenant;
    if (size_t at = eigenAdres.rfind('@'); at != std::string_view::npos) return std::string(eigenAdres.substr(at + 1));
    return "";
}

// The first value that isn't blank wins: the account kept by the wizard, then the older link's
// mailbox, then the organisation's own address. msMeldingData may still replace the proposal with
// an address that was refused.
std::string accountVoorstel(store::Store& db) {
    if (std::string v = store::trimSpatie(msbeheer::msWizardWaarde(db, msbeheer::wizard::Account)); !v.empty())
        return v;
    for (const auto* def : {&inst::GraphMailbox, &inst::OrganisatieEmail})
        if (std::string v = bijgesneden(db, *def); !v.empty()) return v;
    return "";
}

// The moment of the subject's last outcome; empty when there is none.
std::string toestandMoment(store::Store& db, std::string_view onderwerp) {
    const auto t = store::HaalToestand(db, onderwerp);
    return t ? t->Op : std::string();
}

// The name of a part of the check or the test in the reader's language.
std::string deelNaam(const Server& s, const http::Request& r, std::string_view deel) {
    // The part's name completes the text code, so "intune" looks up koppelingen.ms_deel_intune; a
    // new part needs a text under that prefix.
    return codeMetWaarden(s, r, "koppelingen.ms_deel_" + std::string(deel), {});
}

// Gives one entry for each result of the last permission check, with its code and values turned
// into the reader's language at display time. The stored record itself is therefore independent of
// language.
tmpl::List rechtenData(const Server& s, const http::Request& r) {
    tmpl::List uit;
    for (const auto& u : msbeheer::LeesUitslagen(s.db(), store::toestand::MsRechten)) {
        // Intune's serial numbers are read with the app's own permission, not the user's.
        const std::string rechten = u.Deel == "intune"
                                        ? codeMetWaarden(s, r, "koppelingen.ms_rechten_app", {{"rechten", u.Rechten}})
                                        : u.Rechten;
        uit.push_back(tmpl::Map{{"Naam", deelNaam(s, r, u.Deel)},
                                {"Gelukt", u.Gelukt},
                                {"Detail", codeMetWaarden(s, r, u.Code, u.Waarden)},
                                {"Rechten", rechten},
                                {"Actie", u.Actie}});
    }
    return uit;
}

// The last connection test, one line a part, and its moment.
void testData(const Server& s, const http::Request& r, tmpl::Map& data) {
    const auto t = store::HaalToestand(s.db(), store::toestand::MsTest);
    std::string regels;
    for (const auto& u : msbeheer::LeesUitslagen(s.db(), store::toestand::MsTest)) {
        std::string uitslag = codeMetWaarden(s, r, u.Code, u.Waarden);
        // A failed part has its reason wrapped in the "failed" text before it goes into the line.
        // kTestGeenKanaal is the exception: its own text is shown as it is.
        if (!u.Gelukt && u.Code != msbeheer::kTestGeenKanaal)
            uitslag = codeMetWaarden(s, r, "koppelingen.ms_test_mislukt", {{"reden", uitslag}});
        // Lines are joined by a newline into one string, so two parts give two lines with no empty
        // line after them.
        regels +=
            (regels.empty() ? "" : "\n") +
            codeMetWaarden(s, r, "koppelingen.ms_test_regel", {{"deel", deelNaam(s, r, u.Deel)}, {"uitslag", uitslag}});
    }
    data["MSTest"] = regels;
    // Both keys are set even when no test has run; the moment is then empty.
    data["MSTestOp"] = t ? t->Op : std::string();
}

tmpl::List onderdelenData(const Server& s, const http::Request& r) {
    tmpl::List uit;
    for (const auto& o : msbeheer::msOnderdelen(s.db())) {
        // DetailCode, when there is one, is translated and wins over Detail, which is shown just
        // as it was stored. Naam is a text code here as well, unlike the names that idNamen passes
        // on.
        const std::string detail = o.DetailCode.empty() ? o.Detail : codeMetWaarden(s, r, o.DetailCode, {});
        uit.push_back(tmpl::Map{
            {"Naam", codeMetWaarden(s, r, o.Naam, {})}, {"Detail", detail}, {"Actief", o.Actief}, {"Wat", o.Wat}});
    }
    return uit;
}

// Fits any type with the fields ID and Naam, so the team list and the channel list share it. The
// names are passed on untranslated.
template <typename T>
tmpl::List idNamen(const std::vector<T>& lijst) {
    tmpl::List uit;
    for (const T& t : lijst) uit.push_back(tmpl::Map{{"ID", t.ID}, {"Naam", t.Naam}});
    return uit;
}

// The team or channel list of the channel step; a failure replaces the section's error text
// with its kind in the reader's language, Graph's answer going to the log.
void kanaalLijsten(const Server& s, const http::Request& r, tmpl::Map& data) {
    store::Store& db = s.db();
    // The reader gets a text chosen by the kind of error, and the full answer goes to the log. It
    // writes DeviceFout, so it has to run after msMeldingData, which empties that key.
    const auto mislukt = [&](const Fout& f) {
        log::Line("teams-lijst: " + f.tekst());
        data["DeviceFout"] = codeMetWaarden(s, r, store::CodeVoorFout(f), {});
    };
    const teams::KanaalConfig k = teams::KanaalUitInstellingen(db);
    std::string team = store::trimSpatie(r.query.Get("team"));
    // The team in the address goes before the stored one, and a blank one counts as absent. With a
    // team known, its channels are fetched and the function is done; the teams themselves are
    // fetched only when there is none.
    if (team.empty()) team = db.Instelling(inst::TeamsKanaalTeam);
    if (!team.empty()) {
        data["MSTeam"] = team;
        if (auto kanalen = k.Kanalen(team))
            data["MSKanalen"] = idNamen(*kanalen);
        else
            mislukt(kanalen.error());
        return;
    }
    if (auto lijst = k.Teams())
        data["MSTeams"] = idNamen(*lijst);
    else
        mislukt(lijst.error());
}

// The wizard's notice in the reader's language, as DeviceFout (a refusal) or MSGelukt; shown
// once, so it goes as it is read. Only a notice that is there is removed: a page view
// writes nothing otherwise.
void msMeldingData(const Server& s, const http::Request& r, tmpl::Map& data) {
    // Both keys are set first, so the template finds them empty when there is no notice. Exactly
    // one is filled when there is.
    data["DeviceFout"] = "";
    data["MSGelukt"] = "";
    const auto melding = store::HaalToestand(s.db(), store::toestand::MsMelding);
    if (!melding) return;
    const bool gelukt = melding->Soort == store::ToestandSoort::ok;
    data[gelukt ? "MSGelukt" : "DeviceFout"] = toestandTekst(s, r, *melding);
    // A refused address stands in its field again, to be mended rather than typed anew.
    const store::ToestandWaarden waarden = store::LeesWaarden(melding->Waarde);
    // Applies to a refusal only. It overwrites the proposal msWizardData has already put in, so
    // this function has to run after that.
    if (auto invoer = waarden.find(msbeheer::melding::Invoer); !gelukt && invoer != waarden.end())
        data["MSAccountVoorstel"] = invoer->second;
    // A failed removal is only logged: the reader still gets the notice now, and may see it again
    // on the next page.
    if (auto weg = store::WisToestand(s.db(), store::toestand::MsMelding); !weg)
        log::Line("ms_melding wissen: " + weg.error().tekst());
}

// The wizard's checkboxes post "1", while the older settings form posts "on"; the two readers
// can't be swapped. A box that isn't ticked is not posted and reads as false.
bool aangevinkt(http::Request& r, std::string_view veld) {
    return r.FormValue(veld) == "1";
}

// Takes the form as the whole choice, so a box left out is switched off. msKeuzeBewaren returns
// the name of the step to show, which becomes the stap parameter of the redirect.
void msKeuzeOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    const msbeheer::msKeuzeFormulier f{.mail = aangevinkt(r, "mail"),
                                       .chat = aangevinkt(r, "chat"),
                                       .kanaalLezen = aangevinkt(r, "kanaal_lezen"),
                                       .kanaalPosten = aangevinkt(r, "kanaal_posten"),
                                       .gebruikers = aangevinkt(r, "gebruikers"),
                                       .apparaten = aangevinkt(r, "apparaten"),
                                       .intune = aangevinkt(r, "intune"),
                                       .inloggen = aangevinkt(r, "inloggen")};
    auto stap = msbeheer::msKeuzeBewaren(s.db(), f);
    if (!stap) return storeFout(w, stap.error(), "keuze bewaren");
    naar(w, r, msAdres(*stap));
}

void msWizardKlaar(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto gesloten = msbeheer::msWizardSluiten(s.db()); !gesloten) return storeFout(w, gesloten.error(), "wizard");
    // Without a step the address is "/koppelingen#ms", so the browser lands on the card with no
    // step asked for.
    naar(w, r, msAdres(""));
}

}  // namespace

std::string msAdres(std::string_view stap, std::initializer_list<std::pair<std::string, std::string>> paren) {
    // The elements of an initializer_list are const, so they are copied here to be sorted and
    // later moved out.
    std::vector<std::pair<std::string, std::string>> alle(paren);
    if (!stap.empty()) alle.emplace_back("stap", std::string(stap));
    // Sorting by name gives the same address whatever order the caller used: step "kanaal" with
    // teams=1 gives "/koppelingen?stap=kanaal&teams=1#ms". The stable sort keeps repeated names in
    // the order they were given.
    std::stable_sort(alle.begin(), alle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    http::Values query;
    for (auto& [k, v] : alle) query.Add(std::move(k), std::move(v));
    const std::string tekst = query.Encode();
    // The query has to come before "#ms"; after it, the browser would take it as part of the
    // fragment and not send it.
    return "/koppelingen" + (tekst.empty() ? "" : "?" + tekst) + "#ms";
}

void msWizardData(const Server& s, const http::Request& r, tmpl::Map& data) {
    store::Store& db = s.db();
    // A new installation has neither a stored choice nor a link. An empty MsFuncties on a linked
    // installation does not count, so mail isn't ticked there unasked.
    const bool keuzeLeeg = bijgesneden(db, inst::MsFuncties).empty() && !msbeheer::msGekoppeld(db);
    msbeheer::msKeuze k = msbeheer::msHuidigeKeuze(db);
    // A fresh installation starts with mail ticked.
    if (keuzeLeeg) k.Mail = true;
    // The step in the address is only a request: msStapUitVerzoek decides, given the choice, which
    // step is shown.
    const std::string stap = msbeheer::msStapUitVerzoek(db, r.query.Get("stap"), k);
    const auto stappen = msbeheer::msStappen(k);
    const auto plek = std::find(stappen.begin(), stappen.end(), stap);
    const msbeheer::msRechten rechten = msbeheer::msRechtenVoor(k);
    std::string koppelAccount = bijgesneden(db, inst::MsAccount);
    // The wizard's own account goes first; the older link's is shown when it is blank.
    if (koppelAccount.empty()) koppelAccount = db.Instelling(inst::GraphAccount);
    data["MSStap"] = stap;
    // Counts from 1: the third step in the list gives 3. A step that isn't in the list for this
    // choice gives 0.
    data["MSStapNummer"] = plek == stappen.end() ? 0 : plek - stappen.begin() + 1;
    data["MSStapTotaal"] = stappen.size();
    data["MSVolgende"] = msbeheer::msVolgendeStap(k, stap);
    data["MSVorige"] = msbeheer::msVorigeStap(k, stap);
    data["MSKeuze"] = keuzeData(k);
    data["MSRechtenGedelegeerd"] = samen(rechten.gedelegeerd);
    data["MSRechtenApplicatie"] = samen(rechten.applicatie);
    data["MSWizardLoopt"] = msbeheer::msWizardWaarde(db, msbeheer::wizard::Open) == "1";
    data["MSInloggenAan"] = graph::msInloggenAan(db);
    data["MSKoppelAccount"] = koppelAccount;
    data["MSKeuzeLeeg"] = keuzeLeeg;
    // A refused app step comes back with what was typed in its address.
    data["MSClientInvoer"] = std::string(r.query.Get("client"));
    // Has and not a test for empty: a tenant parameter that is present but blank is shown blank,
    // and the proposal doesn't overwrite what was typed.
    data["MSDomeinVoorstel"] =
        r.query.Has("tenant") ? std::string(r.query.Get("tenant")) : domeinVoorstel(db, s.gebruikerUit(r).Email);
    // Consent is asked for only when the choice includes the service desk and doesn't use an app
    // of its own.
    data["MSToestemmingNodig"] = !k.EigenApp && k.Servicedesk();
    data["MSToestemmingKlaar"] = msbeheer::msToestemmingKlaar(db, k);
    data["MSToestemmingDoor"] = db.Instelling(inst::MsToestemmingDoor);
    data["MSCodeDoel"] = msbeheer::msAanmeldWaarde(db, msbeheer::aanmelding::Doel);
    data["MSAccountVoorstel"] = accountVoorstel(db);
    data["MSTerugAdres"] = msTerugAdres(s, r);
    data["MSDoorsturen"] = msDoorsturen(s, r);
    // Has to come after MSAccountVoorstel is set, since a refused address replaces that proposal.
    msMeldingData(s, r, data);
}

namespace {

// The service account as the Teams texts name it: its address, else a generic name.
std::string servicedeskAccount(const Server& s, const http::Request& r) {
    const std::string account = store::trimSpatie(s.db().Instelling(inst::TeamsAccount));
    return account.empty() ? codeMetWaarden(s, r, "koppelingen.teams_servicedesk_account", {}) : account;
}

// The channel's last failure in the reader's language.
std::string kanaalFoutTekst(const Server& s, const http::Request& r) {
    const std::string code = store::ToestandFoutCode(s.db(), store::toestand::TeamsKanaal);
    return codeMetWaarden(s, r, code, {{"account", servicedeskAccount(s, r)}});
}

// What the channel's last pass that handled posts did: the parts whose count is above 0,
// joined by "; ".
std::string kanaalUitkomstTekst(const Server& s, const http::Request& r) {
    const auto t = store::HaalToestand(s.db(), store::toestand::TeamsKanaalUitkomst);
    if (!t) return {};
    const store::ToestandWaarden w = store::LeesWaarden(t->Waarde);
    std::string uit;
    for (std::string_view deel : {"nieuw", "eigen", "agent"}) {
        const auto n = w.find(deel);
        // A count that is absent is skipped just like "0". With nieuw "3", eigen "0" and agent "1"
        // the text has two parts, in the order of the list above.
        if (n == w.end() || n->second == "0") continue;
        const std::string tekst = codeMetWaarden(s, r, "koppelingen.teams_kanaal_" + std::string(deel),
                                                 {{"n", n->second}, {"account", servicedeskAccount(s, r)}});
        uit += (uit.empty() ? "" : "; ") + tekst;
    }
    return uit;
}

// The support lines of the mailbox's test: what the older link's last read read, else how
// the wizard's last test of the mailbox went; "not tested" only when neither ran. A failure's
// reason is in the log.
std::string postbusTest(store::Store& db, const StatusTekst& woorden) {
    auto t = store::HaalToestand(db, store::toestand::MsPostbus);
    // Asks whether there is a moment of success, not whether the latest outcome was good, so this
    // line can stand beside the failure that postbusFout reports from the same record.
    if (t && !t->GeluktOp.empty()) {
        // mailboxKoppelen writes these two values. The copy isn't const because [] adds an empty
        // text for a name that is absent.
        auto w = store::LeesWaarden(t->Waarde);
        return woorden("koppelingen.ms_regel_gelezen", {{"mailbox", w["mailbox"]}, {"n", w["n"]}});
    }
    // Two questions in one value: whether it is there says if the mailbox was ever tested, and
    // *gelukt says how that went. Testing it alone does not mean success.
    if (const auto gelukt = msbeheer::msMailTestGelukt(db)) {
        const auto test = store::HaalToestand(db, store::toestand::MsTest);
        return woorden(*gelukt ? "koppelingen.ms_regel_test_gelukt" : "koppelingen.ms_regel_test_mislukt",
                       {{"op", test ? test->Op : std::string()}});
    }
    return woorden("koppelingen.ms_regel_niet_getest", {});
}
std::string postbusFout(store::Store& db, const StatusTekst& woorden) {
    auto t = store::HaalToestand(db, store::toestand::MsPostbus);
    // Only a record whose latest outcome is a failure counts; a later success makes this line say
    // there is none.
    if (!t || t->Soort != store::ToestandSoort::fout) return woorden("koppelingen.ms_regel_geen_fout", {});
    return woorden("koppelingen.ms_regel_fout_op", {{"op", t->Op}});
}

}  // namespace

// Builds the support lines in a fixed order. The texts come through woorden, so this function
// needs no request and the caller settles the language.
std::vector<std::string> koppelStatus(store::Store& db, const StatusTekst& woorden) {
    // The lines describe the link as it runs now: the wizard's own app, token and account stand
    // beside the older link's, so a linked desk never reads as "niet gekoppeld" here.
    const auto eerste = [&](const store::InstellingDef& oud, const store::InstellingDef& nieuw) {
        std::string waarde = db.Instelling(oud);
        return store::trimSpatie(waarde).empty() ? db.Instelling(nieuw) : waarde;
    };
    // The label completes the code of the line: "client" with value "abc" asks for
    // koppelingen.ms_regel_client with waarde "abc".
    const auto regel = [&](std::string_view label, std::string waarde) {
        return woorden("koppelingen.ms_regel_" + std::string(label), {{"waarde", std::move(waarde)}});
    };
    // The value as stored, or the text for its absence.
    const auto ofAnders = [&](const std::string& waarde, std::string_view uit) {
        return store::trimSpatie(waarde).empty() ? woorden("koppelingen.ms_regel_" + std::string(uit), {}) : waarde;
    };
    // A sealed value is never shown: only that it is there.
    const auto gevuld = [&](bool aan) {
        return woorden(aan ? "koppelingen.ms_regel_gevuld" : "koppelingen.ms_regel_leeg", {});
    };
    // A device sign-in runs while the wizard's user code is stored.
    const bool aanmelding = !msbeheer::msAanmeldWaarde(db, msbeheer::aanmelding::UserCode).empty();
    // For geheim only the presence of the stored value is tested, without opening it. The line can
    // therefore say filled while MSAppAlleen in msKaartData, which does open the secret, is false.
    return {regel("tenant", ofAnders(db.Instelling(inst::GraphTenant), "geen_waarde")),
            regel("client", ofAnders(eerste(inst::GraphClient, inst::MsClient), "geen_app")),
            regel("geheim", gevuld(!db.Instelling(inst::GraphGeheim).empty())),
            regel("refresh", gevuld(msbeheer::msGekoppeld(db))),
            regel("mailbox", ofAnders(db.Instelling(inst::GraphMailbox), "geen_waarde")),
            regel("account", ofAnders(eerste(inst::GraphAccount, inst::MsAccount), "niet_gekoppeld")),
            regel("test", postbusTest(db, woorden)),
            regel("aanmelding", woorden(aanmelding ? "koppelingen.ms_regel_actief" : "koppelingen.ms_regel_geen", {})),
            regel("fout", postbusFout(db, woorden))};
}

// Fills the whole card. The status record and settings go in first, then msWizardData, and the
// channel lists last, as they need the step and the emptied DeviceFout that msWizardData leaves
// behind.
void msKaartData(const Server& s, const http::Request& r, const std::vector<store::MailAccount>& postbussen,
                 tmpl::Map& data) {
    store::Store& db = s.db();
    // May be null when no Microsoft 365 mailbox exists, hence the tests at MailFout and MailLaatst
    // below. It is used only during this call, while postbussen is alive.
    const store::MailAccount* graphPostbus = eersteGraphPostbus(postbussen);
    tmpl::List status;
    // Holds s and r by reference, so it must not outlive this call.
    const StatusTekst woorden = [&](std::string_view code, const store::ToestandWaarden& waarden) {
        return codeMetWaarden(s, r, code, waarden);
    };
    for (std::string& regel : koppelStatus(db, woorden)) status.emplace_back(std::move(regel));
    data["MSGekoppeld"] = msbeheer::msGekoppeld(db);
    data["DeviceCode"] = msbeheer::msAanmeldWaarde(db, msbeheer::aanmelding::UserCode);
    const std::string uri = msbeheer::msAanmeldWaarde(db, msbeheer::aanmelding::Uri);
    // Falls back on the standard device page when the sign-in stored no address of its own.
    data["DeviceURI"] = uri.empty() ? std::string(graph::kApparaatPagina) : uri;
    data["MSRechten"] = rechtenData(s, r);
    data["GraphAccount"] = db.Instelling(inst::GraphAccount);
    // Set only after a good read. After a failure the key is left out, and the status lines carry
    // the failure instead.
    if (auto t = store::HaalToestand(db, store::toestand::MsPostbus); t && t->Soort == store::ToestandSoort::ok)
        data["GraphTest"] = toestandTekst(s, r, *t);
    data["GraphClient"] = db.Instelling(inst::GraphClient);
    data["Status"] = std::move(status);
    data["AfmeldClient"] = db.Instelling(inst::GraphAfmeldClient);
    data["AfmeldMailbox"] = db.Instelling(inst::GraphAfmeldMailbox);
    // Mail runs through the older app only while its secret opens: a secret sealed under
    // another secret.key is of no use to anyone, so it keeps nothing running.
    data["MSAppAlleen"] = !db.Geheim(inst::GraphGeheim).empty();
    data["MSOnderdelen"] = onderdelenData(s, r);
    data["MSKanaalGekozen"] = !db.Instelling(inst::TeamsKanaalID).empty();
    data["MSKanaalTeamNaam"] = db.Instelling(inst::TeamsKanaalTeamNaam);
    data["MSKanaalNaam"] = db.Instelling(inst::TeamsKanaalKanaalNaam);
    data["MSKanaalLezenAan"] = db.Instelling(inst::MsKanaalLezen) == "1";
    data["MSKanaalPostenAan"] = db.Instelling(inst::MsKanaalPosten) == "1";
    data["MSClient"] = db.Instelling(inst::MsClient);
    data["MSTokenOp"] = db.Instelling(inst::MsTokenOp);
    data["MSTenant"] = db.Instelling(inst::MsTenant);
    data["MSLaatste"] = toestandMoment(db, store::toestand::TeamsChat);
    data["MSLaatsteFout"] = toestandFoutTekst(s, r, store::toestand::TeamsChat);
    data["MSKanaalLaatste"] = toestandMoment(db, store::toestand::TeamsKanaal);
    data["MSKanaalUitkomst"] = kanaalUitkomstTekst(s, r);
    data["MSKanaalUitkomstTijd"] = toestandMoment(db, store::toestand::TeamsKanaalUitkomst);
    data["MSKanaalFout"] = kanaalFoutTekst(s, r);
    testData(s, r, data);
    data["MailFout"] = graphPostbus ? postbusMelding(s, r, graphPostbus->LaatsteFout) : std::string();
    data["MailLaatst"] = graphPostbus ? graphPostbus->LaatsteControle : std::string();
    msWizardData(s, r, data);
    // Reads back the step msWizardData has just put in the map, so this line can't move above that
    // call. The channel step must be showing and reading the channel must be switched on.
    const bool kiesKanaal = data["MSStap"].AsText() == "kanaal" && db.Instelling(inst::MsKanaalLezen) == "1";
    data["MSKiesKanaal"] = kiesKanaal;
    // The lists are asked of Graph only when the address has teams=1, so an ordinary view of this
    // step doesn't wait for that call.
    if (kiesKanaal && r.query.Get("teams") == "1") kanaalLijsten(s, r, data);
}

void routesMsWizard(Server& s) {
    // Registers the routes of the check as well, so whoever sets up the wizard needs just this one
    // call.
    routesMsControle(s);
    moet(s.route("POST /koppelingen/ms/functies", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msKeuzeOpslaan)));
    moet(s.route("POST /koppelingen/ms/klaar", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msWizardKlaar)));
}

}  // namespace orvanta::web
