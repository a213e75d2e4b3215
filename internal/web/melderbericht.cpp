// Caller messages and the settings routes of the caller templates.
#include "web/melderbericht.h"

#include <memory>
#include <mutex>

#include "http/http.h"
#include "log/log.h"
#include "mail/adres.h"
#include "mail/route.h"
#include "mail/store_omgeving.h"
#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/teamsgesprek.h"
#include "store/teksten.h"
#include "store/toestand.h"
#include "teams/bot.h"
#include "teams/chat.h"
#include "teams/intake.h"
#include "template/template.h"
#include "text/text.h"
#include "web/functies.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// Both Teams channels count here, the one-to-one chat and the team channel; teamsBezorgen tells
// them apart when it delivers.
bool isTeamsTicket(const store::Ticket& t) {
    return t.Kanaal == "teams" || t.Kanaal == "teams-kanaal";
}

// The agents' ticket page of `nummer` on the desk's own address; empty without one.
std::string ticketLink(store::Store& db, std::string_view nummer) {
    const std::string eigen = store::EigenAdres(db);
    if (eigen.empty()) return {};
    // The number is escaped so that it stays one path segment whatever characters it holds.
    return eigen + "/tickets/" + http::PathEscape(nummer);
}

// The caller's account: by the ticket's caller id, else by its caller address; none when
// neither names one.
Uitkomst<std::optional<store::Gebruiker>> melderAccount(store::Store& db, const store::Ticket& t) {
    // An id whose account no longer exists falls through to the address. Any other error is
    // returned at once, so that a failed read is never taken for "this caller has no account".
    if (t.MelderID > 0) {
        auto g = store::HaalGebruiker(db, t.MelderID);
        if (g) return std::optional(std::move(*g));
        if (!g.error().is(FoutSoort::geenRijen)) return fout(g.error());
    }
    if (text::Trim(t.MelderEmail).empty()) return std::optional<store::Gebruiker>();
    auto g = store::GebruikerVoorEmail(db, t.MelderEmail);
    if (g) return std::optional(std::move(*g));
    if (!g.error().is(FoutSoort::geenRijen)) return fout(g.error());
    return std::optional<store::Gebruiker>();
}

// Guards the pointer only, not the delivery: bezorgInTeams copies it under the lock and
// ZetMelderTeams replaces it under the lock.
std::mutex teamsMu;
std::shared_ptr<const MelderTeamsBezorging> teamsBezorging;  // guarded by teamsMu; null: the default

Leeg bezorgInTeams(const Server& s, std::string_view tekst, const store::Ticket& t) {
    std::shared_ptr<const MelderTeamsBezorging> f;
    {
        // The lock ends with this block, before the delivery runs: a slow Teams call must not hold
        // up other threads. The copied pointer keeps the function alive even when ZetMelderTeams
        // replaces it meanwhile.
        std::lock_guard slot(teamsMu);
        f = teamsBezorging;
    }
    return f ? (*f)(s, tekst, t) : teamsBezorgen(s, tekst, t);
}

// The right of the caller-template routes; answers 403 itself when missing.
bool magBeheren(const Server& s, const http::Request& r, http::ResponseWriter& w) {
    return magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)),
                       "Alleen een beheerder kan dit.");
}

// The status 303 makes the browser fetch the page with GET, so a reload does not post the form
// again. The fragment has to come after the query, which is why callers pass only the query part.
void naarInstellingen(http::ResponseWriter& w, const http::Request& r, std::string_view vraag) {
    http::Redirect(w, r, "/instellingen?" + std::string(vraag) + "#berichten", 303);
}

}  // namespace

// The values for filling a caller text, with the status put into words in the language of caller
// messages. Real messages and the sample of voorbeeldWaarden both come through here, so a test
// mail shows the same wording.
store::Waarden melderWaarden(const Server& s, std::string_view tekst, const store::Ticket& t) {
    const std::string taal = store::MeldingTaal(s.db());
    store::Waarden w =
        store::BerichtWaarden(s.db(), tekst, t, statusInWoorden(s.talen(), taal, store::StatusTekst(t.Status)));
    // A ticket without a deadline (automatic deadlines are off by default) says so, rather
    // than leave "Deadline: ." in a text that names it.
    if (w["deadline"].empty()) w["deadline"] = s.talen().T(taal, "melder.geen_deadline");
    return w;
}

