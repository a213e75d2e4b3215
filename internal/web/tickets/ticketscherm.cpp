// The ticket page, ticket access, standard answers and ticket attachments.
#include "web/tickets/ticketscherm.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "ai/config.h"
#include "ai/toestemming.h"
#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/adressen.h"
#include "store/apparaten.h"
#include "store/audit.h"
#include "store/berichten.h"
#include "store/bijlagen.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/kennis.h"
#include "store/kiezer.h"
#include "store/meldingen.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/tekstbewerking.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/melderbericht.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/tickets/kennis.h"
#include "web/tickets/ticket_logica.h"
#include "web/tickets/tickets_intern.h"
#include "web/tickets/wachtrij.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace tekst = i18n::tekst;
namespace foutmelding = i18n::foutmelding;
using tmpl::Value;

// Only these two channel names count as chat, compared exactly and with case. The answer decides
// both the default in antwoordVoorkeur and the ChatTicket flag of the page, so a new chat channel
// has to be added here as well as in herkomstLabel, antwoordDoel and kanaalLabel.
bool isChat(std::string_view kanaal) {
    return kanaal == "teams" || kanaal == "teams-kanaal";
}

// The keys are the names the template looks up, so renaming one means changing the template too.
// Values are taken from the ticket as it stands at the call, which is why ticketScherm fills a
// missing caller address before it calls this. Status alone is converted on the way, through
// store::StatusTekst.
tmpl::Map ticketWaarde(const store::Ticket& t) {
    return {
        {"ID", t.ID},
        {"Nummer", t.Nummer},
        {"Soort", t.Soort},
        {"Onderwerp", t.Onderwerp},
        {"Beschrijving", t.Beschrijving},
        {"MelderID", t.MelderID},
        {"MelderNaam", t.MelderNaam},
        {"MelderEmail", t.MelderEmail},
        {"CategorieID", t.CategorieID},
        {"Categorie", t.Categorie},
        {"LocatieID", t.LocatieID},
        {"Locatie", t.Locatie},
        {"TeamID", t.TeamID},
        {"Team", t.Team},
        {"ToegewezenID", t.ToegewezenID},
        {"Toegewezen", t.Toegewezen},
        {"Status", store::StatusTekst(t.Status)},
        {"Prioriteit", t.Prioriteit},
        {"Kanaal", t.Kanaal},
        {"GeplandOp", t.GeplandOp},
        {"ReactieVervalt", t.ReactieVervalt},
        {"OplossingVervalt", t.OplossingVervalt},
        {"GepauzeerdOp", t.GepauzeerdOp},
        {"OpgelostOp", t.OpgelostOp},
        {"GeslotenOp", t.GeslotenOp},
        {"CreatedAt", t.CreatedAt},
        {"UpdatedAt", t.UpdatedAt},
        {"HerkomstNaam", t.HerkomstNaam},
        {"Verwijderd", t.Verwijderd},
        {"CC", t.CC},
        {"AntwoordVoorkeur", t.AntwoordVoorkeur},
    };
}

tmpl::Map persoonWaarde(const store::Gebruiker& g) {
    return {{"ID", g.ID}, {"Naam", g.Naam}, {"Email", g.Email}, {"Rol", g.Rol}, {"Actief", g.Actief}};
}

tmpl::Map apparaatWaarde(const store::Apparaat& a) {
    return {{"ID", a.ID}, {"Naam", a.Naam}, {"Model", a.Model}, {"OS", a.OS}, {"EntraID", a.EntraID}};
}

// Eerste is true just for the entry that bouwGeschiedenis makes from the ticket's description;
// entries made from comments carry false.
tmpl::Map regelWaarde(const GeschiedenisRegel& g) {
    return {{"UserID", g.UserID},       {"Auteur", g.Auteur}, {"Tekst", g.Tekst},
            {"CreatedAt", g.CreatedAt}, {"Intern", g.Intern}, {"Eerste", g.Eerste}};
}

// The base name of an uploaded file. Browsers write a quote in a form's file name as "%22"
// (their only escape there besides line ends, which the download header drops anyway); it is
// turned back so that the name shows and downloads as the person chose it.
std::string bijlageNaam(std::string_view pad) {
    const std::string_view ruw = text::BaseName(pad);
    std::string naam;
    naam.reserve(ruw.size());
    for (size_t i = 0; i < ruw.size(); ++i) {
        // Near the end of the name compare looks at fewer than three characters, so a trailing
        // "%2" does not match and is kept as it is. In a%22b the match is at index 1; adding 2
        // here and 1 in the loop header moves on to index 4, the b, and the result is a"b.
        if (ruw.compare(i, 3, "%22") == 0) {
            naam += '"';
            i += 2;
        } else {
            naam += ruw[i];
        }
    }
    return naam;
}

// A file size for people: "512 B", "12.5 kB", "3.0 MB" (units of 1024).
std::string grootteTekst(int64_t bytes) {
    char buf[32];
    // The limits are exact powers of 1024: 1023 gives "1023 B" and 1024 gives "1.0 kB". A size of
    // 12800 is divided by 1024 to give "12.5 kB", and 3145728 gives "3.0 MB". There is no larger
    // unit, so bigger files stay in MB.
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f kB", static_cast<double>(bytes) / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
    }
    return buf;
}

}  // namespace

// ---- shared rules and fill-ins ------------------------------------------------------------

