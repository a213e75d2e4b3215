/*
 * Tests the Microsoft 365 connection, reports which parts are on, pairs the Teams channel and
 * takes parts or the whole link away. Each test turns a failure into a stored verdict, so an error
 * returned by a test means that the outcome could not be saved, not that Microsoft refused. The
 * tests read the settings from the store, which is why a choice is saved before it is tested.
 * Removal collects its writes in one KoppelingWijziging, so tokens, switches and mailboxes change
 * together.
 */
#include "msbeheer/mscontrole.h"

#include <algorithm>
#include <initializer_list>
#include <tuple>

#include "i18n/schermteksten.h"
#include "log/log.h"
#include "msbeheer/functies.h"
#include "msbeheer/msmelding.h"
#include "msbeheer/mswizard.h"
#include "msgegevens/intune.h"
#include "msgegevens/postbusproef.h"
#include "store/adressen.h"
#include "store/instellingcatalogus.h"
#include "store/koppelingen.h"
#include "store/tekstbewerking.h"
#include "store/toestand.h"
#include "teams/chat.h"
#include "teams/intake.h"
#include "teams/kanaal.h"
#include "text/text.h"

namespace orvanta::msbeheer {

namespace {

namespace inst = store::inst;
using Defs = std::initializer_list<const store::InstellingDef*>;

// Only "1" is on; "0" and an empty value are both off. msOnderdelen needs that difference for mail
// and reads the raw value there.
bool schakelaarAan(store::Store& db, const store::InstellingDef& def) {
    return db.Instelling(def) == "1";
}

std::string instellingGetrimd(store::Store& db, const store::InstellingDef& def) {
    return std::string(store::trimSpatie(db.Instelling(def)));
}

Leeg leeg(store::InstellingSchrijver& db, Defs defs) {
    for (const auto* def : defs) PROBEER(db.ZetInstelling(*def, ""));
    return {};
}

Leeg zet(store::InstellingSchrijver& db, Defs defs, std::string_view waarde) {
    for (const auto* def : defs) PROBEER(db.ZetInstelling(*def, waarde));
    return {};
}

// Tokens are secrets and go through ZetGeheim, so they cannot be added to the lists given to
// `leeg`, which writes plain settings.
Leeg tokensLeeg(store::InstellingSchrijver& db) {
    for (const auto* def : {&inst::MsRefresh, &inst::GraphRefresh, &inst::TeamsRefresh})
        PROBEER(db.ZetGeheim(*def, ""));
    return {};
}

// One part of the connection test: its verdict, or the failure's.
Uitslag proefRegel(std::string_view deel, const Leeg& uitkomst, std::string_view code,
                   store::ToestandWaarden waarden = {}) {
    // On failure the verdict comes entirely from the error; `code` and `waarden` are ignored, so
    // callers pass an empty code there. Only the part's name is filled in, by which
    // msMailTestGelukt finds its line.
    if (!uitkomst) {
        Uitslag u = oordeelVoor(uitkomst.error());
        u.Deel = std::string(deel);
        return u;
    }
    return {.Deel = std::string(deel), .Gelukt = true, .Code = std::string(code), .Waarden = std::move(waarden)};
}

Uitslag mailRegel(store::Store& db) {
    const Leeg r = msgegevens::ProbeerPostbus(db, msgegevens::aanmeldBasis(db), db.Instelling(inst::MsTenant),
                                              db.Instelling(inst::MsScopes));
    return proefRegel("mail", r, "koppelingen.ms_test_mail_gelukt");
}

Uitslag chatRegel(store::Store& db) {
    // Being able to read the list is the test. An account without chats passes with "aantal" 0.
    auto chats = teams::ChatUitInstellingen(db).Chats();
    if (!chats) return proefRegel("chat", std::unexpected(chats.error()), "");
    return proefRegel("chat", Leeg{}, "koppelingen.ms_test_chat_gelukt", {{"aantal", std::to_string(chats->size())}});
}

Uitslag kanaalRegel(store::Store& db) {
    const teams::KanaalConfig k = teams::KanaalUitInstellingen(db);
    // Without a complete choice there is nothing to read, so Microsoft is not called and the line
    // carries its own code in place of an error's.
    if (!k.Compleet()) return {.Deel = "kanaal", .Code = std::string(kTestGeenKanaal)};
    auto berichten = k.Berichten(k.TeamID, k.KanaalID);
    if (!berichten) return proefRegel("kanaal", std::unexpected(berichten.error()), "");
    return proefRegel("kanaal", Leeg{}, "koppelingen.ms_test_kanaal_gelukt",
                      {{"aantal", std::to_string(berichten->size())}});
}

// The name of the entry with that id; the id itself when there is none or the list cannot be read.
template <typename T>
std::string naamVan(const Uitkomst<std::vector<T>>& lijst, const std::string& id) {
    // A list that cannot be read does not stop the choice: with id "19:abc" and a failed call the
    // stored name is "19:abc" as well.
    if (lijst)
        for (const T& t : *lijst)
            if (t.ID == id) return t.Naam;
    return id;
}

// Choosing team B while A is stored clears the channel id and name; choosing A again keeps its
// channel.
Leeg teamBewaren(store::Store& db, const std::string& team, const std::string& naam) {
    store::KoppelingWijziging w(db);
    // A channel of another team must not stay paired with this one.
    if (w.Instelling(inst::TeamsKanaalTeam) != team)
        PROBEER(leeg(w, {&inst::TeamsKanaalID, &inst::TeamsKanaalKanaalNaam}));
    PROBEER(w.ZetInstelling(inst::TeamsKanaalTeam, team));
    PROBEER(w.ZetInstelling(inst::TeamsKanaalTeamNaam, naam));
    return w.Bewaar();
}

Leeg kanaalBewaren(store::Store& db, const std::string& team, const std::string& teamNaam, const std::string& kanaal,
                   const std::string& kanaalNaam) {
    // Team and channel are written in one change, so the channel worker does not see a new channel
    // with the old team.
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetInstelling(inst::TeamsKanaalTeam, team));
    PROBEER(w.ZetInstelling(inst::TeamsKanaalTeamNaam, teamNaam));
    PROBEER(w.ZetInstelling(inst::TeamsKanaalID, kanaal));
    PROBEER(w.ZetInstelling(inst::TeamsKanaalKanaalNaam, kanaalNaam));
    // The channel worker takes no post from before the choice.
    PROBEER(w.ZetInstelling(inst::TeamsKanaalSinds, db.Nu()));
    // Ends the "kanaal" step on which servicedeskGekoppeld leaves the wizard when reading is on
    // without a channel.
    zetMsWizard(w, wizard::Stap, "");
    msGeenMelding(w);
    return w.Bewaar();
}

}  // namespace