// ---- choosing the channel ------------------------------------------------------------------

bool magMelderMelden(store::Store& db, std::string_view gebeurtenis) {
    namespace inst = store::inst;
    const store::InstellingDef* schakelaar = gebeurtenis == "nieuw"      ? &inst::MelderNieuwAan
                                             : gebeurtenis == "gesloten" ? &inst::MelderGeslotenAan
                                             : gebeurtenis == "antwoord" ? &inst::MelderAntwoordAan
                                             : gebeurtenis == "opgelost" ? &inst::MelderOpgelostAan
                                                                         : nullptr;
    // An event without a switch of its own is allowed; only the four names above can be switched
    // off.
    if (!schakelaar) return true;
    // Only "1" switches on; an empty value reads as the switch's default.
    const std::string waarde = db.Instelling(*schakelaar);
    // With a default of "1", an empty value gives true and a stored "0" gives false. A stored
    // value other than "1", such as "ja", also counts as off.
    return (waarde.empty() ? schakelaar->standaard : std::string_view(waarde)) == "1";
}

// With "kies" the two switches decide for every ticket, whatever its channel, and both or neither
// may be on. Otherwise the ticket's own channel decides and exactly one way is chosen.
MelderWeg melderWeg(store::Store& db, const store::Ticket& t) {
    if (db.Instelling(store::inst::MelderVia) == "kies")
        return {.mail = db.Aan(store::inst::MelderViaMail), .teams = db.Aan(store::inst::MelderViaTeams)};
    const bool teams = isTeamsTicket(t);
    return {.mail = !teams, .teams = teams};
}

// ---- texts ---------------------------------------------------------------------------------

std::string volgRegel(const Server& s, std::string_view volglink) {
    return s.talen().T(store::MeldingTaal(s.db()), "volg.regel_in_mail", {{"link", volglink}});
}

// Adds the privacy text below the confirmation of a new ticket, and only there.
std::string metPrivacy(std::string_view gebeurtenis, std::string_view ruweTekst, std::string tekst,
                       std::string_view privacy) {
    if (gebeurtenis != "nieuw" || privacy.empty()) return tekst;
    // The unfilled template is searched, because in the filled text the placeholder is already
    // gone. A template that places the privacy text itself must not get it twice.
    if (ruweTekst.find("{{privacy}}") != std::string_view::npos) return tekst;
    return tekst + "\n\n" + std::string(privacy);
}

// Teams gets one short line with the ticket number for a new, solved or closed ticket; any other
// event, such as a reply, passes its text on whole.
std::string melderTeamsRegel(const Server& s, std::string_view gebeurtenis, std::string_view tekst,
                             const store::Ticket& t) {
    std::string_view sleutel;
    if (gebeurtenis == "nieuw")
        sleutel = "melder.teams_nieuw";
    else if (gebeurtenis == "opgelost")
        sleutel = "melder.teams_opgelost";
    else if (gebeurtenis == "gesloten")
        sleutel = "melder.teams_gesloten";
    else
        return std::string(tekst);
    return s.talen().T(store::MeldingTaal(s.db()), sleutel, {{"nummer", t.Nummer}});
}

// The templates to offer for a team. For team 3 the list keeps those of team 0, which belong to no
// single team, and of team 3, and drops those of team 5. With `alle`, or without a team, no team
// is filtered out.
Uitkomst<std::vector<store::MelderSjabloon>> berichtSjablonen(store::Store& db, int64_t team, bool alle) {
    std::vector<store::MelderSjabloon> lijst;
    auto alleSjablonen = PROBEER(store::LijstMelderSjablonen(db));
    for (auto& sj : alleSjablonen) {
        // Reply templates are dropped before the team is looked at, so `alle` does not bring them
        // back.
        if (sj.Gebeurtenis == "antwoord") continue;
        if (!alle && team > 0 && sj.TeamID != 0 && sj.TeamID != team) continue;
        lijst.push_back(std::move(sj));
    }
    return lijst;
}