Uitkomst<bool> magMeldingenUit(store::Store& db, const store::Gebruiker& g, const store::Ticket& t) {
    // The cheap answers come first. This kind of user passes without a store read, and a ticket
    // without a team is refused because there is no team whose service manager the user could be.
    // Only the last case reads the store, so only that one can return an error.
    if (g.IsBeheerder()) return true;
    if (t.TeamID <= 0) return false;
    return store::ServiceManagerVan(db, t.TeamID, g.ID);
}

// Both lookups hold the store by reference, so the returned value must not outlive db. They turn a
// failed read and an unknown user alike into an empty optional, so whoever uses them cannot tell
// the two apart. The maker of new callers is handed over unchanged.
MelderBron melderBron(store::Store& db,
                      std::function<std::optional<int64_t>(std::string_view naam, std::string_view email)> maakMelder) {
    return {
        .gebruiker = [&db](int64_t id) -> std::optional<store::Gebruiker> {
            if (auto a = store::HaalGebruiker(db, id)) return *a;
            return std::nullopt;
        },
        .gebruikerVoorEmail = [&db](std::string_view email) -> std::optional<store::Gebruiker> {
            if (auto a = store::GebruikerVoorEmail(db, email)) return *a;
            return std::nullopt;
        },
        .maakMelder = std::move(maakMelder),
    };
}

// Changes the ticket in memory and writes nothing to the store. An address of nothing but white
// space counts as missing. Without a linked user, or when that user cannot be read, the ticket
// stays as it was and later code has to cope with an empty address.
void vulMelderEmail(store::Store& db, store::Ticket& t) {
    if (!text::TrimUnicode(t.MelderEmail).empty() || t.MelderID <= 0) return;
    auto g = store::HaalGebruiker(db, t.MelderID);
    if (!g) return;
    t.MelderEmail = g->Email;
    // A name already on the ticket wins over the one in the user record; only a missing one is
    // filled in.
    if (t.MelderNaam.empty()) t.MelderNaam = g->Naam;
}

// The answers come in by value, so the caller's own list keeps its unfilled placeholders while the
// returned copy holds the finished texts. The ticket should already have been through
// vulMelderEmail, because the address stands in when there is no name.
std::vector<store::StandaardAntwoord> standaardVoor(store::Store& db, const store::Ticket& t, const store::Gebruiker& g,
                                                    std::vector<store::StandaardAntwoord> antwoorden) {
    std::string melder = t.MelderNaam.empty() ? t.MelderEmail : t.MelderNaam;
    std::string voornaam;
    if (t.MelderID > 0) {
        // A first name that cannot be read leaves the caller's name in the answers (logged).
        auto gelezen = store::Voornaam(db, t.MelderID);
        // Having no row is an ordinary outcome for a caller and is passed over in silence; other
        // read errors are logged. Either way the page goes on.
        if (!gelezen && !gelezen.error().is(FoutSoort::geenRijen))
            log::Line("voornaam van melder " + std::to_string(t.MelderID) + ": " + gelezen.error().tekst());
        voornaam = gelezen.value_or("");
    }
    // Fallbacks run from specific to general: first name, then the ticket's caller name, then the
    // address. A ticket with just an address therefore puts that address in both melder and
    // voornaam, and both are empty when the ticket has none of these.
    store::Waarden waarden{
        {"melder", melder},   {"voornaam", voornaam.empty() ? melder : voornaam},
        {"nummer", t.Nummer}, {"onderwerp", t.Onderwerp},
        {"agent", g.Naam},    {"organisatie", db.InstellingOf(store::inst::OrganisatieNaam, "Orvanta")},
    };
    // Only the text is filled in; a placeholder in a title would show as typed.
    for (auto& a : antwoorden) a.Tekst = store::VulBericht(a.Tekst, waarden);
    return antwoorden;
}

// ---- texts of the page ----------------------------------------------------------------------

std::string duurKort(const i18n::Catalogus& cat, std::string_view taal, std::chrono::nanoseconds duur) {
    // The cast drops the seconds, so 59 minutes and 59 seconds count as 59 minutes. Zero and
    // negative durations end up in the one-minute text, so the reader does not see "0 minutes".
    const int64_t m = std::chrono::duration_cast<std::chrono::minutes>(duur).count();
    if (m <= 1) return i18n::ZegIn(cat, taal, tekst::EenMinuut);
    if (m < 60) return i18n::ZegfIn(cat, taal, tekst::DMinuten, {m});
    // Days are tested before hours, or 1440 minutes would read as 24 hours. Division rounds down
    // and one unit is shown: 90 minutes is one hour, 1439 is 23 hours, 2879 is still one day and
    // 2880 is two days. A count of one takes its own text, since the others are plurals.
    if (m >= 1440) {
        if (m / 1440 == 1) return i18n::ZegIn(cat, taal, tekst::EenDag);
        return i18n::ZegfIn(cat, taal, tekst::DDagen, {m / 1440});
    }
    if (m / 60 == 1) return i18n::ZegIn(cat, taal, tekst::EenUur);
    return i18n::ZegfIn(cat, taal, tekst::DUur, {m / 60});
}

