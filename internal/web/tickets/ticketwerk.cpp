// Replies, ticket changes and fields, the trash and the notifications page.
#include "web/tickets/ticketwerk.h"

#include <time.h>

#include <optional>

#include "ai/index.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "mail/route.h"
#include "mail/store_omgeving.h"
#include "platform/system.h"
#include "store/teksten.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/tickets/ticket_logica.h"
#include "web/web.h"

#include "mail/adres.h"
#include "store/adressen.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/meldingen.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"
#include "store/tijd.h"
#include "web/melderbericht.h"
#include "web/storefout.h"
#include "web/tickets/tickets_intern.h"
#include "web/tickets/ticketscherm.h"

namespace orvanta::web {

namespace {

// The ticket of the path. Answers 404 (missing) or 500 itself and gives nothing then.
std::optional<store::Ticket> haalTicket(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The ticket is moved out of the result, so the handler owns its copy; reactie relies on that
    // when it updates the copy along the way.
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (t) return std::move(*t);
    storeFout(w, t.error(), "ticket", "ticket niet gevonden");
    return std::nullopt;
}

// The language for texts that go to the caller, as opposed to `taal` elsewhere, which is the
// reader's. A setting that is empty or only spaces gives "en".
std::string meldingTaal(const Server& s) {
    std::string taal(text::Trim(s.db().Instelling(store::inst::MeldingTaal)));
    return taal.empty() ? "en" : taal;
}

// ---- the reply ------------------------------------------------------------------------------

// The page's sentence for a reply that could not be delivered: the desk's known refusals each
// their own, any other by the kind of failure (with the server's status where it gave one);
// the failure's own words (often a library's English) go to the log.
std::string bezorgFoutTekst(const i18n::Catalogus& talen, std::string_view taal, const Fout& f) {
    // Matching is by substring, so a known sentence is still found when the error carries extra
    // words around it. The sentences must stay equal to the ones the errors are made with: the
    // chat one is raised word for word in bezorg below, and changing it in one place would drop
    // the reader to a vaguer text.
    static constexpr std::pair<std::string_view, std::string_view> bekend[] = {
        {mail::kGeenMailserver, "ticket.bezorgen_geen_mailserver"},
        {"dit ticket hoort niet meer bij een chat", "ticket.bezorgen_geen_chat"},
        {"de Teams-bot is nog niet ingesteld", "ticket.bezorgen_geen_bot"},
        {"posten in het kanaal staat uit", "ticket.bezorgen_kanaal_uit"},
    };
    const std::string tekst = f.tekst();
    // The known sentences go before the kind of failure, because they say more: the missing chat
    // has kind `ongeldig`, which the switch below would turn into the general text.
    for (const auto& [deskTekst, sleutel] : bekend)
        if (tekst.find(deskTekst) != std::string::npos) return talen.T(taal, sleutel);
    switch (f.soort()) {
        case FoutSoort::verbinding:
            return talen.T(taal, "ticket.bezorgen_verbinding");
        case FoutSoort::tijdslimiet:
            return talen.T(taal, "ticket.bezorgen_tijdslimiet");
        case FoutSoort::aanmelding:
            return talen.T(taal, "ticket.bezorgen_aanmelding");
        case FoutSoort::certificaat:
            return talen.T(taal, "ticket.bezorgen_certificaat");
        case FoutSoort::schijfVol:
            return talen.T(taal, "ticket.bezorgen_schijf_vol");
        case FoutSoort::extern_:
            // A status of 0 or less means there is no code to show, so the failure falls through
            // to the general sentence. A status of 550 gives the refusal text with "550" filled
            // in.
            if (f.status() > 0)
                return talen.T(taal, "ticket.bezorgen_weigering", {{"status", std::to_string(f.status())}});
            break;
        default:
            break;
    }
    return talen.T(taal, "ticket.bezorgen_mislukt");
}

// Delivers a public reply by the ticket's channel or the chosen destination.
Leeg bezorg(const Server& s, std::string_view bestemming, const store::Ticket& t, const std::string& mailTekst,
            const std::string& teamsTekst, const std::vector<std::string>& cc,
            const std::vector<mail::Bijlage>& bijlagen) {
    // The destination chosen in the form and the ticket's own channel together decide the route.
    // The order of the tests below matters: chat and mail return before the check on
    // BotConversationID, so a ticket without a conversation can still be answered along those two.
    const AntwoordKanaal kanaal = kiesAntwoordKanaal(bestemming, t.Kanaal);
    if (kanaal == AntwoordKanaal::chat) return antwoordViaChat(s, teamsTekst, t);
    // Mail is the one route that receives the CC list and the files; the other routes get just the
    // Teams text. The status in the mail is worded in the notification language, not in that of
    // the agent.
    if (kanaal == AntwoordKanaal::mail)
        return mail::stuurTicketMail(
            s.db(), "mail_antwoord", mailTekst, cc, t,
            statusInWoorden(s.talen(), store::MeldingTaal(s.db()), store::StatusTekst(t.Status)), bijlagen);
    // Without a conversation nobody would receive the reply: say so rather than report it sent.
    if (t.BotConversationID.empty()) return fout("dit ticket hoort niet meer bij een chat", FoutSoort::ongeldig);
    // What is left after this line is the route through teamsBezorgen, which has also passed the
    // conversation check above.
    if (kanaal == AntwoordKanaal::teams) return antwoordViaChat(s, teamsTekst, t);
    return teamsBezorgen(s, teamsTekst, t);
}
// Ends a reply that went wrong: the failure is kept as the sending state, then the agent goes back
// to the ticket page. The address carries what eenmaligBewaren returns for the text. If the state
// cannot be written that is just logged, so the agent still gets to see the outcome.
void foutUitkomst(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view nummer,
                  std::string_view tekst) {
    store::LogBijFout(store::ZetToestand(s.db(), store::toestand::Verzenden, store::ToestandSoort::fout,
                                         "toestand.fout_algemeen", {}, tekst),
                      "verzendfout bewaren");
    naar(w, r, ticketPad(nummer) + "?verzendfout=" + eenmaligBewaren(s, r, std::string(tekst)));
}

// ---- ticket fields ------------------------------------------------------------------------

bool inPrullenbak(http::ResponseWriter& w, const store::Ticket& t) {
    // A filled Verwijderd is what marks a ticket as lying in the trash. On false the 409 has
    // already been sent, so the caller must return without writing an answer.
    if (!t.Verwijderd.empty()) return true;
    http::Error(w, "dit ticket ligt niet in de prullenbak", 409);
    return false;
}

// Reads the reply form. A refusal is answered here (an outcome on the ticket page, or 400)
// and gives nothing.
std::optional<ReactieVerzoek> leesReactie(const Server& s, http::Request& r, http::ResponseWriter& w,
                                          const store::Ticket& t, std::string_view taal) {
    // The values are filled in by position, so this order has to follow the members of
    // ReactieForm. All of them are strings here, so a swap would not be caught by the compiler.
    const ReactieForm form{r.FormValue("tekst"), r.FormValue("bestemming"), r.FormValue("intern"),
                           r.FormValue("cc"),    r.FormValue("mail_naar"),  r.FormValue("na")};
    // Looked up before the form is judged, because leesReactieForm needs the outcome. A failed
    // lookup stops the reply instead of counting as "no system address". MelderEmail must be
    // filled in by now, which reactie does through vulMelderEmail.
    auto systeemadres = store::IsSysteemadres(s.db(), t.MelderEmail);
    if (!systeemadres) {
        storeFout(w, systeemadres.error(), "systeemadres");
        return std::nullopt;
    }
    auto gelezen = leesReactieForm(form, *systeemadres);
    // The result holds either a usable request or a refusal; once this test fails, the std::get
    // below is certain to find the refusal.
    if (auto* v = std::get_if<ReactieVerzoek>(&gelezen)) return std::move(*v);
    const ReactieFout& f = std::get<ReactieFout>(gelezen);
    // An empty reply is a plain 400, without a redirect and without touching the sending state.
    // The other refusals go through foutUitkomst and do both.
    if (f.soort == ReactieFout::Soort::leeg) {
        http::Error(w, "een antwoord zonder tekst wordt niet verstuurd", 400);
    } else if (f.soort == ReactieFout::Soort::cc) {
        foutUitkomst(s, r, w, t.Nummer, i18n::ZegIn(s.talen(), taal, f.tekst));
    } else {
        // Not a text of the screen-text table, so it is shown as it stands.
        foutUitkomst(s, r, w, t.Nummer, f.tekst);
    }
    return std::nullopt;
}

// The answer preference, the CC list and a typed caller address go with the ticket before
// it is answered; `t` is read again after a new address so the reply goes there. A failed
// write stops the reply, so it never goes to an address or CC list the ticket does not hold.
Leeg bewaarReactieKeuzes(store::Store& db, store::Ticket& t, const ReactieVerzoek& v) {
    // The preference is written just when wordtAntwoordVoorkeur says this reply sets one, given
    // whether it is internal, where it goes and what the ticket already holds.
    if (wordtAntwoordVoorkeur(v.intern, v.bestemming, t.AntwoordVoorkeur))
        PROBEER_WIKKEL(store::ZetAntwoordVoorkeur(db, t.ID, v.bestemming), "antwoordvoorkeur");
    // Compared as text first, so an unchanged list causes no write.
    if (const std::string cc = ccTekst(v.cc); cc != t.CC) PROBEER_WIKKEL(store::ZetCC(db, t.ID, cc), "CC");
    // The typed address matters for mail alone. Other destinations leave here with the ticket as
    // it was read earlier, so t.CC can still be the old list; delivery takes the list from the
    // request instead.
    if (v.bestemming != "mail") return {};
    // An empty field means "keep the address", and the address the ticket already has needs no
    // write.
    if (!v.mailNaar.empty() && v.mailNaar != t.MelderEmail) {
        PROBEER_WIKKEL(store::ZetMelderEmail(db, t.ID, v.mailNaar), "melderadres");
        // A ticket that already has a caller account keeps it, even with a new address. Without
        // one, the account is found or made by name and address and then linked.
        if (t.MelderID <= 0) {
            const int64_t id = PROBEER_WIKKEL(store::ZoekOfMaakMelder(db, t.MelderNaam, v.mailNaar), "melder");
            if (id > 0) PROBEER_WIKKEL(store::ZetMelderID(db, t.ID, id), "melder");
        }
    }
    // Replaces the whole copy, so the CC and the preference written above are picked up too. This
    // also runs when nothing changed, and a failed read ends the reply before anything is posted.
    t = PROBEER(store::Haal(db, t.Nummer));
    return {};
}

// The reply's files, stored with its comment in posting order; one over the cap is named
// in `uitkomst`.
std::vector<BewaardeBijlage> bewaarBijlagen(const Server& s, const http::Form& form, int64_t commentID,
                                            const store::Ticket& t, std::string_view taal, std::string& uitkomst) {
    std::vector<BewaardeBijlage> bewaard;
    // Files are handled one by one, so one that is too large does not hold back the others or the
    // reply itself.
    for (const http::FormFile* f : gekozenBestanden(form, "bijlage")) {
        auto b = bewaarBijlage(s, *f, commentID, t);
        if (b) {
            bewaard.push_back(std::move(*b));
        } else if (isTeGroot(b.error())) {
            // The text is assigned, not appended: with two files over the cap, the last one is
            // named. BaseName drops a folder path from the name the browser sent.
            uitkomst =
                s.talen().T(taal, "ticket.bijlage_te_groot", {{"naam", std::string(text::BaseName(f->fileName))}});
        }
    }
    return bewaard;
}

// The mail of a public reply: the files inside it while they fit under the cap, else a
// line that names them (with the follow link where the ticket has one).
std::pair<std::string, std::vector<mail::Bijlage>> mailMetBijlagen(const Server& s, const store::Ticket& t,
                                                                   const std::string& tekst,
                                                                   const std::vector<BewaardeBijlage>& bewaard) {
    // The sizes are judged as one list, so the choice falls for the whole set: either the files go
    // into the mail, or the mail gets a line about them.
    std::vector<uint64_t> grootten;
    for (const auto& b : bewaard) grootten.push_back(b.Grootte);
    std::vector<mail::Bijlage> bijlagen;
    if (bijlagenInMail(grootten)) {
        for (const auto& b : bewaard) {
            if (auto data = platform::ReadFile(b.Pad)) bijlagen.push_back({b.Naam, b.Mime, std::move(*data)});
        }
        return {tekst, std::move(bijlagen)};
    }
    // The names are joined with a comma, with nothing before the first: "a.pdf" and "b.png" become
    // "a.pdf, b.png".
    std::string namen;
    for (const auto& b : bewaard) namen += (namen.empty() ? "" : ", ") + b.Naam;
    // Without a link the text names the files that stayed behind, as when no address is set.
    auto gelezenLink = store::VolgLink(s.db(), t.Nummer);
    store::LogBijFout(gelezenLink, "volglink van " + t.Nummer);
    // A failed read of the link is logged above and then treated like a ticket without a link, so
    // the mail still goes out.
    const std::string link = gelezenLink.value_or("");
    // This line is read by the caller, hence the notification language and not the agent's.
    const std::string mt = meldingTaal(s);
    const std::string regel = link.empty()
                                  ? s.talen().T(mt, "ticket.bijlagen_te_groot_voor_mail", {{"namen", namen}})
                                  : s.talen().T(mt, "ticket.bijlagen_via_link", {{"namen", namen}, {"link", link}});
    // A blank line separates the agent's text from the added one, and the empty list makes sure no
    // file travels along.
    return {tekst + "\n\n" + regel, {}};
}

// What became of a stored reply: the outcome text for the agent (empty when all went well)
// and whether a public reply reached the caller.
struct ReactieUitslag {
    std::string uitkomst;
    // Starts as true so that a request without text, for which plaatsReactie does not run, can
    // still take its status step in naPubliekeReactie.
    bool bezorgd = true;
};

// Stores the reply with its files, takes an unowned ticket over for an agent, and delivers
// a public reply. Gives nothing when the reply could not be stored (answered with 500 then).
std::optional<ReactieUitslag> plaatsReactie(const Server& s, http::ResponseWriter& w, const http::Form& form,
                                            store::Ticket& t, const store::Gebruiker& g, const ReactieVerzoek& v,
                                            std::string_view taal) {
    store::Store& db = s.db();
    // Stored before anything is sent: the files need the comment's ID, and a reply whose delivery
    // fails stays on the ticket for the agent to see.
    auto commentID = store::VoegComment(db, t.ID, g.ID, g.Naam, v.tekst, v.intern);
    if (!commentID) {
        storeFout(w, commentID.error(), "reactie op " + t.Nummer);
        return std::nullopt;
    }
    ReactieUitslag uitslag;
    // Comes before the return for internal notes, so that those keep their files as well.
    const std::vector<BewaardeBijlage> bewaard = bewaarBijlagen(s, form, *commentID, t, taal, uitslag.uitkomst);
    // Applies to internal notes too. The copy in `t` gets the new owner just when the store
    // reports that the takeover happened; on an error or a false the reply goes on with the ticket
    // still unowned.
    if (t.ToegewezenID <= 0 && g.IsAgent()) {
        auto over = store::NeemOnbeheerdOver(db, t.ID, g.ID);
        if (over && *over) t.ToegewezenID = g.ID;
    }
    // Done for an internal note as well as for a public reply. Failing to clear the drafts is
    // logged and does not stop the delivery.
    store::LogBijFout(store::WisAIConcepten(db, t.ID), "AI-concepten van " + t.Nummer + " wissen");
    // An internal note must not leave the desk, so it returns before the first step that builds or
    // sends a message.
    if (v.intern) return uitslag;
    // Without stored files the text goes out unchanged and no link is looked up.
    auto [mailTekst, bijlagen] =
        bewaard.empty() ? std::pair{v.tekst, std::vector<mail::Bijlage>{}} : mailMetBijlagen(s, t, v.tekst, bewaard);
    std::string teamsTekst = v.tekst;
    // The sender goes in bold on a line of its own. With the sender line "Jan" and the text
    // "Hallo", the message is "**Jan**", a line break and "Hallo". An empty sender line leaves the
    // text alone.
    if (std::string regel(text::Trim(afzenderVoorTeams(s, g))); !regel.empty())
        teamsTekst = "**" + regel + "**\n" + v.tekst;
    if (auto b = bezorg(s, v.bestemming, t, mailTekst, teamsTekst, v.cc, bijlagen); !b) {
        // The failure's text is often a library's English: the page says it in the reader's
        // language, the log keeps the detail.
        log::Line("antwoord op " + t.Nummer + " bezorgen: " + b.error().tekst());
        // Replaces an earlier remark about a file that was too large, as the undelivered reply
        // weighs more. The result is still returned rather than nothing, because the comment
        // itself has been stored.
        uitslag.uitkomst = bezorgFoutTekst(s.talen(), taal, b.error());
        uitslag.bezorgd = false;
    }
    return uitslag;
}

// After a public reply: the status step, then the caller's message about the answer. A reply
// that did not reach the caller leaves the status: the ticket does not wait on an answer
// to something the caller never got.
void naPubliekeReactie(const Server& s, const store::Ticket& t, const store::Gebruiker& g, const ReactieVerzoek& v,
                       bool bezorgd) {
    store::Wijziging wz;
    // An empty Status stands for "no change", so an undelivered reply skips the write below
    // without a separate branch.
    if (bezorgd) wz.Status = statusNaAntwoord(v.na, t.Status);
    if (!wz.Status.empty()) {
        // The reply has already gone out by now, so a failed status change is logged and not shown
        // as a failed reply.
        if (auto z = store::Wijzig(s.db(), t.ID, g.ID, wz); !z)
            log::Line("status na antwoord op " + t.Nummer + ": " + z.error().tekst());
    }
    // Runs whatever `bezorgd` says; just the status step depends on it.
    melderMelding(s, "antwoord", v.tekst, t);
}

// What one action of the fields form wrote, and whether it moved the planned date or the
// deadline (each has its own history line).
struct VeldenUitslag {
    // Carries the store's outcome to ticketVelden, which answers a failure there. Left at its
    // default it counts as success.
    Leeg geschreven;
    bool geplandAnders = false;
    bool deadlineAnders = false;
};

// Each action of the fields form. A refusal is answered here and gives nothing.
std::optional<VeldenUitslag> zetTeam(const Server& s, http::Request& r, http::ResponseWriter& w, const store::Ticket& t,
                                     const store::Gebruiker& g) {
    // An empty or unreadable number becomes 0. That value skips the rights check below and is
    // passed to the store as "no team".
    const int64_t team = text::ParseInt(r.FormValue("team")).value_or(0);
    // The right is checked on the team the ticket moves to, not on the one it is in now.
    if (team > 0 && !magOfWeiger(w, magTeam(s.db(), team, g), "Naar dit team mag je geen tickets verplaatsen."))
        return std::nullopt;
    if (auto z = store::VerplaatsNaarTeam(s.db(), t.ID, team); !z) {
        storeFout(w, z.error(), "team van " + t.Nummer);
        return std::nullopt;
    }
    // Nothing about the dates changed, so ticketVelden writes its general history line for this.
    return VeldenUitslag{};
}

// The typed dates are read in the configured time zone and compared with those on the ticket,
// which gives the two flags. Unreadable input is refused here with 400, while a failed write
// travels back in `geschreven`.
std::optional<VeldenUitslag> zetDatums(const Server& s, http::Request& r, http::ResponseWriter& w,
                                       const store::Ticket& t) {
    const auto p = planningUit(r.FormValue("gepland"), r.FormValue("deadline"), t, store::Tijdzone(s.db()));
    if (!p) {
        http::Error(w, "ongeldige deadline", 400);
        return std::nullopt;
    }
    return VeldenUitslag{store::ZetTicketPlanning(s.db(), t.ID, p->gepland, p->deadline), p->geplandAnders,
                         p->deadlineAnders};
}
// The choice itself is made by kiesMelder, which works through the source built here. The source
// gets a function for making an account, so that this file decides which role and marking a new
// caller receives.
VeldenUitslag zetMelder(store::Store& db, http::Request& r, const store::Ticket& t) {
    const MelderBron bron =
        melderBron(db, [&](std::string_view naam, std::string_view email) -> std::optional<int64_t> {
            // A refused account gives nothing instead of an error, which leaves it to the choice
            // below to go on without one.
            auto id = store::MaakGebruiker(db, naam, email, store::RolMelder, "");
            if (!id) return std::nullopt;
            // A failed marking is just logged: the account exists by then, so its ID is still
            // returned.
            store::LogBijFout(store::ZetUitgesloten(db, *id, true), "melder " + std::to_string(*id) + " markeren");
            return *id;
        });
    // Name and address are trimmed, so a field with only spaces counts as empty. An unreadable ID
    // becomes 0.
    const MelderKeuze m = kiesMelder(
        {text::ParseInt(r.FormValue("melder_id")).value_or(0), std::string(text::Trim(r.FormValue("melder_naam"))),
         std::string(text::Trim(r.FormValue("melder_email")))},
        bron);
    return {store::ZetTicketMelder(db, t.ID, m.id, m.naam, m.email)};
}

// The location the form names: a new one made on the way, an existing one by its name.
Uitkomst<int64_t> gekozenLocatie(store::Store& db, http::Request& r) {
    // The raw values are needed because FormValue cannot tell a missing field from an empty one,
    // and that difference decides below. The form has already been read successfully by
    // ticketVelden, so it can be dereferenced here.
    const http::Values& velden = (*r.ParseForm())->values;
    int64_t id = text::ParseInt(r.FormValue("locatie")).value_or(0);
    // A typed new location goes before the one picked by number.
    if (std::string nieuw(text::Trim(r.FormValue("nieuwe_locatie"))); !nieuw.empty()) {
        if (const int64_t l = PROBEER(store::MaakLocatie(db, nieuw)); l > 0) id = l;
    }
    // When this field is sent, even empty, it decides over the two above. With locatie=4 and an
    // empty locatie_naam the result is 0, no location; with locatie=4 and no such field it is 4.
    if (velden.Has("locatie_naam")) {
        std::string naam(text::Trim(velden.Get("locatie_naam")));
        if (naam.empty()) return 0;
        // A name that is already known reuses its location, so typing it again does not make a
        // second one.
        if (const auto bestaand = PROBEER(store::LocatieOpNaam(db, naam))) return *bestaand;
        return store::MaakLocatie(db, naam);
    }
    return id;
}

// An error from finding or making the location is handed on as the write result, so that
// ticketVelden answers both kinds of failure in one place.
VeldenUitslag zetLocatie(store::Store& db, http::Request& r, const store::Ticket& t) {
    auto id = gekozenLocatie(db, r);
    if (!id) return {std::unexpected(std::move(id).error())};
    return {store::ZetTicketLocatie(db, t.ID, *id)};
}

// Picks the handler by `actie`. Nothing comes back when the handler has already answered;
// otherwise the outcome still has to be checked by the caller. An unknown action writes nothing
// and counts as success.
std::optional<VeldenUitslag> zetVeld(const Server& s, http::Request& r, http::ResponseWriter& w, const store::Ticket& t,
                                     const store::Gebruiker& g) {
    const std::string actie = r.FormValue("actie");
    if (actie == "team") return zetTeam(s, r, w, t, g);
    if (actie == "datums") return zetDatums(s, r, w, t);
    if (actie == "melder") return zetMelder(s.db(), r, t);
    if (actie == "locatie") return zetLocatie(s.db(), r, t);
    if (actie == "categorie")
        return VeldenUitslag{
            store::ZetTicketCategorie(s.db(), t.ID, text::ParseInt(r.FormValue("categorie")).value_or(0))};
    return VeldenUitslag{};
}

// After a change: a ticket that became resolved or closed tells its caller, after the
// delay in which the change can still be undone; a resolved or closed ticket goes
// (again) into the index of solved tickets.
void meldStatusOvergang(const Server& s, const store::Ticket& voor) {
    // Read again after the write, so that the old state in `voor` can be compared with what the
    // store now holds. If this read fails, both the index and the message are skipped.
    auto na = store::Haal(s.db(), voor.Nummer);
    if (!na) return;
    ai::IndexeerBijStatus(s.db(), *na);
    // The delayed functions run after this one has returned, so they hold a copied pointer to the
    // server. The server has to outlive the waiting messages.
    const Server* server = &s;
    // Tests the step into the status, not the status itself: from another status to `opgelost`
    // plans a message, while saving a ticket that was resolved already does not.
    if (na->Status == store::TicketStatus::opgelost && voor.Status != store::TicketStatus::opgelost) {
        // The first function is the test whether the ticket still has the status, the second sends
        // the message. Without that test, a change that was undone would still reach the caller.
        s.vertrager().naVertraging(
            na->ID, "status", [](const store::Ticket& t) { return t.Status == store::TicketStatus::opgelost; },
            [server](const store::Ticket& t) { melderOpgelost(*server, t); });
    }
    // A ticket that goes from resolved to closed passes this test and not the one above, so it
    // plans just this message.
    if (na->Status == store::TicketStatus::gesloten && voor.Status != store::TicketStatus::gesloten) {
        s.vertrager().naVertraging(
            na->ID, "status", [](const store::Ticket& t) { return t.Status == store::TicketStatus::gesloten; },
            [server](const store::Ticket& t) { melderMelding(*server, "gesloten", "", t); });
    }
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

std::string afzenderVoorTeams(const Server& s, const store::Gebruiker& g) {
    // Gives the line that names the agent above a Teams message. An empty result means no such
    // line, and plaatsReactie then sends the bare text.
    std::string wijze = s.db().Instelling(store::inst::TeamsAgentNaam);
    if (wijze == "uit") return {};
    // Names that cannot be read leave the account's own name (logged).
    auto volledig = store::VolledigeNaam(s.db(), g);
    store::LogBijFout(volledig, "naam van agent " + std::to_string(g.ID) + " voor Teams");
    std::string naam = volledig.value_or(std::string(text::Trim(g.Naam)));
    // The short name replaces the full one when it could be read and is not empty; otherwise the
    // full name stays.
    if (wijze == "voornaam") {
        auto roep = store::Roepnaam(s.db(), g);
        store::LogBijFout(roep, "roepnaam van agent " + std::to_string(g.ID) + " voor Teams");
        if (roep && !roep->empty()) naam = *roep;
    }
    if (naam.empty()) return {};
    // Worded in the notification language, since the line is read by the caller.
    return s.talen().T(meldingTaal(s), "teams.afzender", {{"naam", naam}});
}

// ---- handlers -------------------------------------------------------------------------------

void reactie(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The steps of a reply in order: read the form and the ticket, judge the request, save the
    // choices, post and deliver, then status and messages. Each step before the posting that fails
    // has sent its own answer, so the handler just returns.
    const store::Gebruiker g = s.gebruikerUit(r);
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    auto gehaald = haalTicket(s, r, w);
    if (!gehaald) return;
    store::Ticket t = std::move(*gehaald);
    // Has to come before leesReactie, which checks this address against the system addresses.
    vulMelderEmail(s.db(), t);
    const std::string taal = s.taalVan(r, g.ID);
    const auto v = leesReactie(s, r, w, t, taal);
    if (!v) return;
    // Happens before the comment is stored, so a failure here leaves no reply on the ticket.
    if (auto keuzes = bewaarReactieKeuzes(s.db(), t, *v); !keuzes)
        return storeFout(w, keuzes.error(), "reactiekeuzes van " + t.Nummer);

    ReactieUitslag uitslag;
    // A request without text stores and delivers nothing, but still reaches the status step below,
    // for instance to change the status alone.
    if (!v->tekst.empty()) {
        auto geplaatst = plaatsReactie(s, w, *form, t, g, *v, taal);
        if (!geplaatst) return;
        uitslag = std::move(*geplaatst);
    }
    // Internal notes skip this: the caller must not be told about them and the status does not
    // move.
    if (!v->intern) naPubliekeReactie(s, t, g, *v, uitslag.bezorgd);
    const std::string& uitkomst = uitslag.uitkomst;
    // Sent for a failed delivery too, as the comment is on the ticket by then and the team's
    // screens should follow.
    s.hub().stuur(t.TeamID);

    // The text can be about an undelivered reply or about a file over the cap.
    if (!uitkomst.empty()) {
        foutUitkomst(s, r, w, t.Nummer, uitkomst);
        return;
    }
    // Writes the good outcome under the same key that foutUitkomst uses for a failure, so the
    // sending state follows the latest reply.
    store::LogBijFout(store::ZetToestand(s.db(), store::toestand::Verzenden, store::ToestandSoort::ok, ""),
                      "verzending bewaren");
    naar(w, r, ticketPad(t.Nummer) + "?verzonden=1");
}
// The ticket is read before the change and kept as `voor`: the rights check looks at its old team,
// and meldStatusOvergang needs its old status.
void wijzig(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!leesFormulier(r, w)) return;
    auto voor = haalTicket(s, r, w);
    if (!voor) return;

    // Nine strings filled in by position; the order has to match the members of WijzigVerzoek.
    const WijzigVerzoek v{r.FormValue("actie"),      r.FormValue("status"),   r.FormValue("soort"),
                          r.FormValue("gepland"),    r.FormValue("deadline"), r.FormValue("agent"),
                          r.FormValue("prioriteit"), r.FormValue("stand"),    r.FormValue("reden")};
    // Builds the change without writing it, so the assignee can be checked first. An action that
    // sets no assignee counts as 0 in that check.
    const store::Wijziging wz = wijzigingUit(v, g.ID, store::Tijdzone(db));
    // Putting a ticket in someone else's name is a right of its own.
    if (v.actie == "toewijzen" && vraagtToewijsRecht(wz.Toegewezen.value_or(0), g.ID) &&
        !magOfWeiger(w, store::MagInTeam(db, "ticket.toewijzen", voor->TeamID, g),
                     "Je mag geen tickets aan een ander toewijzen."))
        return;
    if (auto z = store::Wijzig(db, voor->ID, g.ID, wz); !z) {
        storeFout(w, z.error(), "ticket " + voor->Nummer + " wijzigen");
        return;
    }
    // The signal goes to the team the ticket had before the change.
    s.hub().stuur(voor->TeamID);
    // Must follow the write, because it reads the ticket again to see the new status.
    meldStatusOvergang(s, *voor);

    // A caller that sends this header gets an empty 204 instead of a redirect. An ordinary HTML
    // form cannot set a header, so it takes the redirect below.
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
    if (!magOfWeiger(w, magMeldingenUit(db, g, *t), "Alleen een service manager of beheerder kan dit.")) return;
    // Just the value "1" switches the messages off; a missing field or another value switches them
    // on.
    const bool uit = r.FormValue("uit") == "1";
    if (auto z = store::ZetMeldingenUit(db, t->ID, uit); !z) {
        storeFout(w, z.error(), "meldingen van " + t->Nummer);
        return;
    }
    // The history line on the ticket names the agent, while the audit line below leaves the name
    // out and gets the request itself.
    store::LogGebeurtenisDoor(db, t->ID, g.ID, "meldingen",
                              store::CodeRegel({uit ? "meldingen_uit" : "meldingen_aan", {{"naam", g.Naam}}}));
    s.audit(r, "ticket.meldingen", "ticket", t->ID, store::CodeRegel({uit ? "meldingen_uit" : "meldingen_aan", {}}));
    naar(w, r, ticketPad(t->Nummer));
}

void ticketVelden(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto t = haalTicket(s, r, w);
    if (!t) return;
    if (!leesFormulier(r, w)) return;
    const store::Gebruiker g = s.gebruikerUit(r);
    // An empty result means the refusal has already been sent. A failed write comes back filled,
    // with the error in `geschreven`, and still needs its answer here.
    const auto u = zetVeld(s, r, w, *t, g);
    if (!u) return;
    if (!u->geschreven) {
        storeFout(w, u->geschreven.error(), "velden van " + t->Nummer);
        return;
    }

    // The date lines take the place of the general one. Moving both dates gives two lines; sending
    // the date form with neither date changed gives the general line.
    if (!u->geplandAnders && !u->deadlineAnders) {
        store::LogGebeurtenisDoor(db, t->ID, g.ID, "gewijzigd", store::CodeRegel({"velden", {}}));
    } else {
        if (u->geplandAnders)
            store::LogGebeurtenisDoor(db, t->ID, g.ID, "plandatum", store::CodeRegel({"plandatum", {}}));
        if (u->deadlineAnders)
            store::LogGebeurtenisDoor(db, t->ID, g.ID, "deadline", store::CodeRegel({"deadline", {}}));
    }
    naar(w, r, ticketPad(t->Nummer));
}
// Moves the ticket to the trash, from which ticketHerstellen can bring it back. The right is
// judged in the ticket's own team.
void ticketVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto t = haalTicket(s, r, w);
    if (!t) return;
    if (!magOfWeiger(w, store::MagInTeam(db, "ticket.verwijderen", t->TeamID, g), "Je mag geen tickets verwijderen."))
        return;
    if (!leesFormulier(r, w)) return;
    if (auto z = store::ZetTicketVerwijderd(db, t->ID, g.ID); !z) {
        storeFout(w, z.error(), "ticket " + t->Nummer + " naar de prullenbak");
        return;
    }
    // Written after the store has succeeded, so the audit trail holds no removal that did not
    // happen.
    s.audit(r, "ticket.verwijderd", "ticket", t->ID, t->Nummer);
    naar(w, r, "/?melding=verwijderd");
}

// The right goes before the check on the trash, so a user without it gets that refusal whatever
// state the ticket is in.
void ticketHerstellen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto t = haalTicket(s, r, w);
    if (!t) return;
    if (!magOfWeiger(w, store::MagInTeam(db, "prullenbak.herstellen", t->TeamID, g),
                     "Je mag de prullenbak niet herstellen."))
        return;
    if (!inPrullenbak(w, *t)) return;
    if (auto z = store::HerstelTicket(db, t->ID, g.ID); !z) {
        storeFout(w, z.error(), "ticket " + t->Nummer + " herstellen");
        return;
    }
    s.audit(r, "ticket.hersteld", "ticket", t->ID, t->Nummer);
    naar(w, r, "/prullenbak?melding=hersteld");
}

