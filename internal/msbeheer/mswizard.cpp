/*
 * Works out where the Microsoft 365 wizard stands from settings, secrets and status records: what
 * was chosen, which steps follow, which permissions and scopes that takes, and which step a
 * request should show. msKeuzeBewaren stores a choice and msHuidigeKeuze reads it back; the step
 * and permission functions work on that result. The step list is derived from the choice on each
 * call, so next, previous and requested step agree as long as they get the same choice. Writes
 * that belong together share one KoppelingWijziging and reach the store at its Bewaar.
 */
#include "msbeheer/mswizard.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

#include "graph/graph.h"
#include "msbeheer/functies.h"
#include "msbeheer/msmelding.h"
#include "msgegevens/intune.h"
#include "store/instellingcatalogus.h"
#include "store/koppelingen.h"
#include "store/tekstbewerking.h"

namespace orvanta::msbeheer {

namespace {

namespace inst = store::inst;

std::string bijgesneden(store::InstellingLezer& db, const store::InstellingDef& def) {
    return std::string(store::trimSpatie(db.Instelling(def)));
}

bool een(store::InstellingLezer& db, const store::InstellingDef& def) {
    return db.Instelling(def) == "1";
}

bool bevat(const std::vector<std::string>& lijst, std::string_view w) {
    return std::find(lijst.begin(), lijst.end(), w) != lijst.end();
}

void voegToe(std::vector<std::string>& lijst, std::string_view w) {
    if (!bevat(lijst, w)) lijst.emplace_back(w);
}

// Splits on whitespace; a run of blanks gives no empty words. The casts are needed because isspace
// is undefined for a negative char.
std::vector<std::string> woorden(std::string_view tekst) {
    std::vector<std::string> uit;
    size_t i = 0;
    while (i < tekst.size()) {
        while (i < tekst.size() && std::isspace(static_cast<unsigned char>(tekst[i]))) ++i;
        size_t begin = i;
        while (i < tekst.size() && !std::isspace(static_cast<unsigned char>(tekst[i]))) ++i;
        if (i > begin) uit.emplace_back(tekst.substr(begin, i - begin));
    }
    return uit;
}

// Compares whole words, case included, so "Mail.ReadWrite" does not cover "Mail.Read". An empty
// `nodig` is covered by any text, even an empty one.
bool alleIn(const std::vector<std::string>& nodig, std::string_view tekst) {
    const auto heeft = woorden(tekst);
    return std::all_of(nodig.begin(), nodig.end(), [&](const std::string& n) { return bevat(heeft, n); });
}

bool intuneCertificaatBewaard(store::Store& db) {
    return msgegevens::IntuneCertificaatStand(db).first;
}

}  // namespace

std::string msWizardWaarde(store::Store& db, std::string_view naam) {
    return store::ToestandWaarde(db, store::toestand::MsWizard, naam);
}

std::string msWizardWaarde(store::KoppelingWijziging& w, std::string_view naam) {
    return w.ToestandWaarde(store::toestand::MsWizard, naam);
}

std::string msAanmeldWaarde(store::Store& db, std::string_view naam) {
    return store::ToestandWaarde(db, store::toestand::MsAanmelding, naam);
}

void zetMsWizard(store::KoppelingWijziging& w, std::string_view naam, std::string_view waarde) {
    w.ZetToestandWaarde(store::toestand::MsWizard, naam, waarde);
}

void zetMsAanmelding(store::KoppelingWijziging& w, std::string_view naam, std::string_view waarde) {
    w.ZetToestandWaarde(store::toestand::MsAanmelding, naam, waarde);
}

// One of the three refresh tokens is enough; which parts are switched on plays no role.
bool msGekoppeld(store::InstellingLezer& db) {
    return !db.Geheim(inst::MsRefresh).empty() || !db.Geheim(inst::GraphRefresh).empty() ||
           !db.Geheim(inst::TeamsRefresh).empty();
}

bool msWizardActief(store::Store& db) {
    return msWizardWaarde(db, wizard::Open) == "1" || !msGekoppeld(db);
}

msKeuze msHuidigeKeuze(store::Store& db) {
    msKeuze k;
    // Empty and not linked means nothing was chosen yet, and the default choice goes back. Empty
    // but linked goes on below.
    const bool functiesLeeg = bijgesneden(db, inst::MsFuncties).empty();
    if (functiesLeeg && !msGekoppeld(db)) return k;
    // With an empty setting this gives all five: a desk linked before there was a
    // choice counts as having chosen everything.
    const auto f = graph::GekozenFuncties(db);
    const auto voortgang = store::HaalToestandWaarden(db, store::toestand::MsWizard);
    const auto waarde = [&](std::string_view naam) {
        auto it = voortgang.find(naam);
        return it == voortgang.end() ? std::string() : it->second;
    };
    // With an empty setting `f` holds every part, so mail then counts only if its switch is on.
    // With a stored choice the list alone decides.
    k.Mail = bevat(f, "mail") && (!functiesLeeg || een(db, inst::MsMailAan));
    k.Gebruikers = bevat(f, "gebruikers");
    k.Apparaten = bevat(f, "inventaris");
    k.Inloggen = bevat(f, "inloggen");
    if (bevat(f, "teams")) {
        // The wizard's answer or the live switch is enough, so an answer of "0" does not outweigh
        // a switch that is on.
        k.Chat = waarde(wizard::KeuzeChat) == "1" || een(db, inst::MsChatAan);
        k.KanaalLezen = waarde(wizard::KeuzeKanaalLezen) == "1" || een(db, inst::MsKanaalLezen);
        k.KanaalPosten = waarde(wizard::KeuzeKanaalPosten) == "1" || een(db, inst::MsKanaalPosten);
        if (!k.Teams()) k.Chat = true;
    }
    if (k.Apparaten) {
        const std::string intune = waarde(wizard::KeuzeIntune);
        // A recorded answer decides, "0" included; only without one does a stored certificate
        // count as yes.
        k.Intune = intune == "1" || (intune.empty() && intuneCertificaatBewaard(db));
    }
    const std::string manier = waarde(wizard::Manier);
    // A recorded way goes before the stored client id, which counts only when no way was recorded.
    // EigenAppNodig can still turn the result on, and is asked after the parts above are filled
    // in.
    k.EigenApp =
        manier == "eigen_app" || (manier.empty() && !bijgesneden(db, inst::MsClient).empty()) || k.EigenAppNodig();
    return k;
}

// The order here is the order of the wizard. With Servicedesk() true, no app and no channel
// reading it is kies, account, toestemming, aanmelden, test. With only Apparaten and Intune it is
// kies, app, certificaat, rechten, toestemming, test.
std::vector<std::string> msStappen(const msKeuze& k) {
    std::vector<std::string> s{"kies"};
    if (k.Servicedesk()) s.emplace_back("account");
    const bool app = k.EigenApp || k.Intune || k.Inloggen;
    if (app) {
        s.emplace_back("app");
        if (k.Intune) s.emplace_back("certificaat");
        s.emplace_back("rechten");
    }
    // With an own app consent is given in Entra at "rechten"; with the public client an
    // administrator signs in once to give it.
    const bool gegevens = k.Gebruikers || k.Apparaten;
    if (app ? !k.Servicedesk() && gegevens : k.Servicedesk() || gegevens) s.emplace_back("toestemming");
    if (k.Servicedesk()) s.emplace_back("aanmelden");
    if (k.KanaalLezen) s.emplace_back("kanaal");
    s.emplace_back("test");
    return s;
}

std::string msVolgendeStap(const msKeuze& k, std::string_view stap) {
    const auto s = msStappen(k);
    auto it = std::find(s.begin(), s.end(), stap);
    // A step the choice does not have leads to "test" as well, which ends every list.
    if (it == s.end() || it + 1 == s.end()) return "test";
    return *(it + 1);
}

std::string msVorigeStap(const msKeuze& k, std::string_view stap) {
    const auto s = msStappen(k);
    auto it = std::find(s.begin(), s.end(), stap);
    if (it == s.end() || it == s.begin()) return "";
    return *(it - 1);
}

// A requested step wins if the choice has it; after that the marker of a step under way decides,
// then whether the desk is linked. An empty result means that it is linked and the wizard is
// closed.
std::string msStapUitVerzoek(store::Store& db, std::string_view gevraagd, const msKeuze& k) {
    if (bevat(msStappen(k), gevraagd)) return std::string(gevraagd);
    // The certificate screens can be reached while Intune is not (yet) chosen.
    if (gevraagd == "certificaat" && (k.Intune || intuneCertificaatBewaard(db))) return "certificaat";
    // Both sign-in markers serve two steps, consent and the service desk's own sign-in; the
    // recorded purpose tells them apart.
    const std::string marker = msWizardWaarde(db, wizard::Stap);
    if (marker == "code" || marker == "keuze")
        return msAanmeldWaarde(db, aanmelding::Doel) == "toestemming" ? "toestemming" : "aanmelden";
    if (marker == "kanaal") return "kanaal";
    if (!msWizardActief(db)) return "";
    return msGekoppeld(db) ? "test" : "kies";
}

// voegToe keeps names unique: users and devices both ask for "Group.Read.All", and with both
// chosen it is listed once.
msRechten msRechtenVoor(const msKeuze& k) {
    msRechten r;
    voegToe(r.gedelegeerd, "User.Read");
    const auto voeg = [&](bool aan, std::initializer_list<std::string_view> namen) {
        if (aan)
            for (std::string_view n : namen) voegToe(r.gedelegeerd, n);
    };
    voeg(k.Mail, {"Mail.ReadWrite", "Mail.Send"});
    voeg(k.Chat, {"Chat.ReadWrite"});
    voeg(k.KanaalLezen, {"ChannelMessage.Read.All"});
    voeg(k.KanaalPosten, {"ChannelMessage.Send"});
    voeg(k.Gebruikers, {"User.Read.All", "Group.Read.All"});
    voeg(k.Apparaten, {"Device.Read.All", "Group.Read.All"});
    if (k.Intune) voegToe(r.applicatie, "DeviceManagementManagedDevices.Read.All");
    return r;
}

// Joins in order of first mention with single spaces: "a b" and "b  c" give "a b c". Only words of
// `b` are checked, so a repeat within `a` stays.
std::string voegScopesSamen(std::string_view a, std::string_view b) {
    std::vector<std::string> uit = woorden(a);
    for (std::string& w : woorden(b))
        if (!bevat(uit, w)) uit.push_back(std::move(w));
    std::string tekst;
    for (const std::string& w : uit) tekst += (tekst.empty() ? "" : " ") + w;
    return tekst;
}

// Mail, chat and channel come from `k`, the other parts from the stored function list. A changed
// choice must therefore be saved before this gives its full scope.
std::string msScopeVoorKeuze(store::InstellingLezer& db, const msKeuze& k) {
    return voegScopesSamen(graph::ScopeVoor(k.Mail, k.Chat, k.KanaalLezen, k.KanaalPosten),
                           ScopeVoorFuncties(graph::GekozenFuncties(db)));
}

// Either a recorded consent or the scopes of the stored sign-in must cover every needed word; the
// two are not added up. Scopes without the MsRefresh token do not count.
bool msToestemmingKlaar(store::InstellingLezer& db, const msKeuze& k) {
    const auto nodig = woorden(msScopeVoorKeuze(db, k));
    // A consent for a narrower choice does not settle it: the stored sign-in may still cover it.
    if (const std::string gegeven = db.Instelling(inst::MsToestemmingScope); !gegeven.empty() && alleIn(nodig, gegeven))
        return true;
    const std::string scopes = db.Instelling(inst::MsScopes);
    return !db.Geheim(inst::MsRefresh).empty() && !scopes.empty() && alleIn(nodig, scopes);
}

std::string msAanmeldTenant(store::InstellingLezer& db, std::string_view tenant, std::string_view account) {
    // Blanks around a typed "@" do not keep it: trimmed before and after.
    std::string uit = store::trimSpatie(tenant);
    if (uit.starts_with('@')) uit = store::trimSpatie(std::string_view(uit).substr(1));
    if (uit.empty()) uit = bijgesneden(db, inst::MsTenant);
    if (uit.empty()) uit = bijgesneden(db, inst::GraphTenant);
    if (uit.empty())
        if (size_t at = account.rfind('@'); at != std::string_view::npos)
            uit = std::string(store::trimSpatie(account.substr(at + 1)));
    return uit.empty() || uit == "common" ? "organizations" : uit;
}

// Gives the code together with the tenant that issued it, which after the second attempt differs
// from the one asked for. That attempt is made only for a named tenant without an own client id,
// and if it fails too, its error is the one returned.
Uitkomst<msCode> msCodeAanvragen(store::InstellingLezer& db, std::string_view tenant, std::string_view scope) {
    const std::string basis = db.InstellingOf(inst::GraphLogin, graph::kStandaardLogin);
    const std::string client = graph::ClientID(db);
    auto code = graph::StartDeviceCodeMetScope(basis, tenant, client, scope);
    if (code) return msCode{std::move(*code), std::string(tenant)};
    // Microsoft's public client may not be known under a named tenant yet.
    if (tenant == "organizations" || !bijgesneden(db, inst::MsClient).empty()) return fout(code.error());
    auto opnieuw = PROBEER(graph::StartDeviceCodeMetScope(basis, "organizations", client, scope));
    return msCode{std::move(opnieuw), "organizations"};
}

// While no way is recorded, a stored client id itself makes the choice an own app, so the id is
// cleared only after another way was recorded.
Leeg msManierToepassen(store::Store& db) {
    if (msHuidigeKeuze(db).EigenApp || bijgesneden(db, inst::MsClient).empty()) return {};
    return db.ZetInstelling(inst::MsClient, "");
}

Uitkomst<std::string> msKeuzeBewaren(store::Store& db, msKeuzeFormulier f) {
    // Implied parts go on first, since all that follows relies on them: with only posting ticked,
    // reading goes on too and the stored list becomes "teams".
    f.kanaalLezen = f.kanaalLezen || f.kanaalPosten;
    f.apparaten = f.apparaten || f.intune;
    // Without Intune or sign-in, an own app is kept only if it was the recorded way and its client
    // id is still there.
    const bool eigenApp =
        f.intune || f.inloggen ||
        (msWizardWaarde(db, wizard::Manier) == "eigen_app" && !bijgesneden(db, inst::MsClient).empty());
    const bool teams = f.chat || f.kanaalLezen;
    if (!f.mail && !teams && !f.gebruikers && !f.apparaten && !f.inloggen) {
        // Only the notice is written; the earlier choice stays as it was.
        PROBEER(msWeigering(db, melding::KiesEenOnderdeel));
        return std::string("kies");
    }
    std::vector<std::string> functies;
    for (auto [aan, sleutel] : {std::pair{f.mail, "mail"},
                                {teams, "teams"},
                                {f.gebruikers, "gebruikers"},
                                {f.apparaten, "inventaris"},
                                {f.inloggen, "inloggen"}})
        if (aan) functies.emplace_back(sleutel);
    std::string lijst;
    for (const std::string& k : functies) lijst += (lijst.empty() ? "" : ",") + k;
    const auto schakel = [](bool aan) { return aan ? "1" : "0"; };
    // All writes up to Bewaar form one change, so a failure on the way leaves the old choice
    // whole.
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetInstelling(inst::MsFuncties, lijst));
    zetMsWizard(w, wizard::KeuzeMail, schakel(f.mail));
    zetMsWizard(w, wizard::KeuzeChat, schakel(f.chat));
    zetMsWizard(w, wizard::KeuzeKanaalLezen, schakel(f.kanaalLezen));
    zetMsWizard(w, wizard::KeuzeKanaalPosten, schakel(f.kanaalPosten));
    zetMsWizard(w, wizard::KeuzeIntune, schakel(f.intune));
    zetMsWizard(w, wizard::Manier, eigenApp ? "eigen_app" : "beheerder");
    if (!f.mail && !teams) zetMsWizard(w, wizard::Account, "");
    zetMsWizard(w, wizard::Open, "1");
    // A waiting code was requested for the earlier choice, so it goes, and with it the marker that
    // would lead back to it.
    PROBEER(msCodeLeeg(w));
    if (const std::string stap = msWizardWaarde(w, wizard::Stap); stap == "code" || stap == "keuze")
        zetMsWizard(w, wizard::Stap, "");
    // The recorded check judged the parts of the earlier choice.
    w.WisToestand(store::toestand::MsRechten);
    msGeenMelding(w);
    PROBEER(w.Bewaar());
    return msVolgendeStap(msHuidigeKeuze(db), "kies");
}