// An empty result means there is nothing to show: no time stored, a time that cannot be read, or a
// deadline 24 hours or more away. Where there is a text, it is red.
KortTekst restKort(const i18n::Catalogus& cat, std::string_view taal, std::string_view opgeslagen, store::Moment nu) {
    if (text::TrimUnicode(opgeslagen).empty()) return {};
    auto moment = store::parseTicketTijd(opgeslagen);
    if (!moment) return {};
    // A deadline equal to now is not yet late; it falls to the next test and reads as one minute
    // left. With 23 hours and 59 minutes to go the text says 23 hours, and at exactly 24 hours
    // there is none.
    if (*moment < nu) return {i18n::ZegfIn(cat, taal, tekst::STeLaat, {duurKort(cat, taal, nu - *moment)}), true};
    if (*moment - nu < std::chrono::hours(24))
        return {i18n::ZegfIn(cat, taal, tekst::OverS, {duurKort(cat, taal, *moment - nu)}), true};
    return {};
}

// An earlier time on the same day is not late, because lateness compares calendar dates in the
// given zone and not clock times. A blank or unreadable planned time gives an empty result, as in
// restKort.
KortTekst geplandKort(const i18n::Catalogus& cat, std::string_view taal, std::string_view gepland, store::Moment nu,
                      const sla::Zone& zone) {
    if (text::TrimUnicode(gepland).empty()) return {};
    auto moment = store::parseTicketTijd(gepland);
    if (!moment) return {};
    // The planned day against today, both on the desk's calendar.
    if (store::LokaleDatum(*moment, zone) < store::LokaleDatum(nu, zone))
        return {i18n::ZegIn(cat, taal, tekst::TeLaat), true};
    const auto dagen = std::chrono::duration_cast<std::chrono::hours>(*moment - nu).count() / 24;
    if (dagen == 0) return {i18n::ZegIn(cat, taal, tekst::Vandaag), true};
    if (dagen == 1) return {i18n::ZegIn(cat, taal, tekst::Morgen), false};
    return {};
}

// Mail shows the sender's address and ignores HerkomstNaam; the two Teams channels show that name
// when it is more than white space. A channel not named here, an empty one included, gets the
// portal text.
std::string herkomstLabel(const i18n::Catalogus& cat, std::string_view taal, const store::Ticket& t) {
    if (t.Kanaal == "mail") {
        if (t.MelderEmail.empty()) return i18n::ZegIn(cat, taal, tekst::Mail);
        return i18n::ZegfIn(cat, taal, tekst::MailVanS, {t.MelderEmail});
    }
    std::string naam(text::TrimUnicode(t.HerkomstNaam));
    if (t.Kanaal == "teams") {
        if (naam.empty()) return i18n::ZegIn(cat, taal, tekst::TeamsChat);
        return i18n::ZegfIn(cat, taal, tekst::TeamsChatMetS, {naam});
    }
    if (t.Kanaal == "teams-kanaal") {
        if (naam.empty()) return i18n::ZegIn(cat, taal, tekst::TeamsKanaal);
        return i18n::ZegfIn(cat, taal, tekst::TeamsKanaalS, {naam});
    }
    return i18n::ZegIn(cat, taal, tekst::Portaal);
}

// At most one half of the result is filled: the place a reply goes to, or the reason it cannot go
// there. Both are text keys that vulAntwoordEnRechten still has to translate. For other channels
// both stay empty, and the page then shows neither.
AntwoordDoel antwoordDoel(const store::Ticket& t, bool kanaalPosten) {
    if (t.Kanaal == "teams") {
        if (!t.BotConversationID.empty()) return {std::string(tekst::DezeTeamsChat), {}};
        return {{}, std::string(tekst::DitTicketHoortNietMeerBij)};
    }
    if (t.Kanaal == "teams-kanaal") {
        // The missing conversation is tested before the setting, so a ticket without one gets that
        // reason even when channel posting is off as well. A plain Teams chat does not depend on
        // the setting.
        if (t.BotConversationID.empty()) return {{}, std::string(tekst::DitTicketHoortNietBijEen)};
        if (kanaalPosten) return {std::string(tekst::HetTeamsKanaal), {}};
        return {{}, std::string(tekst::PostenInHetKanaalStaatUit)};
    }
    return {};
}

// "melder" is a valid choice for chat tickets only; left on another ticket it is read as "mail".
// Other stored values pass unchanged, including "chat", which vulAntwoordEnRechten replaces when
// chat is not possible.
std::string antwoordVoorkeur(const store::Ticket& t) {
    const bool chat = isChat(t.Kanaal);
    if (t.AntwoordVoorkeur.empty()) return chat ? "melder" : "mail";
    if (t.AntwoordVoorkeur == "melder" && !chat) return "mail";
    return t.AntwoordVoorkeur;
}

// The returned view points at string literals, so it stays valid after the call. These labels do
// not go through the text catalogue and are the same in each language. An unlisted or empty
// channel gives "Onbekend".
std::string_view kanaalLabel(std::string_view kanaal) {
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"api", "API"},         {"mail", "E-mail"},       {"teams", "Teams-chat"},    {"teams-kanaal", "Teams-kanaal"},
        {"portaal", "Portaal"}, {"import", "CSV-import"}, {"mondeling", "Mondeling"}, {"spiceworks", "Spiceworks"},
    };
    for (auto [k, label] : labels)
        if (k == kanaal) return label;
    return "Onbekend";
}

