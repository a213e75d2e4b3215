// Mail filters from a ticket: the trial run, making filters with the system mark and
// the trash, and the two administration routes.
#include "web/tickets/mailfilter.h"

#include <algorithm>

#include "log/log.h"
#include "mail/afzender.h"
#include "store/adressen.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/recent.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "template/template.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/storefout.h"
#include "web/tickets/tickets_intern.h"
#include "web/tickets/ticketscherm.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// The rows the trial shows at most. With 7 hits it lists 6 and a "…", while the count above them
// still says 7.
constexpr size_t kProefRegels = 6;
constexpr std::string_view kGeenFilterRecht = "Alleen een service manager of beheerder kan dit.";

// One matching filter is enough, and an empty list matches nothing.
bool raakt(const std::vector<store::MailFilter>& filters, const store::Ticket& t) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const store::MailFilter& f) { return mail::FilterRaakt(t.MelderEmail, t.Onderwerp, f); });
}

// A rights answer that cannot be read counts as "no" here: nothing is moved on a guess.
bool jaVoorFilter(const Uitkomst<bool>& u, std::string_view wat) {
    if (!u) log::Line("mailfilter: " + std::string(wat) + " lezen: " + u.error().tekst());
    return u && *u;
}

// The tickets the trash choice names, for a user who holds the delete right somewhere.
std::vector<int64_t> teVerplaatsen(const Server& s, const store::Gebruiker& g, const store::Ticket& t,
                                   std::string_view keuze, const std::vector<store::MailFilter>& filters) {
    // "dit" takes the ticket itself without testing it against the filters. "alle" takes the
    // recent hits, so the ticket itself is among them only when it matches too. Any other value
    // moves nothing.
    std::vector<int64_t> ids;
    // The caller only knows that the user may delete in some team. Here each ticket must be
    // visible to the user and the delete right must hold in that ticket's own team, because the
    // hits come from all teams.
    auto magWeg = [&](const store::Ticket& x) {
        return jaVoorFilter(s.magTicket(g, x), "zicht op " + x.Nummer) &&
               jaVoorFilter(store::MagInTeam(s.db(), "ticket.verwijderen", x.TeamID, g), "recht ticket.verwijderen");
    };
    if (keuze == "dit" && magWeg(t)) ids.push_back(t.ID);
    if (keuze == "alle") {
        for (const store::Ticket& x : mailFilterTreffers(s.db(), filters))
            if (magWeg(x)) ids.push_back(x.ID);
    }
    return ids;
}

}  // namespace

// Each ticked box makes a filter of its own. With both ticked there are two filters, and a mail
// that matches either one is hit; it need not match both. A ticked box whose field is blank after
// trimming makes none, so the result can be empty. The trial and the making share this function,
// so they read the choice the same way.
std::vector<store::MailFilter> gekozenFilters(const http::Values& v) {
    std::vector<store::MailFilter> filters;
    const std::string_view afzender = text::TrimUnicode(v.Get("afzender"));
    const std::string_view onderwerp = text::TrimUnicode(v.Get("onderwerp"));
    if (v.Get("negeer_afzender") == "1" && !afzender.empty()) filters.emplace_back().Afzender = afzender;
    if (v.Get("negeer_onderwerp") == "1" && !onderwerp.empty()) filters.emplace_back().Onderwerp = onderwerp;
    return filters;
}

// Looks back 30 days. A failed read is logged and counts as no hits: the trial then shows zero and
// the trash choice "alle" moves nothing.
std::vector<store::Ticket> mailFilterTreffers(store::Store& db, const std::vector<store::MailFilter>& filters) {
    if (filters.empty()) return {};
    auto recent = store::RecenteTickets(db, db.NuMoment() - std::chrono::hours(24 * 30));
    if (!recent) {
        log::Line("mailfilter proef: tickets lezen: " + recent.error().tekst());
        return {};
    }
    std::vector<store::Ticket> treffers;
    // The tickets are moved out of `recent`, which is not used after this loop.
    for (store::Ticket& t : *recent)
        if (raakt(filters, t)) treffers.push_back(std::move(t));
    return treffers;
}

// The count covers all hits, the rows only the first few. Numbers and subjects are escaped because
// the result is written into the page as HTML.
std::string proefHtml(const i18n::Catalogus& talen, std::string_view taal, const std::vector<store::Ticket>& treffers) {
    const int64_t n = static_cast<int64_t>(treffers.size());
    std::string uit =
        "<p class=\"text-xs font-medium\">" + tmpl::EscapeHtml(talen.T(taal, "mailfilter.proef", {{"n", n}})) + "</p>";
    if (treffers.empty()) return uit;
    uit += "<ul class=\"mt-1 space-y-0.5 text-xs text-[var(--color-ink-soft)]\">";
    for (size_t i = 0; i < treffers.size() && i < kProefRegels; ++i) {
        uit += "<li><span class=\"font-mono\">" + tmpl::EscapeHtml(treffers[i].Nummer) + "</span> " +
               tmpl::EscapeHtml(treffers[i].Onderwerp) + "</li>";
    }
    if (treffers.size() > kProefRegels) uit += "<li>…</li>";
    return uit + "</ul>";
}

void mailFilterProef(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The hits name tickets of every team: only those who may make the filters see them.
    const store::Gebruiker g = s.gebruikerUit(r);
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (!t) return storeFout(w, t.error(), "ticket");
    if (!magOfWeiger(w, magMeldingenUit(s.db(), g, *t), kGeenFilterRecht)) return;
    // Set before the return below, so that a form with nothing ticked yet gets an empty piece of
    // HTML and not an error.
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    const auto filters = gekozenFilters(r.query);
    if (filters.empty()) return;
    const std::string taal = s.taalVan(r, g.ID);
    w.Write(proefHtml(s.talen(), taal, mailFilterTreffers(s.db(), filters)));
}