// Asks for a different right than restoring does, and repeats the check on the trash on the
// server, so a direct request for a live ticket ends in 409.
void ticketWissen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto t = haalTicket(s, r, w);
    if (!t) return;
    if (!magOfWeiger(w, store::MagInTeam(db, "prullenbak.wissen", t->TeamID, g), "Alleen een beheerder kan dit."))
        return;
    // Wiping is for good: only what already lies in the trash.
    if (!inPrullenbak(w, *t)) return;
    if (auto z = store::WisTicket(db, t->ID, t->Nummer); !z) {
        storeFout(w, z.error(), "ticket " + t->Nummer + " wissen");
        return;
    }
    // The ticket is gone from the store here; its ID and number come from the copy read at the
    // start.
    s.audit(r, "ticket.gewist", "ticket", t->ID, t->Nummer);
    naar(w, r, "/prullenbak?melding=gewist");
}

void prullenbakScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    // The list is not limited to one team, so the right asked for is a general one, unlike the
    // actions on a single ticket.
    if (!magOfWeiger(w, store::Mag(db, "instellingen.beheren", g), "Je mag dit niet beheren.")) return;
    auto lijst = store::LijstVerwijderd(db);
    if (!lijst) return storeFout(w, lijst.error(), "prullenbak");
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
    // Counted before the list is moved into the page data below; afterwards its size can no longer
    // be relied on.
    const int64_t getoond = static_cast<int64_t>(tickets.size());
    // A count of its own, apart from the list, so the page can show both how many tickets it lists
    // and how many there are.
    auto totaal = store::AantalVerwijderd(db);
    if (!totaal) return storeFout(w, totaal.error(), "prullenbak");
    tmpl::Map data{
        {"Tickets", std::move(tickets)},
        {"Getoond", getoond},
        {"Totaal", *totaal},
        {"Melding", r.query.Get("melding")},
        {"Aantal", r.query.Get("aantal")},
        {"IsBeheerder", g.IsBeheerder()},
    };
    basis(s, w, r, "prullenbak", std::move(data));
}