// The description, when shown, comes first and the comments follow in the order given; nothing is
// sorted here. vulGeschiedenis depends on that order, since it folds entries away from the front.
std::vector<GeschiedenisRegel> bouwGeschiedenis(const std::vector<store::Comment>& comments, const store::Ticket& t) {
    std::vector<GeschiedenisRegel> uit;
    uit.reserve(comments.size() + 1);
    std::string beschrijving(text::TrimUnicode(t.Beschrijving));
    // A description that merely repeats the subject, apart from case and outer white space, would
    // show the same words twice and is left out. The trimmed copy serves this test only; the entry
    // itself carries the description as stored.
    if (!beschrijving.empty() && text::ToLower(beschrijving) != text::ToLower(text::TrimUnicode(t.Onderwerp))) {
        uit.push_back({t.MelderID, t.MelderNaam.empty() ? t.MelderEmail : t.MelderNaam, t.Beschrijving, t.CreatedAt,
                       false, true});
    }
    const std::string melderNaam = text::ToLower(t.MelderNaam), melderEmail = text::ToLower(t.MelderEmail);
    for (const auto& c : comments) {
        GeschiedenisRegel g{c.UserID, c.Auteur, c.Tekst, c.CreatedAt, c.Intern, false};
        // Only public comments without a user are matched, and only when the ticket has a linked
        // caller to give them to. Internal notes keep user 0 even if the author's name happens to
        // match.
        if (g.UserID == 0 && !c.Intern && t.MelderID > 0) {
            // A mail reply carries no user: the caller's own name or address makes it theirs.
            std::string auteur = text::ToLower(text::TrimUnicode(c.Auteur));
            // The test for an empty author matters: without it a nameless comment would equal an
            // empty caller name and be credited to the caller.
            if (!auteur.empty() && (auteur == melderNaam || auteur == melderEmail)) g.UserID = t.MelderID;
        }
        uit.push_back(std::move(g));
    }
    return uit;
}

// ---- the page ---------------------------------------------------------------------------------