// ---- sending -------------------------------------------------------------------------------

Leeg antwoordViaChat(const Server& s, std::string_view tekst, const store::Ticket& t) {
    store::Store& db = s.db();
    // There are three ways out. A ticket with a bot conversation and a service address is answered
    // by the bot there, one with a conversation but no address goes through StuurAntwoord, and one
    // without a conversation gets a chat with the caller's own account.
    if (!t.BotConversationID.empty()) {
        if (t.BotServiceURL.empty()) return teams::StuurAntwoord(db, tekst, t);
        const teams::Config bot = teams::UitInstellingen(db);
        if (!bot.Ingesteld()) return fout("de Teams-bot is nog niet ingesteld", FoutSoort::ongeldig);
        return bot.Stuur(t.BotServiceURL, t.BotConversationID, tekst);
    }
    auto melder = melderAccount(db, t);
    if (!melder) return fout(melder.error());
    // The outer check above was for a failed read; this one is for a read that went well and found
    // no account.
    if (!*melder) return fout("dit ticket heeft geen melder met een Microsoft 365-account", FoutSoort::ongeldig);
    const std::string chat = PROBEER(teams::ChatVoorGebruiker(db, **melder));
    // The chat is known to the caller's account either way; a failed write only costs later
    // replies the direct way.
    if (auto z = store::ZetTeamsGesprek(db, t.ID, chat); !z)
        log::Line("[melder] Teams-chat van " + t.Nummer + " bewaren: " + z.error().tekst());
    return teams::ChatUitInstellingen(db).Stuur(chat, tekst);
}

// A quick check on the ticket and the settings, without a call to Teams. It does not look up the
// caller's account, so antwoordViaChat can still fail after a true answer.
bool chatMogelijk(const Server& s, const store::Ticket& t) {
    if (!t.BotConversationID.empty()) return true;
    const teams::ChatConfig chat = teams::ChatUitInstellingen(s.db());
    return !chat.Tenant.empty() && !chat.Refresh.empty();
}

// The default delivery, used when ZetMelderTeams has set no other. A ticket from a team channel is
// answered in that channel, any other in a one-to-one chat.
Leeg teamsBezorgen(const Server& s, std::string_view tekst, const store::Ticket& t) {
    if (t.Kanaal == "teams-kanaal") return teams::StuurKanaalAntwoord(s.db(), tekst, t);
    return antwoordViaChat(s, tekst, t);
}

// An empty function is stored as null and not wrapped, since bezorgInTeams reads null as "use the
// default". Passing an empty one therefore restores teamsBezorgen.
void ZetMelderTeams(MelderTeamsBezorging bezorging) {
    std::lock_guard slot(teamsMu);
    teamsBezorging = bezorging ? std::make_shared<const MelderTeamsBezorging>(std::move(bezorging)) : nullptr;
}

// Sends a finished message to the caller: first the check on system addresses, then Teams, then
// mail. It returns nothing, because the work on the ticket must not depend on the message;
// failures end up in the log or in the recorded mail outcome.
void naarMelder(const Server& s, std::string_view gebeurtenis, std::string_view onderwerp, std::string_view tekst,
                const store::Ticket& t) {
    store::Store& db = s.db();
    // A caller without an address skips this check and can still be reached in Teams.
    if (!text::Trim(t.MelderEmail).empty()) {
        auto systeem = store::IsSysteemadres(db, t.MelderEmail);
        // When the check itself fails nothing is sent, not even in Teams: it is then unknown
        // whether the address is a system address, and those must get no message.
        if (!systeem) {
            log::Line("[melder] bericht " + std::string(gebeurtenis) + " voor " + t.Nummer +
                      " niet verstuurd: systeemadres lezen: " + systeem.error().tekst());
            return;
        }
        if (*systeem) return;
    }
    // A copy that can change: a failed Teams delivery switches mail on below.
    MelderWeg weg = melderWeg(db, t);
    // A reply on a Teams ticket went out in Teams with the reply itself.
    if (weg.teams && !(gebeurtenis == "antwoord" && isTeamsTicket(t))) {
        if (auto z = bezorgInTeams(s, melderTeamsRegel(s, gebeurtenis, tekst, t), t); !z) {
            log::Line("[melder] Teams-bericht " + std::string(gebeurtenis) + " voor " + t.Nummer +
                      " mislukt, verder per mail: " + z.error().tekst());
            // Mail becomes the fallback even where the settings chose Teams alone, so that the
            // caller still hears something.
            weg.mail = true;
        }
    }
    // A reply on a Teams ticket that follows its own channel ends here: Teams was skipped above
    // and mail was never chosen.
    if (!weg.mail || text::Trim(t.MelderEmail).empty()) return;
    const mail::StoreOmgeving omgeving(db);
    // The mail is sent while the arguments are worked out, and its result is recorded, whether it
    // went well or not.
    mail::LegVerzendingVast(db, mail::verzendsoort::Melder,
                            mail::StuurTekst(omgeving, mail::AdresVan(t), onderwerp, tekst, mail::CCAdressen(t.CC)));
}