// Shows the user's own notifications. Opening the page marks nothing as read here;
// notificatiesGelezen does that on its own POST.
void notificatiesScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const store::Gebruiker g = s.gebruikerUit(r);
    auto lijst = store::LijstNotificaties(s.db(), g.ID, false);
    if (!lijst) return storeFout(w, lijst.error(), "notificaties");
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

// Takes the user from the request and not from a form field, so one user cannot mark another's
// notifications.
void notificatiesGelezen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (auto gelezen = store::MarkeerGelezen(s.db(), s.gebruikerUit(r).ID); !gelezen)
        return storeFout(w, gelezen.error(), "notificaties gelezen zetten");
    naar(w, r, "/notificaties");
}

// The {nummer} in the paths must keep that name, as haalTicket asks for it. Those routes are
// guarded with Bewaking::ticket, the pages without a ticket with Bewaking::alsAgent. A reply and a
// change, which can lead to a message to the caller, run in Baan::mail, apart from the other
// requests.
void routesTicketWerk(Server& s) {
    moet(s.route("GET /prullenbak", Bewaking::alsAgent, Baan::verzoek, op(s, prullenbakScherm)));
    moet(s.route("GET /notificaties", Bewaking::alsAgent, Baan::verzoek, op(s, notificatiesScherm)));
    moet(s.route("POST /notificaties/gelezen", Bewaking::alsAgent, Baan::verzoek, op(s, notificatiesGelezen)));
    moet(s.route("POST /tickets/{nummer}/reactie", Bewaking::ticket, Baan::mail, op(s, reactie)));
    moet(s.route("POST /tickets/{nummer}/wijzig", Bewaking::ticket, Baan::mail, op(s, wijzig)));
    moet(s.route("POST /tickets/{nummer}/velden", Bewaking::ticket, Baan::verzoek, op(s, ticketVelden)));
    moet(s.route("POST /tickets/{nummer}/meldingen", Bewaking::ticket, Baan::verzoek, op(s, ticketMeldingen)));
    moet(s.route("POST /tickets/{nummer}/verwijderen", Bewaking::ticket, Baan::verzoek, op(s, ticketVerwijderen)));
    moet(s.route("POST /tickets/{nummer}/herstellen", Bewaking::ticket, Baan::verzoek, op(s, ticketHerstellen)));
    moet(s.route("POST /tickets/{nummer}/wissen", Bewaking::ticket, Baan::verzoek, op(s, ticketWissen)));
}

}  // namespace orvanta::web