namespace {

// The history: the last entries shown, the older ones folded away.
void vulGeschiedenis(tmpl::Map& data, const std::vector<GeschiedenisRegel>& geschiedenis) {
    // knip is the number of entries at the front that are folded away. With 10 entries and a knip
    // of 3, indexes 0 to 2 go to Ouder and 3 to 9 to Toonbaar, and both lists keep their order.
    const size_t knip = weggevouwenRegels(geschiedenis.size());
    tmpl::List ouder, toonbaar;
    for (size_t i = 0; i < geschiedenis.size(); ++i)
        (i < knip ? ouder : toonbaar).emplace_back(regelWaarde(geschiedenis[i]));
    data["Toonbaar"] = std::move(toonbaar);
    data["Ouder"] = std::move(ouder);
}

// What the page reads from the store besides the ticket. A read that fails names
// what it was reading, so the page answers with that instead of an empty list.
struct TicketLijsten {
    std::vector<store::Comment> comments;
    std::vector<store::Event> events;
    std::vector<store::Gebruiker> agents;
    std::vector<store::Categorie> categorieen;
    std::vector<store::BijlageRij> bijlagen;
    // The first list belongs to the ticket, the second to its caller. The second stays empty when
    // the ticket has no linked user, because that read is then skipped.
    std::vector<store::Apparaat> assets, melderApparaten;
    // Whether an agent has replied yet; vulTermijnen needs it to decide if the first-response
    // deadline still runs.
    bool gereageerd = false;
    std::string voorstel;
    // The state of the ticket, not to be confused with magUit below, which is the user's right to
    // change it.
    bool meldingenUit = false;
    // Empty means the ticket belongs to no problem, which is not an error.
    std::optional<store::Probleem> probleem;
    std::vector<store::Treffer> kennisTips;
    std::vector<store::StandaardAntwoord> standaardAntwoorden;
    bool systeemadres = false;       // the caller's address belongs to a system account
    std::vector<store::Team> teams;  // those the user may pick
    bool magUit = false;             // magMeldingenUit
    bool magVerwijderen = false;
};
// wat describes the read in words and goes to storeFout together with the error.
struct LeesFout {
    Fout fout;
    std::string wat;
};

// Either all the reads succeed or none of the results are used: the first failure ends the
// function and the partly filled lists are dropped.
std::expected<TicketLijsten, LeesFout> leesLijsten(store::Store& db, const store::Ticket& t,
                                                   const store::Gebruiker& g) {
    TicketLijsten l;
    // Moves a good result into its field and returns nothing, or returns the error with its
    // description. An empty optional is false in a condition, which is how the chain below knows
    // to go on.
    auto lees = [](auto uitkomst, auto& doel, std::string wat) -> std::optional<LeesFout> {
        if (!uitkomst) return LeesFout{std::move(uitkomst.error()), std::move(wat)};
        doel = std::move(*uitkomst);
        return std::nullopt;
    };
    std::optional<LeesFout> fout;
    // Each read is an argument of lees, so it runs only when the chain reaches it; after a failure
    // the || stops and the remaining queries are not made. A new read belongs in this chain with
    // its own description. The caller's devices sit behind a test on MelderID, and a false there
    // simply continues with the next read.
    if ((fout = lees(store::Comments(db, t.ID), l.comments, "reacties van " + t.Nummer)) ||
        (fout = lees(store::Events(db, t.ID), l.events, "geschiedenis van " + t.Nummer)) ||
        (fout = lees(store::LijstAgents(db), l.agents, "agents")) ||
        (fout = lees(store::LijstCategorieen(db), l.categorieen, "categorieën")) ||
        (fout = lees(store::Bijlagen(db, t.ID), l.bijlagen, "bijlagen van " + t.Nummer)) ||
        (fout = lees(store::AssetsVanTicket(db, t.ID), l.assets, "apparaten van " + t.Nummer)) ||
        (t.MelderID > 0 &&
         (fout = lees(store::ApparatenVanGebruiker(db, t.MelderID), l.melderApparaten, "apparaten van de melder"))) ||
        (fout = lees(store::AgentHeeftGereageerd(db, t.ID), l.gereageerd, "reacties van " + t.Nummer)) ||
        (fout = lees(store::KlaargezetVoorstel(db, t.ID), l.voorstel, "voorstel van " + t.Nummer)) ||
        (fout = lees(store::MeldingenUit(db, t.ID), l.meldingenUit, "meldingen van " + t.Nummer)) ||
        (fout = lees(store::ProbleemVanTicket(db, t.ID), l.probleem, "probleem van " + t.Nummer)) ||
        (fout = lees(store::VergelijkbareKennis(db, t.Onderwerp + " " + t.Beschrijving, 3), l.kennisTips,
                     "kennis bij " + t.Nummer)) ||
        (fout = lees(store::StandaardAntwoorden(db), l.standaardAntwoorden, "standaardantwoorden")) ||
        (fout = lees(store::IsSysteemadres(db, t.MelderEmail), l.systeemadres, "systeemadres van " + t.Nummer)) ||
        (fout = lees(zichtbareTeams(db, g), l.teams, "teams")) ||
        (fout = lees(magMeldingenUit(db, g, t), l.magUit, "rechten")) ||
        (fout = lees(store::Mag(db, "ticket.verwijderen", g), l.magVerwijderen, "rechten")))
        return std::unexpected(std::move(*fout));
    return l;
}

// The lists the page's forms choose from, and the ticket's files, assets and suggestions.
void vulLijsten(const Server& s, tmpl::Map& data, const store::Ticket& t, const store::Gebruiker& g,
                const TicketLijsten& l, std::string_view taal) {
    store::Store& db = s.db();
    data["Events"] = lijstVan(l.events, [&](const store::Event& e) {
        return tmpl::Map{
            {"Soort", e.Soort}, {"Tekst", geschiedenisTekst(s.talen(), taal, e.Tekst)}, {"CreatedAt", e.CreatedAt}};
    });
    data["Agents"] = lijstVan(l.agents, persoonWaarde);
    data["Teams"] = lijstVan(l.teams, [](const store::Team& team) {
        return tmpl::Map{{"ID", team.ID}, {"Naam", team.Naam}};
    });
    data["Categorieen"] = lijstVan(l.categorieen, [](const store::Categorie& c) {
        return tmpl::Map{{"ID", c.ID}, {"Naam", c.Naam}, {"Soort", c.Soort}};
    });
    data["Prioriteiten"] = prioriteiten(db, s.talen(), taal);
    // These are fixed codes, unlike the priorities above, which are built from the store and the
    // language. The page gets them in this order.
    data["Statussen"] = tmpl::List{"nieuw", "in_behandeling", "wacht", "opgelost", "gesloten"};
    // The list is const and standaardVoor takes its argument by value, so the placeholders are
    // filled in a copy. This relies on vulMelderEmail having run, or the caller may come out
    // blank.
    data["StandaardAntwoorden"] =
        lijstVan(standaardVoor(db, t, g, l.standaardAntwoorden), [](const store::StandaardAntwoord& a) {
            return tmpl::Map{{"ID", a.ID}, {"Titel", a.Titel}, {"Tekst", a.Tekst}};
        });
    data["KennisTips"] = lijstVan(l.kennisTips, [](const store::Treffer& k) {
        return tmpl::Map{{"ID", k.ID}, {"Titel", k.Titel}, {"Fragment", kennisUittreksel(k.Fragment)}};
    });
    // The size goes along twice: as the raw number of bytes and as text, so 12800 also arrives as
    // "12.5 kB".
    data["Bijlagen"] = lijstVan(l.bijlagen, [](const store::BijlageRij& b) {
        return tmpl::Map{{"ID", b.ID},
                         {"Bestandsnaam", b.Bestandsnaam},
                         {"Grootte", b.Grootte},
                         {"GrootteTekst", grootteTekst(b.Grootte)},
                         {"CreatedAt", b.CreatedAt}};
    });
    data["Assets"] = lijstVan(l.assets, apparaatWaarde);
    data["MelderApparaten"] = lijstVan(l.melderApparaten, apparaatWaarde);
}

// The problem the ticket belongs to, when it has one.
void vulProbleem(tmpl::Map& data, const std::optional<store::Probleem>& probleem) {
    // This flag is set in both cases, while the two keys below exist only when there is a problem.
    // The template has to test the flag before it uses them.
    data["HeeftProbleem"] = probleem.has_value();
    if (!probleem) return;
    data["ProbleemTicket"] = tmpl::Map{{"ID", probleem->ID},
                                       {"Titel", probleem->Titel},
                                       {"Status", probleem->Status},
                                       {"Workaround", probleem->Workaround}};
    data["ProbleemStatus"] = std::string(store::ProbleemStatusTekst(probleem->Status));
}

// Where a reply goes, and what the signed-in user may do with the ticket.
void vulAntwoordEnRechten(const Server& s, tmpl::Map& data, const store::Ticket& t, std::string_view taal,
                          const TicketLijsten& l) {
    store::Store& db = s.db();
    const auto& cat = s.talen();
    const auto doel = antwoordDoel(t, db.Aan(store::inst::MsKanaalPosten));
    const bool magUit = l.magUit;
    const bool heeftAdres = !text::TrimUnicode(t.MelderEmail).empty();
    data["KanaalLabel"] = std::string(kanaalLabel(t.Kanaal));
    data["Herkomst"] = herkomstLabel(cat, taal, t);
    // An empty key means there is nothing to say, so it becomes an empty string without a lookup
    // in the catalogue. The same goes for the hint below.
    data["AntwoordNaar"] = doel.doel.empty() ? std::string() : i18n::ZegIn(cat, taal, doel.doel);
    data["AntwoordHint"] = doel.weigering.empty() ? std::string() : i18n::ZegIn(cat, taal, doel.weigering);
    data["ChatTicket"] = isChat(t.Kanaal);
    const bool chat = chatMogelijk(s, t);
    const std::string voorkeur = antwoordVoorkeur(t);
    data["ChatMogelijk"] = chat;
    // A preference for chat is kept on the ticket but shown as mail while chat is not possible, so
    // the form does not start on a choice that cannot be carried out.
    data["Voorkeur"] = voorkeur == "chat" && !chat ? std::string("mail") : voorkeur;
    data["MeldingenUit"] = l.meldingenUit;
    data["MagMeldingenUit"] = magUit;
    data["Systeemadres"] = heeftAdres && l.systeemadres;
    // Needs both an address to filter on and the right to switch notifications off; either one
    // missing hides the option.
    data["MailFilterMag"] = heeftAdres && magUit;
    data["MagVerwijderen"] = l.magVerwijderen;
}

// The short texts of the deadline, the first-response deadline and the planned date.
void vulTermijnen(const Server& s, tmpl::Map& data, const store::Ticket& t, std::string_view taal, bool gereageerd) {
    const auto& cat = s.talen();
    // The clock is read once, so the three texts are measured from the same moment and cannot
    // contradict each other.
    const auto nu = std::chrono::system_clock::now();
    const auto deadline = restKort(cat, taal, t.OplossingVervalt, nu);
    const bool reactieOpen = reactieTermijnLoopt(t, gereageerd);
    // Once the first-response deadline no longer runs, its text stays empty and not red, however
    // long ago the stored time passed.
    const auto reactie = reactieOpen ? restKort(cat, taal, t.ReactieVervalt, nu) : KortTekst{};
    const auto gepland = geplandKort(cat, taal, t.GeplandOp, nu, store::Tijdzone(s.db()));
    data["DeadlineKort"] = deadline.tekst;
    data["DeadlineRood"] = deadline.rood;
    data["ReactieOpen"] = reactieOpen;
    data["ReactieKort"] = reactie.tekst;
    data["ReactieRood"] = reactie.rood;
    data["GeplandKort"] = gepland.tekst;
    data["GeplandRood"] = gepland.rood;
}

// The AI part of the reply block: the ready draft, which AI buttons show, and why none does.
void vulAI(const Server& s, tmpl::Map& data, const store::Gebruiker& g, const std::string& voorstel) {
    store::Store& db = s.db();
    const store::AILokaal lokaal = ai::aiLokaalVoor(db, g);
    const int wacht = ai::Wachttijd(db.Getal(store::inst::AiTimeout));
    data["Voorstel"] = voorstel;
    // Needs a model name that is more than white space as well as permission for this user; with
    // no model set, the permission is not even asked.
    data["AIKlaar"] = !text::Trim(db.Instelling(store::inst::AiModel)).empty() && ai::magServerAI(db, g);
    data["AIExtern"] = ai::aiExtern(db);
    data["AILokaal"] = tmpl::Map{{"Aan", lokaal.Aan}, {"Adres", lokaal.Adres}, {"Model", lokaal.Model}};
    data["AIReden"] = std::string(ai::aiReden(db, g));
    data["AIWacht"] = static_cast<int64_t>(wacht);
    // The same wait times a thousand: 60 becomes 60000. The cast comes before the multiplication,
    // so the product is worked out in 64 bits.
    data["AIWachtMs"] = static_cast<int64_t>(wacht) * 1000;
    // Only the exact value "aan" switches this on; an empty or unknown setting reads as "uit".
    data["AIDenken"] = std::string(db.Instelling(store::inst::AiDenken) == "aan" ? "aan" : "uit");
}

// The links into areas that serve them only once those areas are part of the desk.
void vulRoutes(const Server& s, tmpl::Map& data) {
    // The patterns are written as method and path together, in the form used at registration. If a
    // route is renamed where it is registered, its pattern has to change here too, or the page may
    // treat that area as absent.
    data["Routes"] = tmpl::Map{
        {"Kennis", heeftRoute(s, "GET /kennis/{id}")},
        {"KennisTekst", heeftRoute(s, "GET /kennis/tekst/{id}")},
        {"Probleem", heeftRoute(s, "GET /problemen/{id}")},
        {"ProbleemKoppelen", heeftRoute(s, "POST /tickets/{nummer}/probleem")},
        {"Inventaris", heeftRoute(s, "POST /tickets/{nummer}/asset")},
    };
}

}  // namespace