// Builds the message for an event from the caller templates. No value means that nothing is to be
// sent: the event is switched off, no template fits, the text is blank, or the template could not
// be read, which is also logged.
std::optional<MelderBericht> melderBericht(const Server& s, std::string_view gebeurtenis, std::string_view tekst,
                                           const store::Ticket& t) {
    store::Store& db = s.db();
    if (!magMelderMelden(db, gebeurtenis)) return std::nullopt;
    const std::string doelgroep = store::IsInterneMelder(db, t.MelderEmail) ? "intern" : "extern";
    auto gekozen = store::SjabloonVoorMelderInTaal(db, gebeurtenis, doelgroep, t.TeamID, store::MeldingTaal(db));
    if (!gekozen) {
        log::Line("[melder] sjabloon " + std::string(gebeurtenis) + " voor " + t.Nummer +
                  " lezen: " + gekozen.error().tekst());
        return std::nullopt;
    }
    const auto& sjabloon = *gekozen;
    if (!sjabloon) return std::nullopt;
    store::Waarden waarden = melderWaarden(s, tekst, t);
    // Set after melderWaarden, so this is the value that "link" has in the template: the agents'
    // page, or empty when the desk's own address is unknown.
    waarden["link"] = ticketLink(db, t.Nummer);
    MelderBericht b{store::VulBericht(sjabloon->Onderwerp, waarden), store::VulBericht(sjabloon->Tekst, waarden)};
    // Judged after filling, so a template of nothing but an empty variable counts as blank. It has
    // to come before the follow line and privacy text are added, or those two alone would make a
    // message.
    if (text::Trim(b.tekst).empty()) return std::nullopt;
    if (gebeurtenis == "nieuw") {
        // The follow link is added only when there is one and the template does not place it
        // itself. As in metPrivacy, the unfilled text is searched.
        const std::string& volglink = waarden["volglink"];
        if (!volglink.empty() && sjabloon->Tekst.find("{{volglink}}") == std::string::npos)
            b.tekst += "\n\n" + volgRegel(s, volglink);
    }
    // Comes after the follow line, so that the privacy text closes the message.
    b.tekst = metPrivacy(gebeurtenis, sjabloon->Tekst, std::move(b.tekst), waarden["privacy"]);
    return b;
}

// The message for a solved ticket comes from the stored text "mail_opgelost" of the ticket's team
// and not from the caller templates. Like melderBericht it gives no value when there is nothing to
// send.
std::optional<MelderBericht> opgelostBericht(const Server& s, const store::Ticket& t) {
    store::Store& db = s.db();
    auto gelezen = store::Bericht(db, "mail_opgelost", t.TeamID);
    if (!gelezen) {
        log::Line("[melder] bericht mail_opgelost voor " + t.Nummer + " lezen: " + gelezen.error().tekst());
        return std::nullopt;
    }
    const auto& bericht = *gelezen;
    // A text that is missing and one that is switched off both mean no message, without a log
    // line, as neither is an error.
    if (!bericht || !bericht->Actief) return std::nullopt;
    store::Waarden waarden = melderWaarden(s, "", t);
    waarden["link"] = ticketLink(db, t.Nummer);
    // Copies, because the seeded text is swapped for its translation below while the stored record
    // stays as read.
    std::string onderwerp = bericht->Onderwerp, tekst = bericht->Tekst;
    // The text as the desk seeded it is read in the language of caller messages; one the
    // administrator wrote goes out as he wrote it.
    if (store::IsStandaardBericht(*bericht)) {
        const std::string taal = store::MeldingTaal(db);
        onderwerp = s.talen().T(taal, "bericht.mail_opgelost.onderwerp");
        tekst = s.talen().T(taal, "bericht.mail_opgelost.tekst");
    }
    MelderBericht b{store::VulBericht(onderwerp, waarden), store::VulBericht(tekst, waarden)};
    if (text::Trim(b.tekst).empty()) return std::nullopt;
    return b;
}

