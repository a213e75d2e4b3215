/*
 * Picks the way out for each outgoing mail: a mailbox with protocol "graph" that the environment
 * reports ready, or else the configured SMTP server. Settings, mailboxes, the logo and the Graph
 * call itself come from the Verzendomgeving passed in, so nothing is kept here between calls.
 * Ticket mail may go out through the ticket's own mailbox, while mail to a bare address looks only
 * at the active ones. When neither way is available the caller gets the kGeenMailserver error.
 */
#include "mail/route.h"

#include <cctype>

#include "text/text.h"

namespace orvanta::mail {

namespace {

Leeg viaGraph(const Verzendomgeving& omgeving, const Postbus& postbus, std::string_view aan, std::string_view onderwerp,
              std::string_view tekst, const std::vector<std::string>& cc, const std::vector<Bijlage>& bijlagen,
              const std::optional<Logo>& logo) {
    GraphMail mail{postbus.Adres, std::string(aan), std::string(onderwerp), std::string(tekst), false, cc, bijlagen,
                   logo};
    // Without a logo the body stays plain text; with one it is rebuilt as HTML, and IsHtml has to
    // change along with it.
    if (logo) {
        mail.Inhoud = Html(tekst, logo);
        mail.IsHtml = true;
    }
    return omgeving.VerstuurGraph(postbus, mail);
}

}  // namespace

// The base version refuses, so an environment whose GraphKlaar can return true has to override
// this.
Leeg Verzendomgeving::VerstuurGraph(const Postbus&, const GraphMail&) const {
    return fout(std::string(kGeenMailserver), FoutSoort::ongeldig);
}

Leeg verzend(const Verzendomgeving& omgeving, std::string_view onderwerp, std::string_view tekst,
             const std::vector<std::string>& cc, const TicketAdres& ticket, const std::vector<Bijlage>& bijlagen) {
    std::string aan(text::Trim(ticket.MelderEmail));
    if (aan.empty()) return fout(std::string(kGeenMelderAdres), FoutSoort::ongeldig);
    // Nothing is sent to a system address, yet the caller sees success.
    if (omgeving.IsSysteemadres(aan)) return {};

    auto logo = omgeving.OrganisatieLogo();
    Smtp smtp = omgeving.SmtpInstellingen();
    smtp.Bijlagen = bijlagen;
    smtp.CC = cc;

    std::vector<Postbus> kandidaten;
    if (ticket.MailAccountID > 0) {
        if (auto eigen = omgeving.LeesPostbus(ticket.MailAccountID)) kandidaten.push_back(*eigen);
    }
    // The ticket's own mailbox is tried even with SMTP configured; the other active ones join only
    // without it. A ticket on a pop3 mailbox thus goes out by SMTP if that is set, otherwise by
    // the first ready Graph mailbox.
    if (!smtp.Ingesteld()) {
        for (auto& p : omgeving.ActievePostbussen()) kandidaten.push_back(std::move(p));
    }
    for (const auto& p : kandidaten) {
        if (p.Protocol == "graph" && omgeving.GraphKlaar(p)) {
            // The first ready mailbox decides: if its send fails, that error is returned and
            // neither another mailbox nor SMTP is tried.
            return viaGraph(omgeving, p, aan, onderwerp, tekst, cc, bijlagen, logo);
        }
    }
    if (smtp.Ingesteld()) return smtp.verstuur(aan, onderwerp, tekst, "", logo);
    return fout(std::string(kGeenMailserver), FoutSoort::ongeldig);
}

Leeg StuurTekst(const Verzendomgeving& omgeving, const TicketAdres& ticket, std::string_view onderwerp,
                std::string_view tekst, const std::vector<std::string>& cc) {
    return verzend(omgeving, onderwerp, tekst, cc, ticket, {});
}

std::optional<Postbus> VerzendPostbus(const Verzendomgeving& omgeving) {
    for (auto& p : omgeving.ActievePostbussen())
        if (p.Protocol == "graph" && omgeving.GraphKlaar(p)) return std::move(p);
    return std::nullopt;
}

bool KanVersturen(const Verzendomgeving& omgeving) {
    return VerzendPostbus(omgeving) || omgeving.SmtpInstellingen().Ingesteld();
}

Leeg StuurTekstAdres(const Verzendomgeving& omgeving, std::string_view adres, std::string_view onderwerp,
                     std::string_view tekst) {
    if (omgeving.IsSysteemadres(adres)) return {};
    auto logo = omgeving.OrganisatieLogo();
    // Here any ready Graph mailbox goes before SMTP, unlike in verzend.
    if (auto p = VerzendPostbus(omgeving)) return viaGraph(omgeving, *p, adres, onderwerp, tekst, {}, {}, logo);
    Smtp smtp = omgeving.SmtpInstellingen();
    smtp.Bijlagen.clear();
    smtp.CC.clear();
    if (smtp.Ingesteld()) return smtp.verstuur(adres, onderwerp, tekst, "", logo);
    return fout(std::string(kGeenMailserver), FoutSoort::ongeldig);
}

Leeg StuurHtmlAdres(const Verzendomgeving& omgeving, std::string_view adres, std::string_view onderwerp,
                    std::string_view tekst, std::string_view html) {
    if (omgeving.IsSysteemadres(adres)) return {};
    auto logo = omgeving.OrganisatieLogo();
    if (auto p = VerzendPostbus(omgeving)) {
        // Graph gets only the HTML body; tekst is used on the SMTP route alone, which passes both.
        GraphMail mail{p->Adres, std::string(adres), std::string(onderwerp), Omlijst(html, logo), true, {}, {}, logo};
        return omgeving.VerstuurGraph(*p, mail);
    }
    Smtp smtp = omgeving.SmtpInstellingen();
    smtp.Bijlagen.clear();
    smtp.CC.clear();
    if (smtp.Ingesteld()) return smtp.verstuur(adres, onderwerp, tekst, Omlijst(html, logo), logo);
    return fout(std::string(kGeenMailserver), FoutSoort::ongeldig);
}

}  // namespace orvanta::mail