// The order matters: the ticket is read first because the rest depends on it, and the view is
// logged and marked as seen before the lists are read. A failing list therefore ends in an error
// answer for a view that has already been recorded.
void ticketScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto gelezen = store::Haal(db, r.PathValue("nummer"));
    if (!gelezen) return storeFout(w, gelezen.error(), "ticket");
    store::Ticket t = std::move(*gelezen);
    store::Gebruiker g = s.gebruikerUit(r);

    // The lambda asks whether this user's view of this ticket was logged a short while ago, to
    // keep reloads from filling the audit log. It is passed as a function so that inzageLoggen can
    // weigh the two settings without the query having been made beforehand.
    if (inzageLoggen(db.Instelling(store::inst::AuditInzage), db.Instelling(store::inst::AuditAan), [&] {
            // When the check fails the view is logged once more rather than not at all.
            auto kort = store::AuditKort(db, "ticket.bekeken", g.ID, "ticket", t.ID);
            store::LogBijFout(kort, "auditlog van " + t.Nummer);
            return kort.value_or(false);
        }))
        s.audit(r, "ticket.bekeken", "ticket", t.ID, t.Nummer);
    store::ZetTicketGezien(db, g.ID, t.ID);

    auto lijsten = leesLijsten(db, t, g);
    if (!lijsten) return storeFout(w, lijsten.error().fout, lijsten.error().wat);
    const std::string taal = s.taalVan(r, g.ID);
    // Must come before the data is built: the ticket's values, the history, the standard answers
    // and the origin label all read the caller's name or address from t.
    vulMelderEmail(db, t);

    tmpl::Map data;
    data["Ticket"] = ticketWaarde(t);
    vulGeschiedenis(data, bouwGeschiedenis(lijsten->comments, t));
    vulLijsten(s, data, t, g, *lijsten, taal);
    vulProbleem(data, lijsten->probleem);
    vulAntwoordEnRechten(s, data, t, taal, *lijsten);
    vulTermijnen(s, data, t, taal, lijsten->gereageerd);
    vulAI(s, data, g, lijsten->voorstel);
    vulRoutes(s, data);
    // These two arrive in the query string, put there by redirects such as the one in
    // bijlageToevoegen, which sends fout=te_groot after an upload over the limit.
    data["Melding"] = std::string(r.query.Get("melding"));
    data["Fout"] = std::string(r.query.Get("fout"));
    data["VerzendFout"] = eenmaligNemen(s, r, "verzendfout");
    basis(s, w, r, "ticket", std::move(data));
}