Leeg msRechtenControle(store::Store& db) {
    return BewaarUitslagen(db, store::toestand::MsRechten, ControleerFuncties(db));
}

Leeg msAllesControleren(store::Store& db) {
    // Parts that fail their test do not stop this run; only a result that cannot be stored does.
    PROBEER(msRechtenControle(db));
    PROBEER(msTestUitvoeren(db));
    // Without a certificate the Intune test is skipped, so that a desk without Intune gets no
    // failure about it. msIntuneTest called directly does record the missing certificate.
    if (!msgegevens::IntuneCertificaatStand(db).first) return {};
    return msIntuneTest(db);
}

Leeg msIntuneTest(store::Store& db) {
    constexpr std::string_view onderwerp = store::toestand::IntuneTest;
    if (!msgegevens::IntuneCertificaatStand(db).first)
        return store::ZetToestand(db, onderwerp, store::ToestandSoort::fout,
                                  "koppelingen.intune_test_geen_certificaat");
    auto antwoord = msgegevens::TestIntuneApp(db);
    if (!antwoord) {
        // The general code applies unless the cause is known: missing consent and a missing link
        // have a text of their own.
        std::string_view code = "koppelingen.intune_test_mislukt";
        switch (msgegevens::IntuneProbleemVan(antwoord.error())) {
            case msgegevens::IntuneProbleem::toestemming:
                code = "koppelingen.intune_test_toestemming";
                break;
            case msgegevens::IntuneProbleem::nietGekoppeld:
                code = "koppelingen.intune_test_niet_gekoppeld";
                break;
            case msgegevens::IntuneProbleem::anders:
                break;
        }
        // The error itself is passed along with the code. What returns here is the result of
        // storing, so a failed test can still end in success.
        return store::ZetToestandFout(db, onderwerp, antwoord.error(), code);
    }
    return store::ZetToestand(db, onderwerp, store::ToestandSoort::ok, "koppelingen.intune_test_gelukt",
                              store::SchrijfWaarden({{"aantal", std::to_string(*antwoord)}}));
}