void melderMelding(const Server& s, std::string_view gebeurtenis, std::string_view tekst, const store::Ticket& t) {
    if (auto b = melderBericht(s, gebeurtenis, tekst, t)) naarMelder(s, gebeurtenis, b->onderwerp, b->tekst, t);
}

// The returned function holds a reference to the server, not a copy, so it must not be called
// after the server is gone. The ticket's description serves as the message text.
std::function<void(const store::Ticket&)> bevestigNieuwTicket(const Server& s) {
    return [&s](const store::Ticket& t) { melderMelding(s, "nieuw", t.Beschrijving, t); };
}

void melderOpgelost(const Server& s, const store::Ticket& t) {
    if (auto b = opgelostBericht(s, t)) naarMelder(s, "opgelost", b->onderwerp, b->tekst, t);
}

// ---- settings routes -----------------------------------------------------------------------

void melderSjabloonOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The right is checked before the form is read. magBeheren and leesFormulier have already
    // answered when they refuse, so the handler only returns.
    if (!magBeheren(s, r, w)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    store::Store& db = s.db();
    // A missing or unreadable number counts as 0.
    const int64_t id = atoi(v.Get("id")).value_or(0);
    int64_t team = atoi(v.Get("team_id")).value_or(0);
    // While all teams share their templates, which is also the default, a team sent by the form is
    // ignored and the template is saved for team 0.
    if (db.InstellingOf(store::inst::MelderZelfdeTeams, "1") == "1") team = 0;
    std::string_view gebeurtenis = v.Get("gebeurtenis");
    // An event name outside these three is saved as "nieuw". "opgelost" is not among them, since
    // opgelostBericht takes its text from elsewhere.
    if (gebeurtenis != "nieuw" && gebeurtenis != "antwoord" && gebeurtenis != "gesloten") gebeurtenis = "nieuw";
    std::string_view doelgroep = v.Get("doelgroep");
    if (doelgroep != "intern" && doelgroep != "extern") doelgroep = "extern";
    const std::string_view naam = v.Get("naam");
    if (text::Trim(naam).empty()) {
        naarInstellingen(w, r, "fout=sjabloon");
        return;
    }
    const std::string_view onderwerp = v.Get("onderwerp");
    const std::string_view tekst = v.Get("tekst");
    // A browser leaves an unticked checkbox out of the form, so a missing "actief" means off.
    if (auto z = store::ZetMelderSjabloon(db, id, gebeurtenis, doelgroep, team, naam, onderwerp, tekst,
                                          v.Get("actief") == "on");
        !z) {
        storeFout(w, z.error(), "melder-sjabloon opslaan");
        return;
    }
    // Reached only after a successful save, so the audit log does not name changes that failed.
    s.audit(r, "melder_sjabloon.opgeslagen", "melder_sjabloon", id, naam);
    // An unknown variable does not stop the save; the administrator gets the names as a warning
    // beside the success note.
    naarInstellingen(w, r, "melding=sjabloon" + waarschuwingVraag(s, r, onbekendeVariabelenTekst(onderwerp, tekst)));
}

void melderSjabloonVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magBeheren(s, r, w)) return;
    const int64_t id = atoi(r.FormValue("id")).value_or(0);
    // An id that is missing or no number has become 0 and deletes nothing; the request then ends
    // in the same redirect as a delete.
    if (id > 0) {
        // A template that is still there after a failed delete must not look removed.
        if (auto z = store::VerwijderMelderSjabloon(s.db(), id); !z) {
            log::Line("melder-sjabloon " + std::to_string(id) + " verwijderen: " + z.error().tekst());
            naarInstellingen(w, r, "fout=sjabloon");
            return;
        }
    }
    naarInstellingen(w, r, "melding=sjabloon");
}