void melderZoek(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The guard lets a missing ticket through for its handler to answer: a 404 as the page gives.
    if (const auto nummer = r.PathValue("nummer"); !nummer.empty()) {
        // The ticket is read just to see that it exists; the search itself is not narrowed by it.
        if (auto t = store::Haal(s.db(), nummer); !t) return storeFout(w, t.error(), "ticket");
    }
    auto treffers = store::ZoekMelders(s.db(), r.query.Get("q"));
    // A failed search is logged and then answered with an empty array, so the picker shows no
    // matches instead of breaking.
    store::LogBijFout(treffers, "melders zoeken");
    nlohmann::ordered_json lijst = nlohmann::ordered_json::array();
    // Each hit becomes an object with id, naam and email, and the ordered JSON type keeps the keys
    // in that order. The address comes from the hit's Extra field.
    for (const auto& t : treffers.value_or(std::vector<store::KiezerTreffer>{}))
        lijst.push_back({{"id", t.ID}, {"naam", t.Naam}, {"email", t.Extra}});
    w.Header().Set("Content-Type", "application/json");
    // The answer holds names and addresses of people, so browsers and proxies are told not to
    // store it.
    w.Header().Set("Cache-Control", "no-store");
    // The replace handler puts a substitute character where stored text is not valid UTF-8; the
    // default handler would throw and lose the whole answer over one bad name.
    w.Write(lijst.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// ---- standard answers ---------------------------------------------------------------------

void standaardAntwoordBeheer(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    store::Gebruiker g = s.gebruikerUit(r);
    // The right is checked before the form is parsed. magOfWeiger writes the refusal itself, so
    // all that is left here is to return.
    if (!magOfWeiger(w, store::Mag(db, "instellingen.beheren", g), foutmelding::Instellingen)) return;
    if (!r.ParseForm()) return http::Error(w, foutmelding::OngeldigFormulier, 400);
    // A missing or unreadable id becomes 0. Deleting then does nothing and still ends in the
    // normal redirect, while saving passes the 0 on to the store.
    const int64_t id = atoi(r.FormValue("id")).value_or(0);
    if (r.FormValue("actie") == "verwijder") {
        if (id > 0) {
            // A failed delete is reported and never audited as done.
            if (auto gewist = store::WisStandaardAntwoord(db, id); !gewist) {
                log::Line("standaardantwoord " + std::to_string(id) + " wissen: " + gewist.error().tekst());
                return http::Redirect(w, r, "/instellingen/berichten?fout=standaardantwoord#standaardantwoorden", 303);
            }
            s.audit(r, "standaardantwoord.verwijderd", "standaardantwoord", id, "");
        }
    } else {
        std::string titel = r.FormValue("titel");
        auto bewaard = store::BewaarStandaardAntwoord(db, id, titel, r.FormValue("tekst"));
        if (!bewaard)
            return http::Redirect(w, r, "/instellingen/berichten?fout=standaardantwoord#standaardantwoorden", 303);
        // The id logged is the one the store returned, not the one from the form, which may have
        // been 0.
        s.audit(r, "standaardantwoord.opgeslagen", "standaardantwoord", *bewaard, titel);
    }
    // Status 303 makes the browser fetch the page with GET, so a reload does not send the form
    // again.
    http::Redirect(w, r, "/instellingen/berichten?melding=opgeslagen#standaardantwoorden", 303);
}

// ---- attachments --------------------------------------------------------------------------

Uitkomst<BewaardeBijlage> bewaarBijlage(const Server& s, const http::FormFile& f, int64_t commentID,
                                        const store::Ticket& t) {
    // The file is written first and its row added second, so a row is not made for a file that
    // failed to save. PROBEER passes an error of either file step straight to the caller, before
    // the store has been changed.
    std::string naam = bijlageNaam(f.fileName);
    auto map = PROBEER(store::UploadMap(s.db(), t.Nummer));
    auto opgeslagen = PROBEER(bewaarUpload(f.Open(), map, naam, kBijlageCap));
    // Only the last part of the saved path is used, as the name on disk can differ from the name
    // the person chose. The row keeps both: naam for showing and downloading, and a path relative
    // to the data folder, which bijlage joins to that folder again.
    const std::string opslagNaam = std::filesystem::path(opgeslagen.pad).filename().string();
    auto rij = store::VoegBijlage(s.db(), t.ID, commentID, naam, "uploads/" + t.Nummer + "/" + opslagNaam,
                                  f.contentType, static_cast<int64_t>(opgeslagen.bytes));
    if (!rij) {
        // Without its row nothing would point to the file, so it is removed. The form of remove
        // that takes an error code does not throw, so a failed clean-up cannot hide the store
        // error that is returned.
        std::error_code ec;
        std::filesystem::remove(opgeslagen.pad, ec);
        return std::unexpected(std::move(rij).error());
    }
    // pad is the path as saved on disk, not the relative one stored in the row.
    return BewaardeBijlage{naam, f.contentType, opgeslagen.pad, opgeslagen.bytes};
}

void bijlageToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (!t) return http::NotFound(w);
    auto form = r.ParseForm(kBijlageCap);
    if (!form) return http::Error(w, foutmelding::Upload, 400);
    const std::string terug = ticketPad(t->Nummer);
    const http::FormFile* bestand = (*form)->File("bestand");
    // Sending the form without choosing a file is not treated as an error; the person just returns
    // to the ticket.
    if (!bestand) return http::Redirect(w, r, terug, 303);
    // The 0 stands for no comment: the file hangs on the ticket itself and not on a reply.
    auto b = bewaarBijlage(s, *bestand, 0, *t);
    if (!b) {
        // Only a file over the limit sends the person back with a message, as they can act on it.
        // Other failures are answered as internal errors.
        if (isTeGroot(b.error())) return http::Redirect(w, r, terug + "?fout=te_groot", 303);
        return interneFout(w, b.error(), "bijlage bij " + t->Nummer + " bewaren");
    }
    http::Redirect(w, r, terug, 303);
}

void bijlage(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // Every refusal is the same 404: a file of a ticket out of reach looks like no file at all.
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    auto rij = store::BijlageVan(s.db(), *id);
    if (!rij) return http::NotFound(w);
    auto t = store::HaalID(s.db(), rij->TicketID);
    if (!t) return http::NotFound(w);
    // Two different outcomes: the check itself can fail, which is reported as a store error, or it
    // can succeed and say no, which looks the same as a missing file.
    auto mag = s.magTicket(s.gebruikerUit(r), *t);
    if (!mag) return storeFout(w, mag.error(), "rechten");
    if (!*mag) return http::NotFound(w);
    // The stored path keeps "/" on every platform; the path type makes it native.
    const std::filesystem::path data(s.dataMap());
    const std::string pad = (data / std::filesystem::path(rij->Pad).make_preferred()).string();
    // Joining alone proves nothing about the place: an absolute stored path would replace the data
    // folder, and ".." could climb out of it. The test therefore looks at the joined path and
    // comes before both the audit entry and the serving.
    if (!binnenMap(pad, (data / "uploads").string())) return http::NotFound(w);
    // Logged under the ticket and not the attachment, with the file name in the text, and before
    // the file is sent; an interrupted download is therefore in the log too.
    s.audit(r, "bijlage.gedownload", "ticket", t->ID, t->Nummer + ": " + rij->Bestandsnaam);
    serveerBestand(w, r, pad, rij->Bestandsnaam, true);
}

// ---- routes -------------------------------------------------------------------------------

void routesTicket(Server& s) {
    moet(s.route("GET /tickets/{nummer}", Bewaking::ticket, Baan::verzoek, op(s, ticketScherm)));
    moet(s.route("GET /tickets/{nummer}/melders", Bewaking::ticket, Baan::verzoek, op(s, melderZoek)));
    moet(s.route("POST /tickets/{nummer}/bijlage", Bewaking::ticket, Baan::verzoek, op(s, bijlageToevoegen)));
    // This path holds an attachment id and no ticket number, so bijlage finds the ticket through
    // the row and checks access to it itself. Dropping that check would leave just the guard named
    // here.
    moet(s.route("GET /bijlagen/{id}", Bewaking::alsAgent, Baan::verzoek, op(s, bijlage)));
    // The guard is wider than the right needed: the handler itself still asks for
    // "instellingen.beheren" before it changes anything.
    moet(s.route("POST /instellingen/standaardantwoord", Bewaking::agent, Baan::verzoek,
                 op(s, standaardAntwoordBeheer)));
}

}  // namespace orvanta::web