// The parts are tested one after the other, and only those that are on. Posting has no test line,
// since the channel test only reads. The lines are saved even when there are none.
Uitkomst<std::vector<Uitslag>> msTestUitvoeren(store::Store& db) {
    std::vector<Uitslag> regels;
    if (schakelaarAan(db, inst::MsMailAan)) regels.push_back(mailRegel(db));
    if (schakelaarAan(db, inst::MsChatAan)) regels.push_back(chatRegel(db));
    if (schakelaarAan(db, inst::MsKanaalLezen)) regels.push_back(kanaalRegel(db));
    PROBEER(BewaarUitslagen(db, store::toestand::MsTest, regels));
    return regels;
}

// A part named by its catalogue code, with its detail, or the code of a fixed phrase without one.
msOnderdeel onderdeel(std::string wat, std::string detail, std::string_view zonder) {
    // "kanaal-lezen" gives the code "koppelingen.ms_onderdeel_kanaal_lezen". `Wat` keeps the
    // hyphen, because ontkoppelen compares with that spelling. `wat` is moved last, after its copy
    // into the name.
    std::string naam = "koppelingen.ms_onderdeel_" + wat;
    std::replace(naam.begin(), naam.end(), '-', '_');
    return {.Naam = std::move(naam),
            .Detail = detail,
            .DetailCode = detail.empty() ? std::string(zonder) : std::string(),
            .Wat = std::move(wat)};
}

// No value means that the last test had no mail line, for instance because mail was off; that is
// different from false, a mail test that failed.
std::optional<bool> msMailTestGelukt(store::Store& db) {
    for (const Uitslag& u : LeesUitslagen(db, store::toestand::MsTest))
        if (u.Deel == "mail") return u.Gelukt;
    return std::nullopt;
}

std::vector<msOnderdeel> msOnderdelen(store::Store& db) {
    std::vector<msOnderdeel> uit;
    // Kept raw because an explicit "0" means switched off, while an empty value may still be an
    // older link.
    const std::string mailAan = db.Instelling(inst::MsMailAan);
    const std::string mailbox = instellingGetrimd(db, inst::GraphMailbox);
    // A link made before the switches existed has a mailbox and an older token but no switch.
    if (mailAan == "1" ||
        (mailAan.empty() && !db.Instelling(inst::GraphMailbox).empty() && !db.Geheim(inst::GraphRefresh).empty()))
        uit.push_back(onderdeel("mail", mailbox, "koppelingen.ms_onderdeel_geen_adres"));
    if (schakelaarAan(db, inst::MsChatAan) || schakelaarAan(db, inst::TeamsActief)) {
        std::string account = instellingGetrimd(db, inst::MsAccount);
        // An older link may have only the Graph account filled in; with neither, the fixed phrase
        // is shown.
        if (account.empty()) account = instellingGetrimd(db, inst::GraphAccount);
        uit.push_back(onderdeel("chat", account, "koppelingen.ms_onderdeel_gekoppeld"));
    }
    if (schakelaarAan(db, inst::MsKanaalLezen)) {
        const std::string team = instellingGetrimd(db, inst::TeamsKanaalTeamNaam);
        const std::string kanaal = instellingGetrimd(db, inst::TeamsKanaalKanaalNaam);
        // With "Support" and "Storingen" the detail is "Support / Storingen". When both are empty
        // the detail must be empty too, not " / ", or onderdeel would not use the phrase for a
        // missing channel.
        const std::string detail = team.empty() && kanaal.empty() ? "" : store::trimSpatie(team + " / " + kanaal);
        uit.push_back(onderdeel("kanaal-lezen", detail, "koppelingen.ms_test_geen_kanaal"));
    }
    if (schakelaarAan(db, inst::MsKanaalPosten))
        uit.push_back(onderdeel("kanaal-posten", "", "koppelingen.ms_onderdeel_antwoorden_in_kanaal"));
    return uit;
}