Leeg msWizardSluiten(store::Store& db) {
    store::KoppelingWijziging w(db);
    zetMsWizard(w, wizard::Open, "");
    // A marker left behind would make msStapUitVerzoek keep leading back to the sign-in or the
    // channel.
    zetMsWizard(w, wizard::Stap, "");
    msGeenMelding(w);
    return w.Bewaar();
}

// The time of the code stays; msOudeCodeOpruimen reads it only beside a user code.
Leeg msCodeLeeg(store::KoppelingWijziging& w) {
    for (std::string_view naam : {aanmelding::Doel, aanmelding::UserCode, aanmelding::Uri})
        zetMsAanmelding(w, naam, "");
    return w.ZetGeheim(inst::MsCode, "");
}

Leeg msOudeCodeOpruimen(store::Store& db) {
    std::string userCode = msAanmeldWaarde(db, aanmelding::UserCode);
    const std::string marker = msWizardWaarde(db, wizard::Stap);
    store::KoppelingWijziging w(db);
    bool gewijzigd = false;
    if (!userCode.empty()) {
        const std::string tijd = msAanmeldWaarde(db, aanmelding::Tijd);
        int64_t seconden = 0;
        const auto [eind, ec] = std::from_chars(tijd.data(), tijd.data() + tijd.size(), seconden);
        // The whole text must be a number: "12x" or an empty time makes the code count as stale.
        const bool leesbaar = ec == std::errc() && eind == tijd.data() + tijd.size() && !tijd.empty();
        const int64_t nu = std::chrono::duration_cast<std::chrono::seconds>(db.NuMoment().time_since_epoch()).count();
        // At exactly 900 seconds the code stays, at 901 it goes.
        if (!leesbaar || nu - seconden > 900) {
            PROBEER(msCodeLeeg(w));
            // The check of the marker below reads this copy; without clearing it, "code" would
            // stay behind with no code to show.
            userCode.clear();
            gewijzigd = true;
        }
    }
    if (marker == "keuze" || (marker == "code" && userCode.empty())) {
        zetMsWizard(w, wizard::Stap, "");
        gewijzigd = true;
    }
    // A page view that finds nothing stale writes nothing.
    return gewijzigd ? w.Bewaar() : Leeg{};
}

}  // namespace orvanta::msbeheer
