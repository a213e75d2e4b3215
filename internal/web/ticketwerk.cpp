// Replies, ticket changes and fields, the trash and the notifications page.
#include "web/ticketwerk.h"

#include <time.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "i18n/servertekst.h"
#include "log/log.h"
#include "mail/adres.h"
#include "mail/store_omgeving.h"
#include "store/tijd.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/web.h"

#include "store/adressen.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/meldingen.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "web/melderbericht.h"
#include "web/storefout.h"
#include "web/ticketscherm.h"

namespace orvanta::web {

namespace {

// Files travel inside the reply mail only while together at most this large.
constexpr uint64_t kMailBijlagenMax = 3u << 20;
// Counted after duplicates are dropped. The refusal text in parseCC spells the number out as a
// word, so the two have to change together.
constexpr size_t kMaxCC = 10;

// A fixed ASCII set instead of std::isspace, which depends on the locale and is undefined for a
// negative char such as a UTF-8 byte.
bool isWit(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Narrows the view from both ends and copies at the end, so the result stays valid after the text
// behind the view is gone. Text of white space alone gives an empty string.
std::string trim(std::string_view s) {
    while (!s.empty() && isWit(s.front())) s.remove_prefix(1);
    while (!s.empty() && isWit(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// A form number: decimal, an optional minus; anything else counts as 0.
int64_t getal(std::string_view s) {
    int64_t n = 0;
    auto [eind, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text has to be consumed: "12" gives 12 and "-3" gives -3, while "12a", "+5", an
    // empty text and a number too large for 64 bits give 0. Callers therefore cannot tell a typed
    // 0 from nonsense; getalOfNiets is for that.
    if (ec != std::errc() || eind != s.data() + s.size()) return 0;
    return n;
}
// The same reading as getal, but nonsense comes back as nullopt, so that a real 0 stays a value of
// its own. wijzig needs this for the priority.
std::optional<int64_t> getalOfNiets(std::string_view s) {
    int64_t n = 0;
    auto [eind, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || eind != s.data() + s.size()) return std::nullopt;
    return n;
}

// The number is escaped so that a slash or question mark in it cannot change the path. Callers
// append their own query string to the result.
std::string ticketPad(std::string_view nummer) {
    return "/tickets/" + http::PathEscape(nummer);
}

// The ticket of the path. Answers 404 (missing) or 500 itself and gives nothing then.
std::optional<store::Ticket> haalTicket(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The name has to match the {nummer} part of the route patterns in routesTicketWerk. On
    // nullopt the response has been handled already, so a caller just returns.
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (t) return std::move(*t);
    storeFout(w, t.error(), "ticket", "ticket niet gevonden");
    return std::nullopt;
}

// The language for texts that go out to the reporter, with English when the setting is empty or
// blank. Texts shown to the agent use taalVan instead.
std::string meldingTaal(const Server& s) {
    std::string taal = trim(s.db().Instelling("melding_taal"));
    return taal.empty() ? "en" : taal;
}

// ---- the reply ------------------------------------------------------------------------------

// The base name of an uploaded file, as the outcome text names it.
std::string grondNaam(std::string_view naam) {
    // Both separators count, since a browser may send a Windows path: "C:\map\foto.png" becomes
    // "foto.png". A name without a separator stays whole.
    if (auto slash = naam.find_last_of("/\\"); slash != std::string_view::npos) naam.remove_prefix(slash + 1);
    return std::string(naam);
}

// Teams replies leave this desk only through a Teams connection, which this build does not
// have: every path that would post into Teams reports that instead of pretending it went.
constexpr std::string_view kGeenTeamsVerbinding = "Teams niet bereikbaar: deze installatie heeft geen Teams-verbinding";

// Each path ends in an error; the order of the checks decides which one the agent sees. An
// existing conversation comes first, then the question whether there is a reporter account to
// write to at all.
Leeg antwoordViaChat(const Server& s, std::string_view /*tekst*/, const store::Ticket& t) {
    if (!t.BotConversationID.empty()) {
        if (!t.BotServiceURL.empty()) {
            // Missing bot settings are reported ahead of the missing connection, and just for a
            // ticket that has both a conversation and a service URL.
            if (trim(s.db().Instelling("bot_app_id")).empty() || s.db().Geheim("bot_geheim").empty())
                return fout("de Teams-bot is nog niet ingesteld", FoutSoort::extern_);
        }
        return fout(std::string(kGeenTeamsVerbinding), FoutSoort::extern_);
    }
    // The linked account goes first and the mail address is the fallback, also when a linked ID
    // can no longer be looked up. Without either there is nobody to chat with, which is reported
    // as invalid input and not as an external failure.
    std::optional<store::Gebruiker> melder;
    if (t.MelderID > 0) {
        if (auto g = store::HaalGebruiker(s.db(), t.MelderID)) melder = *g;
    }
    if (!melder && !t.MelderEmail.empty()) {
        if (auto g = store::GebruikerVoorEmail(s.db(), t.MelderEmail)) melder = *g;
    }
    if (!melder) return fout("dit ticket heeft geen melder met een Microsoft 365-account", FoutSoort::ongeldig);
    return fout(std::string(kGeenTeamsVerbinding), FoutSoort::extern_);
}

// Delivers a public reply by the ticket's channel or the chosen destination.
Leeg bezorg(const Server& s, std::string_view bestemming, const store::Ticket& t, const std::string& mailTekst,
            const std::string& teamsTekst, const std::vector<std::string>& cc,
            const std::vector<mail::Bijlage>& bijlagen) {
    // The explicit choice goes before the channel: "chat" always takes the chat path, and "mail"
    // skips the Teams block even for a Teams ticket. Any other destination follows t.Kanaal, so
    // "melder" on a "teams" ticket ends in the block below and on a ticket from another channel
    // goes out by mail.
    if (bestemming == "chat") return antwoordViaChat(s, teamsTekst, t);
    if (bestemming != "mail" && (t.Kanaal == "teams" || t.Kanaal == "teams-kanaal")) {
        // Without a conversation nobody would receive the reply: say so rather than report it sent.
        if (t.BotConversationID.empty()) return fout("dit ticket hoort niet meer bij een chat", FoutSoort::ongeldig);
        if (t.Kanaal == "teams") {
            if (!t.BotServiceURL.empty() &&
                (trim(s.db().Instelling("bot_app_id")).empty() || s.db().Geheim("bot_geheim").empty()))
                return fout("de Teams-bot is nog niet ingesteld", FoutSoort::ongeldig);
            return fout(std::string(kGeenTeamsVerbinding), FoutSoort::extern_);
        }
        // From here on the channel is "teams-kanaal", as "teams" has returned above. Posting has
        // to be switched on with exactly "1"; an unset value counts as off.
        if (s.db().Instelling("ms_kanaal_posten") != "1")
            return fout("posten in het kanaal staat uit", FoutSoort::ongeldig);
        if (t.BotServiceURL.empty()) return fout("dit ticket hoort niet bij een Teams-kanaal", FoutSoort::ongeldig);
        return fout(std::string(kGeenTeamsVerbinding), FoutSoort::extern_);
    }
    // Reached for the destination "mail" and for tickets outside the two Teams channels. The CC
    // list and attachments are used on this path alone.
    return mail::stuurTicketMail(s.db(), "mail_antwoord", mailTekst, cc, t, bijlagen);
}

// Ends a request with a message for the agent: the text is kept in the settings and also travels
// in the redirect, so the ticket page can show it. A failure to keep it is logged and does not
// stop the redirect.
void foutUitkomst(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view nummer,
                  std::string_view tekst) {
    if (auto z = s.db().ZetInstelling("laatste_verzend_fout", tekst); !z)
        log::Line("laatste_verzend_fout bewaren: " + z.error().tekst());
    naar(w, r, ticketPad(nummer) + "?verzendfout=" + http::QueryEscape(tekst));
}

std::string leesBestand(const std::string& pad, bool& gelukt) {
    // Binary mode keeps the bytes as they are; text mode would translate line ends on Windows and
    // damage an attachment.
    std::ifstream in(pad, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that would not open leaves failbit set, so neither test holds and the caller leaves
    // that attachment out. An empty file that did open counts as read.
    gelukt = in.good() || in.eof();
    return data;
}

// ---- ticket fields ------------------------------------------------------------------------

// Reads a time of the fields form or of the store the same way: the browser's local form,
// else the store's ticket-time reader.
std::optional<store::Moment> leesMoment(std::string_view tekst, const sla::Zone& zone) {
    // The form reader gets the first try because its text has to be read in the desk's zone. Text
    // it does not accept goes to the store's reader, which takes no zone.
    if (auto m = store::LeesInvoerTijd(tekst, zone)) return m;
    return store::parseTicketTijd(tekst);
}

// The details go to the log and the browser gets a general 500. It writes the whole answer, so the
// caller must return straight after it.
void weigerOpslag(http::ResponseWriter& w, std::string_view wat, const Fout& f) {
    log::Line(std::string(wat) + ": " + f.tekst());
    http::Error(w, "opslaan mislukt", 500);
}

// Guard for restoring and wiping: a filled Verwijderd means the ticket lies in the trash. On false
// the 409 has been written and the caller must return without writing more.
bool inPrullenbak(http::ResponseWriter& w, const store::Ticket& t) {
    if (!t.Verwijderd.empty()) return true;
    http::Error(w, "dit ticket ligt niet in de prullenbak", 409);
    return false;
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

std::pair<std::vector<std::string>, std::string> parseCC(std::string_view tekst) {
    // The result is either a list with an empty error text, or an empty list with the error text.
    // The first invalid field ends the reading, so no partial list comes out.
    std::vector<std::string> lijst;
    std::vector<std::string> gezien;
    size_t i = 0;
    while (i < tekst.size()) {
        // A carriage return is not a separator. At the edge of a field trim removes it, and inside
        // a field the control byte check below refuses the address.
        auto scheiding = [](char c) { return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n'; };
        while (i < tekst.size() && scheiding(tekst[i])) ++i;
        size_t begin = i;
        while (i < tekst.size() && !scheiding(tekst[i])) ++i;
        std::string veld = trim(tekst.substr(begin, i - begin));
        // Empty fields are normal: trailing separators leave one, and so does a comma followed by
        // a Windows line end, where the lone "\r" forms a field that trims to nothing.
        if (veld.empty()) continue;
        // A carriage return or other control byte inside a field would reach a mail header.
        bool stuurteken = false;
        // Read as unsigned char, since on platforms where char is signed a byte from 0x80 up would
        // be negative, fall below 0x20 and be taken for a control byte.
        for (unsigned char c : veld) stuurteken |= c < 0x20 || c == 0x7f;
        if (veld.find('@') == std::string::npos || veld.find("..") != std::string::npos || stuurteken ||
            !mail::GeldigAdres(veld))
            return {{}, "Dit is geen geldig CC-adres: " + veld};
        // Duplicates are compared in lower case, while the list keeps the spelling of the first
        // one typed. Order of entry is kept as well.
        std::string klein = text::ToLower(veld);
        if (std::find(gezien.begin(), gezien.end(), klein) != gezien.end()) continue;
        gezien.push_back(std::move(klein));
        lijst.push_back(std::move(veld));
    }
    // Tested after the loop, so repeats do not count: twelve entries of which three are repeats
    // leave nine and pass. An invalid address is reported ahead of a list that is too long.
    if (lijst.size() > kMaxCC) return {{}, "Maximaal tien CC-adressen."};
    return {std::move(lijst), ""};
}

// An empty result means no sender line. The setting "uit" asks for that, "voornaam" prefers the
// short name and falls back on the full name when there is none, and any other value, unset
// included, gives the full name.
std::string afzenderVoorTeams(const Server& s, const store::Gebruiker& g) {
    std::string wijze = s.db().Instelling("teams_agent_naam");
    if (wijze == "uit") return {};
    std::string naam = store::VolledigeNaam(s.db(), g);
    if (wijze == "voornaam") {
        std::string roep = store::Roepnaam(s.db(), g);
        if (!roep.empty()) naam = roep;
    }
    if (naam.empty()) return {};
    return s.talen().T(meldingTaal(s), "teams.afzender", {{"naam", naam}});
}

std::string geplandVoorOpslag(std::string_view tekst, const sla::Zone& zone) {
    // A planned date typed on the page is a local time of the desk: stored as the moment it names.
    if (auto m = store::LeesInvoerTijd(tekst, zone)) return store::TijdTekst(*m);
    // Text that the form reader does not accept goes on unchanged, so a caller gets either a
    // normalised time or exactly what it passed in.
    return std::string(tekst);
}

bool zelfdeMoment(std::string_view formTekst, std::string_view opgeslagen, const sla::Zone& zone) {
    std::string form = trim(formTekst);
    // An empty field equals only an empty stored value. Clearing a date therefore counts as a
    // change, and leaving an empty one empty does not.
    if (form.empty()) return opgeslagen.empty();
    // Both sides are read alike: the form's local time in the desk's zone, a stored time
    // as stored, so the same time sent again compares equal.
    auto a = leesMoment(form, zone);
    auto b = leesMoment(trim(opgeslagen), zone);
    // Moments are compared and not their spelling: 10:00 typed in a zone one hour ahead of UTC
    // equals a stored time that names 09:00 UTC. The text comparison below is the fallback when
    // either side cannot be read.
    if (a && b) return *a == *b;
    return form == opgeslagen;
}

// ---- handlers -------------------------------------------------------------------------------

void reactie(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The CC list, the empty answer and the mail address are checked before the preference, CC and
    // reporter are saved, so a refused form leaves those three alone. After that come the comment,
    // its files, delivery, the status and finally the redirect.
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    auto gehaald = haalTicket(s, r, w);
    if (!gehaald) return;
    store::Ticket t = std::move(*gehaald);
    // Has to come before the system address check and the comparison with the typed mail address,
    // which both read t.MelderEmail.
    vulMelderEmail(db, t);
    const std::string taal = s.taalVan(r, g.ID);

    const std::string tekst = trim(r.FormValue("tekst"));
    const std::string bestemming = r.FormValue("bestemming");
    bool intern = r.FormValue("intern") == "on" || bestemming == "intern";
    // For a reporter with a system address the reply turns internal whatever the form says:
    // nothing is delivered, the status stays and no preference is saved.
    if (!t.MelderEmail.empty() && store::IsSysteemadres(db, t.MelderEmail)) intern = true;

    auto [cc, ccFout] = parseCC(r.FormValue("cc"));
    if (!ccFout.empty()) {
        // The error of parseCC is a fixed Dutch text, translated here into the agent's own
        // language before it is shown.
        foutUitkomst(s, r, w, t.Nummer, i18n::ZegIn(s.talen(), taal, ccFout));
        return;
    }
    // An empty answer would still move the status on and send the caller an empty message.
    if (!intern && tekst.empty()) {
        http::Error(w, "een antwoord zonder tekst wordt niet verstuurd", 400);
        return;
    }
    // Stays empty for each destination other than "mail". An empty field with "mail" is allowed
    // too and means that the address already on the ticket is used.
    std::string mailNaar;
    if (bestemming == "mail") {
        mailNaar = trim(r.FormValue("mail_naar"));
        if (!mailNaar.empty() && !mail::GeldigAdres(mailNaar)) {
            // Not a text of the screen-text table, so it is shown as it stands.
            foutUitkomst(s, r, w, t.Nummer, "Dit is geen geldig e-mailadres: " + mailNaar);
            return;
        }
    }

    // Just these three destinations are remembered as the preference for the ticket. A failed
    // write is logged and the reply goes on, since the preference matters less than the answer.
    if (!intern && (bestemming == "melder" || bestemming == "chat" || bestemming == "mail") &&
        bestemming != t.AntwoordVoorkeur)
        store::LogBijFout(store::ZetAntwoordVoorkeur(db, t.ID, bestemming), "antwoordvoorkeur van " + t.Nummer);
    // Joined with a bare comma and no space, because the result is compared with the stored t.CC
    // as text. Another separator would make an unchanged list look changed on each reply.
    std::string ccTekst;
    for (const auto& a : cc) ccTekst += (ccTekst.empty() ? "" : ",") + a;
    // The CC of the form replaces that of the ticket, so an emptied field clears it. This also
    // happens for an internal note.
    if (ccTekst != t.CC) store::LogBijFout(store::ZetCC(db, t.ID, ccTekst), "CC van " + t.Nummer);

    if (bestemming == "mail") {
        // An address that differs from the ticket's becomes the reporter's address. An account is
        // looked up or made only when the ticket has none linked; an existing link stays as it is.
        if (!mailNaar.empty() && mailNaar != t.MelderEmail) {
            store::LogBijFout(store::ZetMelderEmail(db, t.ID, mailNaar), "melderadres van " + t.Nummer);
            if (t.MelderID <= 0) {
                auto id = store::ZoekOfMaakMelder(db, t.MelderNaam, mailNaar);
                if (id && *id > 0) store::LogBijFout(store::ZetMelderID(db, t.ID, *id), "melder van " + t.Nummer);
            }
        }
        // Delivery below reads the address from t, so the ticket is fetched again after the
        // changes. If that fails, the copy already held is used.
        if (auto vers = store::Haal(db, t.Nummer)) t = std::move(*vers);
    }

    // Holds one message for the agent. A later problem replaces an earlier one, so a failed
    // delivery is shown in preference to an attachment that was too large.
    std::string uitkomst;
    // Only an internal note can get here without text, as an empty public answer was refused
    // above. It adds no comment, and files sent with it are not stored.
    if (!tekst.empty()) {
        // Stored ahead of the files, which need the comment's ID, and ahead of delivery, so a
        // reply that cannot be sent is still kept on the ticket.
        auto commentID = store::VoegComment(db, t.ID, g.ID, g.Naam, tekst, intern);
        if (!commentID) {
            weigerOpslag(w, "reactie op " + t.Nummer, commentID.error());
            return;
        }
        // Files in posting order; one over the cap is named in the outcome.
        std::vector<BewaardeBijlage> bewaard;
        for (const http::FormFile* f : gekozenBestanden(*form, "bijlage")) {
            auto b = bewaarBijlage(s, *f, *commentID, t);
            if (b) {
                bewaard.push_back(std::move(*b));
            } else if (isTeGroot(b.error())) {
                uitkomst = s.talen().T(taal, "ticket.bijlage_te_groot", {{"naam", grondNaam(f->fileName)}});
            }
        }
        // A separate copy, because the notice about files is for the mail alone; the stored
        // comment and the Teams text keep what the agent typed.
        std::string mailTekst = tekst;
        std::vector<mail::Bijlage> bijlagen;
        if (!intern && !bewaard.empty()) {
            uint64_t totaal = 0;
            // The cap is on the sum, and the files go together or not at all. The cap is 3,145,728
            // bytes: two files of 1,572,864 each still travel along, and one byte more sends only
            // names and, if there is one, a link.
            for (const auto& b : bewaard) totaal += b.Grootte;
            if (totaal <= kMailBijlagenMax) {
                for (const auto& b : bewaard) {
                    bool gelukt = false;
                    std::string data = leesBestand(b.Pad, gelukt);
                    if (gelukt) bijlagen.push_back({b.Naam, b.Mime, std::move(data)});
                }
            } else {
                std::string namen;
                for (const auto& b : bewaard) namen += (namen.empty() ? "" : ", ") + b.Naam;
                std::string link = store::VolgLink(db, t.Nummer);
                // The mail is read by the reporter, so its notice uses the notification language
                // and not taal, which is the agent's.
                std::string mt = meldingTaal(s);
                mailTekst +=
                    "\n\n" + (link.empty()
                                  ? s.talen().T(mt, "ticket.bijlagen_te_groot_voor_mail", {{"namen", namen}})
                                  : s.talen().T(mt, "ticket.bijlagen_via_link", {{"namen", namen}, {"link", link}}));
            }
        }
        // Whoever answers an unassigned ticket takes it on, also with an internal note, provided
        // that the user is an agent. t is updated only when the store reports that the takeover
        // happened, so the delivery and notification below see the right owner.
        if (t.ToegewezenID <= 0 && g.IsAgent()) {
            auto over = store::NeemOnbeheerdOver(db, t.ID, g.ID);
            if (over && *over) t.ToegewezenID = g.ID;
        }
        store::LogBijFout(store::WisAIConcepten(db, t.ID), "AI-concepten van " + t.Nummer + " wissen");
        std::string teamsTekst = tekst;
        // The sender goes in bold on a line of its own above the text. With an empty sender line
        // the plain text is used, without stray asterisks.
        if (std::string regel = trim(afzenderVoorTeams(s, g)); !regel.empty())
            teamsTekst = "**" + regel + "**\n" + tekst;
        if (!intern) {
            // A delivery error does not end the request: the comment stays, the status step below
            // still runs and the text reaches the agent through foutUitkomst.
            if (auto b = bezorg(s, bestemming, t, mailTekst, teamsTekst, cc, bijlagen); !b)
                uitkomst = b.error().tekst();
        }
    }

    if (!intern) {
        const std::string na = r.FormValue("na");
        // "oplossen" resolves unless the ticket is already resolved or closed, and "houden" keeps
        // the status. Any other value, a missing one included, sets "wacht", but only from "nieuw"
        // or "in_behandeling": a reply on an "opgelost" ticket leaves it resolved.
        store::Wijziging wz;
        if (na == "oplossen") {
            if (t.Status != "opgelost" && t.Status != "gesloten") wz.Status = "opgelost";
        } else if (na != "houden") {
            if (t.Status == "nieuw" || t.Status == "in_behandeling") wz.Status = "wacht";
        }
        if (!wz.Status.empty()) {
            if (auto z = store::Wijzig(db, t.ID, g.ID, wz); !z)
                log::Line("status na antwoord op " + t.Nummer + ": " + z.error().tekst());
        }
        // t is not fetched again after the status change, so it still carries the old status here.
        melderMelding(s, "antwoord", tekst, t);
    }
    // Sent for internal notes and failed deliveries as well, since the ticket may have changed in
    // those cases too.
    s.hub().stuur(t.TeamID);

    if (!uitkomst.empty()) {
        foutUitkomst(s, r, w, t.Nummer, uitkomst);
        return;
    }
    // A reply that ends without a problem clears the error kept by foutUitkomst, so an old failure
    // does not linger in the settings.
    store::LogBijFout(db.ZetInstelling("laatste_verzend_fout", ""), "verzendfout wissen");
    naar(w, r, ticketPad(t.Nummer) + "?verzonden=1");
}

// Makes one change per request, chosen by "actie", and hands it to store::Wijzig. The ticket as it
// was before stays in voor, so that the step afterwards can see which status was newly reached.
void wijzig(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!leesFormulier(r, w)) return;
    auto voor = haalTicket(s, r, w);
    if (!voor) return;

    const std::string actie = r.FormValue("actie");
    store::Wijziging wz;
    // Set for each action, so a reason typed with any of them goes along to the store.
    wz.Reden = trim(r.FormValue("reden"));
    if (actie == "status") {
        wz.Status = r.FormValue("status");
    } else if (actie == "wacht") {
        wz.Status = "wacht";
    } else if (actie == "hervat" || actie == "heropen") {
        wz.Status = "in_behandeling";
    } else if (actie == "soort") {
        wz.Soort = r.FormValue("soort");
    } else if (actie == "gepland") {
        wz.GeplandOp = geplandVoorOpslag(r.FormValue("gepland"), store::Tijdzone(db));
    } else if (actie == "deadline") {
        if (auto m = store::LeesInvoerTijd(r.FormValue("deadline"), store::Tijdzone(db)))
            wz.Deadline = store::TijdTekst(*m);
    } else if (actie == "neem_over") {
        wz.Toegewezen = g.ID;
    } else if (actie == "toewijzen") {
        // Text that is not a number becomes 0. Only another agent's ID needs the extra right
        // below; one's own ID passes, just as "neem_over" does.
        const int64_t agent = getal(r.FormValue("agent"));
        // Putting a ticket in someone else's name is a right of its own.
        if (agent > 0 && agent != g.ID && !store::MagInTeam(db, "ticket.toewijzen", voor->TeamID, g)) {
            http::Error(w, "Je mag geen tickets aan een ander toewijzen.", 403);
            return;
        }
        wz.Toegewezen = agent;
    } else if (actie == "prioriteit" || actie == "stand") {
        // The value may come in either of two form fields, "prioriteit" first. Text that is no
        // number leaves the priority out of the change, whereas a typed 0 is passed on.
        std::string p = r.FormValue("prioriteit");
        if (p.empty()) p = r.FormValue("stand");
        if (auto n = getalOfNiets(p)) wz.Prioriteit = *n;
    }

    if (auto z = store::Wijzig(db, voor->ID, g.ID, wz); !z) {
        http::Error(w, "wijzigen mislukt: " + z.error().tekst(), 500);
        return;
    }
    s.hub().stuur(voor->TeamID);

    // The outcome is read back from the store and compared with voor, so the reporter hears of a
    // status on the step into it. Saving "opgelost" on a ticket that was resolved already sends
    // nothing.
    if (auto na = store::Haal(db, voor->Nummer)) {
        // The delayed callbacks hold this pointer by value and nothing that lives on the stack of
        // this handler, which may have returned by then. The Server has to outlive them.
        const Server* server = &s;
        if (na->Status == "opgelost" && voor->Status != "opgelost") {
            // The first lambda tests whether the ticket is still resolved, so that one reopened
            // during the delay need not be reported. The second sends the message with the ticket
            // it is handed, not with the copy read here.
            s.vertrager().naVertraging(
                na->ID, "status", [](const store::Ticket& t) { return t.Status == "opgelost"; },
                [server](const store::Ticket& t) { melderOpgelost(*server, t); });
        }
        if (na->Status == "gesloten" && voor->Status != "gesloten") {
            s.vertrager().naVertraging(
                na->ID, "status", [](const store::Ticket& t) { return t.Status == "gesloten"; },
                [server](const store::Ticket& t) { melderMelding(*server, "gesloten", "", t); });
        }
    }

    // A caller that sends X-Snel gets an empty 204 in place of a redirect. The change, the hub
    // signal and the delayed messages have been dealt with by then, so both kinds of caller have
    // the same effect.
    if (!r.headers.Get("X-Snel").empty()) {
        w.WriteHeader(204);
        return;
    }
    naar(w, r, ticketPad(voor->Nummer));
}

void ticketMeldingen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto t = haalTicket(s, r, w);
    if (!t) return;
    // A check beyond the route's guard: being allowed to work on the ticket is not enough to
    // silence its notifications.
    if (!magMeldingenUit(db, g, *t)) {
        http::Error(w, "Alleen een service manager of beheerder kan dit.", 403);
        return;
    }
    // Just "1" switches them off; any other value, or a missing field, switches them on.
    const bool uit = r.FormValue("uit") == "1";
    if (auto z = store::ZetMeldingenUit(db, t->ID, uit); !z) {
        weigerOpslag(w, "meldingen van " + t->Nummer, z.error());
        return;
    }
    const std::string stand = uit ? "meldingen uit" : "meldingen aan";
    // The history line and the audit entry come after the successful write, so neither records a
    // switch that failed.
    store::LogGebeurtenisDoor(db, t->ID, g.ID, "meldingen", g.Naam + ": " + stand);
    s.audit(r, "ticket.meldingen", "ticket", t->ID, stand);
    naar(w, r, ticketPad(t->Nummer));
}

// Saves one group of fields per request, chosen by "actie". The branches leave their result in
// geschreven, and the shared tail turns a failure into a 500 or else writes the history and
// redirects.
void ticketVelden(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto t = haalTicket(s, r, w);
    if (!t) return;
    if (!leesFormulier(r, w)) return;
    const store::Gebruiker g = s.gebruikerUit(r);
    // The raw values are needed because FormValue cannot tell an absent field from an empty one, a
    // difference the location branch relies on. The unchecked dereference leans on leesFormulier
    // having read the form above.
    const http::Values& velden = (*r.ParseForm())->values;

    bool geplandAnders = false, deadlineAnders = false;
    Leeg geschreven;
    const std::string actie = r.FormValue("actie");
    if (actie == "team") {
        const int64_t team = getal(r.FormValue("team"));
        // This right concerns the receiving team, not the team the ticket is in now.
        if (team > 0 && !magTeam(db, team, g)) {
            http::Error(w, "Naar dit team mag je geen tickets verplaatsen.", 403);
            return;
        }
        store::VerplaatsNaarTeam(db, t->ID, team);
    } else if (actie == "datums") {
        const sla::Zone zone = store::Tijdzone(db);
        const std::string gepland = geplandVoorOpslag(trim(r.FormValue("gepland")), zone);
        const std::string deadline = trim(r.FormValue("deadline"));
        // t still holds the values from before the write, which makes this comparison possible.
        // gepland is in stored form by now; zelfdeMoment reads both kinds, so sending the same
        // date again is no change.
        geplandAnders = !zelfdeMoment(gepland, t->GeplandOp, zone);
        if (deadline.empty()) {
            // An empty deadline is passed as nullopt and not as an empty time, and deadlineAnders
            // stays false.
            geschreven = store::ZetTicketPlanning(db, t->ID, gepland, std::nullopt);
        } else {
            auto m = store::LeesInvoerTijd(deadline, zone);
            // Nothing of the form is saved then, so no history line claims it was.
            if (!m) {
                http::Error(w, "ongeldige deadline", 400);
                return;
            }
            deadlineAnders = !zelfdeMoment(deadline, t->OplossingVervalt, zone);
            geschreven = store::ZetTicketPlanning(db, t->ID, gepland, store::TijdTekst(*m));
        }
    } else if (actie == "melder") {
        int64_t id = getal(r.FormValue("melder_id"));
        std::string naam = trim(r.FormValue("melder_naam"));
        std::string email = trim(r.FormValue("melder_email"));
        // With just an address, an existing account is preferred to a new one. A newly made
        // account gets the reporter role and is marked as excluded at once. If making it fails, id
        // stays 0 and the typed name and address are saved on the ticket.
        if (id == 0 && !email.empty()) {
            if (auto bestaand = store::GebruikerVoorEmail(db, email)) {
                id = bestaand->ID;
            } else if (auto nieuw = store::MaakGebruiker(db, naam, email, store::RolMelder, "")) {
                id = *nieuw;
                store::LogBijFout(store::ZetUitgesloten(db, id, true), "melder " + std::to_string(id) + " markeren");
            }
        }
        // For a known account its own name and address replace what was typed, so ticket and
        // account agree. If it cannot be fetched, the typed values stand.
        if (id > 0) {
            if (auto a = store::HaalGebruiker(db, id)) {
                naam = a->Naam;
                email = a->Email;
            }
        }
        geschreven = store::ZetTicketMelder(db, t->ID, id, naam, email);
    } else if (actie == "locatie") {
        // Three sources, the later overruling the earlier: the chosen ID, then a new location by
        // name, then "locatie_naam" when the form has that field.
        int64_t id = getal(r.FormValue("locatie"));
        if (std::string nieuw = trim(r.FormValue("nieuwe_locatie")); !nieuw.empty()) {
            if (auto l = store::MaakLocatie(db, nieuw); l && *l > 0) id = *l;
        }
        // Has separates an absent field, which leaves id alone, from an empty one, which sets it
        // to 0. A name that already exists reuses its ID, so typing it again makes no second
        // location.
        if (velden.Has("locatie_naam")) {
            std::string naam = trim(velden.Get("locatie_naam"));
            if (naam.empty()) {
                id = 0;
            } else if (auto [bestaand, gevonden] = store::LocatieOpNaam(db, naam); gevonden) {
                id = bestaand;
            } else if (auto l = store::MaakLocatie(db, naam)) {
                id = *l;
            }
        }
        geschreven = store::ZetTicketLocatie(db, t->ID, id);
    } else if (actie == "categorie") {
        geschreven = store::ZetTicketCategorie(db, t->ID, getal(r.FormValue("categorie")));
    }
    // Stops before the history is written, so no line there claims a change that was not saved.
    if (!geschreven) {
        weigerOpslag(w, "velden van " + t->Nummer, geschreven.error());
        return;
    }

    // Changed dates get a line of their own, two when both changed. The general line covers the
    // other actions, and also a dates form sent without a real change.
    if (!geplandAnders && !deadlineAnders) {
        store::LogGebeurtenisDoor(db, t->ID, g.ID, "gewijzigd", "Velden bijgewerkt");
    } else {
        if (geplandAnders) store::LogGebeurtenisDoor(db, t->ID, g.ID, "plandatum", "Plandatum aangepast");
        if (deadlineAnders) store::LogGebeurtenisDoor(db, t->ID, g.ID, "deadline", "Deadline aangepast");
    }
    naar(w, r, ticketPad(t->Nummer));
}

void ticketVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto t = haalTicket(s, r, w);
    if (!t) return;
    // The right is tested for the ticket's own team, so the ticket has to be fetched first. The
    // same goes for restoring and wiping.
    if (!store::MagInTeam(db, "ticket.verwijderen", t->TeamID, g)) {
        http::Error(w, "Je mag geen tickets verwijderen.", 403);
        return;
    }
    // No field of the form is used here; the call matters for the forms it refuses, and it comes
    // before the ticket is touched.
    if (!leesFormulier(r, w)) return;
    if (auto z = store::ZetTicketVerwijderd(db, t->ID, g.ID); !z) {
        log::Line("ticket " + t->Nummer + " naar de prullenbak: " + z.error().tekst());
        http::Error(w, "verwijderen mislukt", 500);
        return;
    }
    s.audit(r, "ticket.verwijderd", "ticket", t->ID, t->Nummer);
    naar(w, r, "/?melding=verwijderd");
}

void ticketHerstellen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto t = haalTicket(s, r, w);
    if (!t) return;
    // Tested before the trash check, so a user without the right gets a 403 whatever state the
    // ticket is in.
    if (!store::MagInTeam(db, "prullenbak.herstellen", t->TeamID, g)) {
        http::Error(w, "Je mag de prullenbak niet herstellen.", 403);
        return;
    }
    if (!inPrullenbak(w, *t)) return;
    if (auto z = store::HerstelTicket(db, t->ID, g.ID); !z) {
        log::Line("ticket " + t->Nummer + " herstellen: " + z.error().tekst());
        http::Error(w, "herstellen mislukt", 500);
        return;
    }
    s.audit(r, "ticket.hersteld", "ticket", t->ID, t->Nummer);
    naar(w, r, "/prullenbak?melding=hersteld");
}

void ticketWissen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto t = haalTicket(s, r, w);
    if (!t) return;
    if (!store::MagInTeam(db, "prullenbak.wissen", t->TeamID, g)) {
        http::Error(w, "Alleen een beheerder kan dit.", 403);
        return;
    }
    // Wiping is for good: only what already lies in the trash.
    if (!inPrullenbak(w, *t)) return;
    if (auto z = store::WisTicket(db, t->ID, t->Nummer); !z) {
        log::Line("ticket " + t->Nummer + " wissen: " + z.error().tekst());
        http::Error(w, "wissen mislukt", 500);
        return;
    }
    // t is a copy in memory, so its ID and number can still be put in the audit entry after the
    // ticket has been wiped.
    s.audit(r, "ticket.gewist", "ticket", t->ID, t->Nummer);
    naar(w, r, "/prullenbak?melding=gewist");
}

void prullenbakScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    // A general right and not one per team, because the list covers the trash without a team
    // filter. Restoring and wiping from it are checked per team in their own handlers.
    if (!store::Mag(db, "instellingen.beheren", g)) {
        http::Error(w, "Je mag dit niet beheren.", 403);
        return;
    }
    auto lijst = store::LijstVerwijderd(db);
    if (!lijst) {
        log::Line("prullenbak lezen: " + lijst.error().tekst());
        http::Error(w, "prullenbak lezen mislukt", 500);
        return;
    }
    const sla::Zone zone = store::Tijdzone(db);
    tmpl::List tickets;
    for (const auto& t : *lijst) {
        tickets.push_back(tmpl::Map{
            {"Nummer", t.Nummer},
            {"Onderwerp", t.Onderwerp},
            {"MelderNaam", t.MelderNaam},
            {"Verwijderd", store::Formatteer(t.Verwijderd, store::Patroon::datumTijd, zone)},
        });
    }
    // Counted before the list is moved into data; after the move its size could no longer be
    // relied on. The total is asked of the store separately, so the page can show both numbers.
    const int64_t getoond = static_cast<int64_t>(tickets.size());
    tmpl::Map data{
        {"Tickets", std::move(tickets)},         {"Getoond", getoond},
        {"Totaal", store::AantalVerwijderd(db)}, {"Melding", r.query.Get("melding")},
        {"Aantal", r.query.Get("aantal")},       {"IsBeheerder", g.IsBeheerder()},
    };
    basis(s, w, r, "prullenbak", std::move(data));
}

void notificatiesScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const store::Gebruiker g = s.gebruikerUit(r);
    // Fetched by the ID of the user making the request, so the page cannot be pointed at another
    // user's notifications.
    auto lijst = store::LijstNotificaties(s.db(), g.ID, false);
    if (!lijst) {
        log::Line("notificaties lezen: " + lijst.error().tekst());
        http::Error(w, "notificaties lezen mislukt", 500);
        return;
    }
    const sla::Zone zone = store::Tijdzone(s.db());
    tmpl::List meldingen;
    for (const auto& n : *lijst) {
        meldingen.push_back(tmpl::Map{
            {"ID", n.ID},
            {"TicketID", n.TicketID},
            {"Nummer", n.Nummer},
            {"Onderwerp", n.Onderwerp},
            {"Soort", n.Soort},
            {"Tekst", n.Tekst},
            {"Gelezen", n.Gelezen},
            {"CreatedAt", store::Formatteer(n.CreatedAt, store::Patroon::datumTijd, zone)},
        });
    }
    basis(s, w, r, "notificaties", tmpl::Map{{"Meldingen", std::move(meldingen)}});
}

// Works on the user of the request and takes no ID from the form. The redirect makes the browser
// load the list again, and reloading that page does not repeat the POST.
void notificatiesGelezen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::MarkeerGelezen(s.db(), s.gebruikerUit(r).ID);
    naar(w, r, "/notificaties");
}

// Pages are GET and changes are POST. The patterns with {nummer} use the ticket guard, and their
// handlers fetch the ticket by that same name; the other routes need just an agent.
void routesTicketWerk(Server& s) {
    moet(s.route("GET /prullenbak", Bewaking::alsAgent, op(s, prullenbakScherm)));
    moet(s.route("GET /notificaties", Bewaking::alsAgent, op(s, notificatiesScherm)));
    moet(s.route("POST /notificaties/gelezen", Bewaking::alsAgent, op(s, notificatiesGelezen)));
    moet(s.route("POST /tickets/{nummer}/reactie", Bewaking::ticket, op(s, reactie)));
    moet(s.route("POST /tickets/{nummer}/wijzig", Bewaking::ticket, op(s, wijzig)));
    moet(s.route("POST /tickets/{nummer}/velden", Bewaking::ticket, op(s, ticketVelden)));
    moet(s.route("POST /tickets/{nummer}/meldingen", Bewaking::ticket, op(s, ticketMeldingen)));
    moet(s.route("POST /tickets/{nummer}/verwijderen", Bewaking::ticket, op(s, ticketVerwijderen)));
    moet(s.route("POST /tickets/{nummer}/herstellen", Bewaking::ticket, op(s, ticketHerstellen)));
    moet(s.route("POST /tickets/{nummer}/wissen", Bewaking::ticket, op(s, ticketWissen)));
}

}  // namespace orvanta::web