Leeg msKanaalLeeg(store::InstellingSchrijver& db) {
    return leeg(
        db, {&inst::TeamsKanaalTeam, &inst::TeamsKanaalTeamNaam, &inst::TeamsKanaalID, &inst::TeamsKanaalKanaalNaam});
}

Uitkomst<msKanaalKeuze> msKanaalKiezen(store::Store& db, std::string_view teamVeld, std::string_view kanaalVeld,
                                       std::string_view linkVeld) {
    std::string team = store::trimSpatie(teamVeld), kanaal = store::trimSpatie(kanaalVeld);
    // A link wins over both fields: its team and channel replace what was entered there.
    if (const std::string link = store::trimSpatie(linkVeld); !link.empty()) {
        auto ids = teams::ParseKanaalLink(link);
        if (!ids) {
            log::Line("teams-kanaal kiezen: " + ids.error().tekst());
            PROBEER(msWeigering(db, melding::KanaalLinkOngeldig));
            // An empty choice tells the caller that nothing was saved. The reason is in the
            // notice, and the parse error goes to the log only.
            return msKanaalKeuze{};
        }
        std::tie(team, kanaal) = *ids;
    }
    if (team.empty()) {
        PROBEER(msWeigering(db, msZin(i18n::tekst::KiesEerstEenTeam)));
        return msKanaalKeuze{};
    }
    const teams::KanaalConfig k = teams::KanaalUitInstellingen(db);
    const std::string teamNaam = naamVan(k.Teams(), team);
    // With a team alone the choice is half done: the team is saved, and its id is returned so that
    // the channel can be chosen next.
    if (kanaal.empty()) {
        PROBEER(teamBewaren(db, team, teamNaam));
        return msKanaalKeuze{msKanaalStand::team, team};
    }
    const std::string kanaalNaam = naamVan(k.Kanalen(team), kanaal);
    PROBEER(kanaalBewaren(db, team, teamNaam, kanaal, kanaalNaam));
    // Tested after saving, because the channel test takes team and channel from the settings. The
    // name is already stored, so a failing channel stays chosen and shows its verdict.
    PROBEER(msTestUitvoeren(db));
    return msKanaalKeuze{msKanaalStand::gekozen, team};
}

void msKanaalNu(store::Store& db, const teams::NieuwTicketHaak& gemaakt) {
    teams::RondeKanaal(db, gemaakt);
}

namespace {

// The shared mailbox linked with a token of its own: it does not depend on the desk's link.
std::string eigenGedeeldePostbus(store::Store& db) {
    // Without its own token the shared mailbox depends on the desk's link, and the empty result
    // gives it no exception when that link goes.
    if (db.Geheim(inst::MailRefresh).empty()) return {};
    return store::trimSpatie(db.Instelling(inst::MailGedeeldAdres));
}

// One part switched off; the Graph mailboxes are read through the link that goes away,
// except a shared mailbox with its own token.
Leeg ontkoppelen(store::KoppelingWijziging& w, std::string_view wat, const std::string& gedeeld) {
    // The names are those in `Wat` of msOnderdelen, plus "alles". Any other name matches nothing
    // and succeeds without a change. The caller calls Bewaar.
    if (wat == "mail") {
        PROBEER(w.ZetInstelling(inst::MsMailAan, "0"));
        PROBEER(w.ZetInstelling(inst::GraphMailbox, ""));
        w.GraphPostbussenUit(gedeeld);
        return {};
    }
    if (wat == "chat") {
        PROBEER(zet(w, {&inst::MsChatAan, &inst::TeamsActief}, "0"));
        PROBEER(w.ZetInstelling(inst::TeamsAccount, ""));
        return w.ZetGeheim(inst::TeamsRefresh, "");
    }
    if (wat == "kanaal-lezen") {
        // Posting goes along with reading, because msAanmeldenBeginnen treats posting as including
        // it. The reverse does not hold: "kanaal-posten" leaves reading on.
        PROBEER(zet(w, {&inst::MsKanaalLezen, &inst::MsKanaalPosten}, "0"));
        return msKanaalLeeg(w);
    }
    if (wat == "kanaal-posten") return w.ZetInstelling(inst::MsKanaalPosten, "0");
    if (wat == "alles") {
        // The switches are emptied here, not set to "0". Mail still does not come back as an older
        // link in msOnderdelen, because the mailbox and the older Graph token it looks for are
        // emptied too.
        PROBEER(tokensLeeg(w));
        PROBEER(leeg(
            w, {&inst::MsMailAan, &inst::MsChatAan, &inst::MsKanaalLezen, &inst::MsKanaalPosten, &inst::TeamsActief,
                &inst::MsAccount, &inst::MsScopes, &inst::MsGekoppeldOp, &inst::GraphMailbox, &inst::GraphAccount}));
        PROBEER(msKanaalLeeg(w));
        w.GraphPostbussenUit(gedeeld);
    }
    return {};
}

}  // namespace