void mailFilterMaken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto gevonden = store::Haal(db, r.PathValue("nummer"));
    if (!gevonden) return storeFout(w, gevonden.error(), "ticket");
    // Moved into a local, since the next call fills in the reporter's address. That has to happen
    // before the checks and the filter making, which use t.MelderEmail.
    store::Ticket t = std::move(*gevonden);
    vulMelderEmail(db, t);
    if (!magOfWeiger(w, magMeldingenUit(db, g, t), kGeenFilterRecht)) return;
    // Without a reporter's address there is no one to mark or to filter on, so even a user with
    // the right is refused.
    if (text::TrimUnicode(t.MelderEmail).empty()) return http::Error(w, std::string(kGeenFilterRecht), 403);
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;

    // Anything but "1" means off. The store call below runs even without filters, because the
    // system mark can change on its own.
    const bool systeem = v.Get("systeem") == "1";
    const auto filters = gekozenFilters(v);
    auto gemarkeerd = store::MaakFiltersUitTicket(db, t, g, systeem, filters);
    if (!gemarkeerd) return storeFout(w, gemarkeerd.error(), "mailfilter uit " + t.Nummer);
    // A value above 0 is the user whose mark is recorded in the audit log; at 0 there is no such
    // user and nothing is logged.
    if (*gemarkeerd > 0)
        s.audit(r, "melder.systeemadres", "gebruiker", *gemarkeerd,
                std::string(systeem ? "systeemaccount aan: " : "systeemaccount uit: ") + t.MelderEmail);
    for (const store::MailFilter& f : filters)
        s.audit(r, "mail.filter", "ticket", t.ID,
                store::CodeRegel({"mailfilter", {{"afzender", f.Afzender}, {"onderwerp", f.Onderwerp}}}));

    std::vector<int64_t> weg;
    // The general delete right is asked first: without filters or without that right anywhere, the
    // tickets are not read at all.
    if (!filters.empty() && jaVoorFilter(store::Mag(db, "ticket.verwijderen", g), "recht ticket.verwijderen"))
        weg = teVerplaatsen(s, g, t, v.Get("prullenbak"), filters);
    if (!weg.empty()) {
        // The filters stand whatever happens to the move; a failed move only goes to the log.
        auto verplaatst = store::NaarPrullenbak(db, weg, false);
        if (!verplaatst) {
            log::Line("mailfilter uit " + t.Nummer + " naar de prullenbak: " + verplaatst.error().tekst());
        } else {
            // The number the store reports as moved, not the size of `weg`.
            const std::string aantal = std::to_string(verplaatst->Verplaatst);
            s.audit(r, "tickets.prullenbak", "ticket", t.ID, store::CodeRegel({"via_mailfilter", {{"n", aantal}}}));
            s.hub().stuur(0);
            // When the ticket itself went to the trash, the user goes to the overview with the
            // count. If only others moved, or the move failed, the code falls through to the
            // ticket page below.
            if (std::find(weg.begin(), weg.end(), t.ID) != weg.end())
                return naar(w, r, "/?melding=mailfilter&aantal=" + aantal);
        }
    }
    // Without filters only the system mark can have been saved, so that case has its own message.
    naar(w, r, ticketPad(t.Nummer) + "?melding=" + (filters.empty() ? "filter_opgeslagen" : "mailfilter"));
}

void mailFilterWeg(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)),
                     "Je mag de instellingen niet beheren."))
        return;
    // An ID that is no number gives 404 before the store is touched.
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    store::LogBijFout(store::WisMailFilter(s.db(), *id), "mailfilter " + std::to_string(*id) + " wissen");
    s.audit(r, "mail.filter_weg", "mail_filter", *id, "");
    naar(w, r, "/instellingen/tickets?melding=opgeslagen#inkomend");
}

void melderSysteemadres(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "gebruikers.beheren", s.gebruikerUit(r)), "Je mag gebruikers niet beheren."))
        return;
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    const bool aan = r.FormValue("aan") == "1";
    // On failure the user returns to the user list with an error, and no audit line is written for
    // a change that did not happen.
    if (auto z = store::ZetSysteemadres(s.db(), *id, aan); !z) {
        log::Line("systeemadres van gebruiker " + std::to_string(*id) + ": " + z.error().tekst());
        return naar(w, r, "/gebruikers?fout=1");
    }
    s.audit(r, "melder.systeemadres", "gebruiker", *id, aan ? "true" : "false");
    // `terug` is compared with one fixed word and never used as a path, so the redirect can only
    // lead to one of these two pages.
    if (r.query.Get("terug") == "instellingen") return naar(w, r, "/instellingen/tickets?melding=opgeslagen#inkomend");
    naar(w, r, "/gebruikers?melding=opgeslagen#gebruiker-" + std::to_string(*id));
}

// The guards only let in agents, or those who may reach the ticket. The specific right, such as
// managing settings or users, is checked in each handler.
void routesMailFilter(Server& s) {
    moet(s.route("POST /tickets/{nummer}/mailfilter", Bewaking::ticket, Baan::verzoek, op(s, mailFilterMaken)));
    moet(s.route("GET /tickets/{nummer}/mailfilter/proef", Bewaking::ticket, Baan::verzoek, op(s, mailFilterProef)));
    moet(s.route("POST /instellingen/mailfilter/{id}/weg", Bewaking::agent, Baan::verzoek, op(s, mailFilterWeg)));
    moet(s.route("POST /gebruikers/{id}/systeemadres", Bewaking::agent, Baan::verzoek, op(s, melderSysteemadres)));
}

}  // namespace orvanta::web