// Sample values for a test mail, made from a ticket that exists only in memory and is never
// stored. The follow link keeps everything up to its last slash, so one ending in "/abc" ends in
// "/voorbeeld".
store::Waarden voorbeeldWaarden(const Server& s, std::string_view naar) {
    const std::string taal = store::MeldingTaal(s.db());
    store::Ticket voorbeeld;
    voorbeeld.Nummer = "2026-000123";
    voorbeeld.Onderwerp = s.talen().T(taal, "instellingen.voorbeeld_onderwerp");
    voorbeeld.MelderNaam = "Sanne de Vries";
    voorbeeld.MelderEmail = std::string(naar);
    voorbeeld.Team = "ICT Servicedesk";
    voorbeeld.Status = store::TicketStatus::in_behandeling;
    store::Waarden waarden = melderWaarden(s, s.talen().T(taal, "instellingen.voorbeeld_tekst"), voorbeeld);
    // The sample number may well be a real ticket, and the typed address anyone's: the
    // link keeps the look of a follow link, with a key that no ticket ever has.
    if (std::string& link = waarden["volglink"]; !link.empty())
        link = link.substr(0, link.rfind('/') + 1) + "voorbeeld";
    return waarden;
}

// Sends one saved template, filled with sample values, to an address the administrator types. The
// mail goes out within the request and not through the queue, so the page can say whether it
// worked.
void melderSjabloonTest(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magBeheren(s, r, w)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    store::Store& db = s.db();
    auto sjabloon = store::MelderSjabloonVan(db, atoi(form->values.Get("id")).value_or(0));
    // A template that no longer exists is an ordinary mistake and gets the redirect below; only a
    // real read error is answered as a store failure.
    if (!sjabloon && !sjabloon.error().is(FoutSoort::geenRijen)) return storeFout(w, sjabloon.error(), "sjabloon");
    const std::string naar(text::Trim(form->values.Get("naar")));
    if (!sjabloon || naar.empty()) {
        naarInstellingen(w, r, "fout=sjabloon");
        return;
    }
    const store::Waarden waarden = voorbeeldWaarden(s, naar);
    // The mark goes on the subject only. The body is the filled template alone, without the follow
    // line and privacy text that melderBericht may add to a real message.
    const std::string onderwerp = "[TEST] " + store::VulBericht(sjabloon->Onderwerp, waarden);
    const Leeg z = mail::StuurTekstAdres(db, naar, onderwerp, store::VulBericht(sjabloon->Tekst, waarden));
    // Recorded before the result is looked at, so a failed test counts in the mail outcome just as
    // a failed message to a caller does.
    mail::LegVerzendingVast(db, mail::verzendsoort::Melder, z);
    if (!z) {
        naarInstellingen(w, r, "fout=testmail");
        return;
    }
    naarInstellingen(w, r, "melding=testmail");
}

// Names the variables in the subject and text that the store does not know, as one line with
// commas; empty when all are known.
std::string onbekendeVariabelenTekst(std::string_view onderwerp, std::string_view tekst) {
    // The space keeps the two parts apart: a subject ending in "{" and a text starting with
    // "{naam}}" would otherwise join into a variable that neither contains.
    std::string samen = std::string(onderwerp) + " " + std::string(tekst);
    std::string uit;
    for (const std::string& naam : store::OnbekendeVariabelen(samen)) {
        if (!uit.empty()) uit += ", ";
        uit += naam;
    }
    return uit;
}

// The names go to eenmaligBewaren and the address carries only what that returns. Without names
// nothing is added and the redirect stays "melding=sjabloon".
std::string waarschuwingVraag(const Server& s, const http::Request& r, std::string namen) {
    if (namen.empty()) return {};
    return "&waarschuwing=" + eenmaligBewaren(s, r, std::move(namen));
}

}  // namespace orvanta::web