Uitkomst<std::vector<std::string>> msOntkoppel(store::Store& db, std::string_view wat) {
    const std::string gedeeld = eigenGedeeldePostbus(db);
    std::vector<std::string> uit;
    if (wat == "mail" || wat == "alles")
        for (const store::MailAccount& a : PROBEER(store::LijstMailAccounts(db)))
            if (a.Protocol == "graph" && a.Actief &&
                text::ToLower(store::trimSpatie(a.Adres)) != text::ToLower(gedeeld))
                uit.push_back(a.Adres);
    store::KoppelingWijziging w(db);
    PROBEER(ontkoppelen(w, wat, gedeeld));
    PROBEER(w.Bewaar());
    return uit;
}

// Goes further than msOntkoppel with "alles": the Teams account, the channel's start moment, the
// wizard's choices, a pending code and the last test result go as well.
Leeg msKoppelingWissen(store::Store& db) {
    store::KoppelingWijziging w(db);
    PROBEER(tokensLeeg(w));
    PROBEER(leeg(w, {&inst::MsMailAan, &inst::MsChatAan, &inst::MsKanaalLezen, &inst::MsKanaalPosten,
                     &inst::TeamsActief, &inst::MsAccount, &inst::TeamsAccount, &inst::MsScopes, &inst::MsGekoppeldOp,
                     &inst::GraphMailbox, &inst::GraphAccount, &inst::TeamsKanaalTeam, &inst::TeamsKanaalTeamNaam,
                     &inst::TeamsKanaalID, &inst::TeamsKanaalKanaalNaam, &inst::TeamsKanaalSinds}));
    // The wizard starts again from the choice; the Intune box, the manner and the account stay.
    for (std::string_view naam : {wizard::Stap, wizard::KeuzeMail, wizard::KeuzeChat, wizard::KeuzeKanaalLezen,
                                  wizard::KeuzeKanaalPosten, wizard::Open})
        zetMsWizard(w, naam, "");
    PROBEER(msCodeLeeg(w));
    w.WisToestand(store::toestand::MsTest);
    // No address to keep is passed, unlike in ontkoppelen, so a shared mailbox with its own token
    // gets no exception here.
    w.GraphPostbussenUit();
    msGelukt(w, msZin(i18n::tekst::DeKoppelingIsGewistDeApp));
    return w.Bewaar();
}

Uitkomst<msVervolg> msPollenEnTesten(store::Store& db) {
    auto vervolg = msPollen(db);
    // By now the sign-in is stored, so a test whose result cannot be saved is only logged and the
    // caller still gets the completed sign-in. A waiting or refused poll has `testen` false and
    // starts no test.
    if (vervolg && vervolg->testen) store::LogBijFout(msTestUitvoeren(db), "verbindingstest na het aanmelden");
    return vervolg;
}

}  // namespace orvanta::msbeheer
