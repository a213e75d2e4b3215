/*
 * Turns collected entries into mails and a Teams post. stuurMails splits the entries by address,
 * lets meldingenMail build a plain and an HTML body from the same groups, and sends each pair
 * through stuurMailHtml. stuurTeamsKanaal joins all entries into one message, using the stored
 * template or a fallback text. Those two log their failures and return nothing, whereas
 * stuurMailHtml and stuurMail hand the result to their caller.
 */
#include "notify/bezorging.h"

#include <map>
#include <set>

#include "http/http.h"
#include "log/log.h"
#include "mail/route.h"
#include "mail/store_omgeving.h"
#include "net/outside.h"
#include "store/adressen.h"
#include "store/berichten.h"
#include "store/store.h"
#include "store/teksten.h"
#include "teams/kanaal.h"
#include "template/template.h"
#include "text/text.h"

namespace orvanta::notify {

namespace {

using tmpl::EscapeHtml;

// regels points into the vector given to groepeer, so that vector must stay alive and unchanged
// while the groups are in use.
struct groep {
    std::string soort;
    std::vector<const startMelding*> regels;
};

// Entries grouped by kind in order of first appearance, without repeats of kind, number and text.
std::vector<groep> groepeer(const std::vector<startMelding>& meldingen) {
    std::vector<groep> groepen;
    std::set<std::string> gezien;
    for (const auto& m : meldingen) {
        // The subject is not part of the key: of two entries that differ only in onderwerp, the
        // first one stays.
        if (!gezien.insert(m.soort + "|" + m.nummer + "|" + m.tekst).second) continue;
        auto g = std::find_if(groepen.begin(), groepen.end(), [&](const groep& x) { return x.soort == m.soort; });
        // Inserting may move the vector's storage and invalidate g, so g is taken anew from the
        // return value before it is used.
        if (g == groepen.end()) g = groepen.insert(groepen.end(), groep{m.soort, {}});
        g->regels.push_back(&m);
    }
    return groepen;
}

std::string groepTitel(const Vertaler& t, std::string_view soort) {
    if (!soort.empty()) {
        const std::string sleutel = "regel." + std::string(soort) + ".naam";
        std::string naam = t(sleutel);
        // A result equal to the key means the catalogue has no such name. Kind "onbekende_regel"
        // asks for "regel.onbekende_regel.naam"; when that comes back unchanged, the general
        // heading is used.
        if (naam != sleutel) return naam;
    }
    return t("notificatie.mail_overig");
}

constexpr std::string_view kCelNummer =
    "<tr><td style=\"padding:6px 12px 6px 0;border-bottom:1px solid #e5e7eb;white-space:nowrap;"
    "font-family:Consolas,monospace;font-size:13px;vertical-align:top\">";
constexpr std::string_view kCelOnderwerp = "</td><td style=\"padding:6px 0;border-bottom:1px solid #e5e7eb\">";
constexpr std::string_view kCelTekst = "<tr><td colspan=\"2\" style=\"padding:6px 0;border-bottom:1px solid #e5e7eb\">";
constexpr std::string_view kTabel =
    "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" "
    "style=\"border-collapse:collapse;width:100%;max-width:680px\">";

}  // namespace

Vertaler vertalerVoor(store::InstellingLezer& instellingen, const i18n::Catalogus& catalogus) {
    return Vertaler{&catalogus, instellingen.InstellingOf(store::inst::MeldingTaal, "en")};
}

std::pair<std::string, std::string> meldingenMail(const Vertaler& t, const std::vector<startMelding>& meldingen,
                                                  std::string_view basis) {
    const std::string inleiding = t("notificatie.mail_inleiding");
    std::string tekst = inleiding + "\n";
    std::string html = "<p style=\"margin:0 0 16px\">" + EscapeHtml(inleiding) + "</p>";
    for (const auto& g : groepeer(meldingen)) {
        // The number counts what is left after dropping repeats: four entries of one kind, two of
        // them identical, give "(3)".
        const std::string kop = groepTitel(t, g.soort) + " (" + std::to_string(g.regels.size()) + ")";
        tekst += "\n" + kop + "\n";
        html += "<h3 style=\"margin:20px 0 6px;font-size:15px;color:#1f2933\">" + EscapeHtml(kop) + "</h3>";
        html += kTabel;
        for (const startMelding* m : g.regels) {
            // Without a ticket number there is nothing for the left column, so the entry's own
            // text spans both. Entries with a number show number and subject instead of tekst.
            if (m->nummer.empty()) {
                tekst += "• " + m->tekst + "\n";
                html += std::string(kCelTekst) + EscapeHtml(m->tekst) + "</td></tr>";
                continue;
            }
            tekst += "• " + m->nummer + "  " + m->onderwerp;
            std::string nummerCel = EscapeHtml(m->nummer);
            if (!basis.empty()) {
                // Two escapes for two contexts: PathEscape keeps the number within one URL
                // segment, and EscapeHtml below makes the whole link fit the href attribute. The
                // plain text takes the link without HTML escaping.
                const std::string link = std::string(basis) + "/tickets/" + http::PathEscape(m->nummer);
                tekst += "  " + link;
                nummerCel = "<a href=\"" + EscapeHtml(link) + "\" style=\"color:#0f766e;text-decoration:none\">" +
                            nummerCel + "</a>";
            }
            tekst += "\n";
            html += std::string(kCelNummer) + nummerCel + std::string(kCelOnderwerp) + EscapeHtml(m->onderwerp) +
                    "</td></tr>";
        }
        html += "</table>";
    }
    const std::string voet = t("notificatie.mail_voet");
    tekst += "\n" + voet + "\n";
    html += "<p style=\"margin:24px 0 0;font-size:12px;color:#6b7280\">" + EscapeHtml(voet) + "</p>";
    return {std::move(tekst), std::move(html)};
}

void stuurMails(store::Store& st, const Vertaler& t, const std::vector<startMelding>& meldingen) {
    if (meldingen.empty()) return;
    std::vector<std::string> volgorde;
    std::map<std::string, std::vector<startMelding>> perAdres;
    for (const auto& m : meldingen) {
        if (m.email.empty()) continue;
        // try_emplace reports true only the first time an address appears, so volgorde holds each
        // address once. The map by itself would iterate in alphabetical order and lose the order
        // of the entries.
        auto [plek, nieuw] = perAdres.try_emplace(m.email);
        if (nieuw) volgorde.push_back(m.email);
        plek->second.push_back(m);
    }
    if (volgorde.empty()) return;
    const std::string basis = store::EigenAdres(st);
    const std::string onderwerp = t("notificatie.mail_onderwerp");
    for (const auto& adres : volgorde) {
        // The worker stops: the mails not yet sent are left, each would only fail at once.
        if (net::OutsideCallStop().stop_requested()) {
            log::Line("meldingenmails: gestopt voordat elk adres zijn mail had");
            return;
        }
        auto [tekst, html] = meldingenMail(t, perAdres[adres], basis);
        const Leeg verstuurd = stuurMailHtml(st, adres, onderwerp, tekst, html);
        if (!verstuurd) log::Line("meldingenmail aan " + adres + ": " + verstuurd.error().tekst());
        // Gets the result of a success as well as a failure. Addresses skipped by the stop above
        // are not recorded.
        mail::LegVerzendingVast(st, mail::verzendsoort::Meldingen, verstuurd);
    }
}

void stuurTeamsKanaal(store::Store& st, const Vertaler& t, const std::vector<startMelding>& meldingen) {
    // Tested before the channel settings are read, so a pass without entries or with the channel
    // switched off does no further work.
    if (meldingen.empty() || st.Instelling(store::inst::MeldingenKanaal) != "1") return;
    const teams::KanaalConfig kanaal = teams::KanaalUitInstellingen(st);
    if (!kanaal.Compleet()) return;
    std::string regels;
    // Each line uses tekst, also for entries with a ticket number, and carries no link. Entries
    // "A" and "B" become "• A" and "• B" on two lines, without a trailing line break.
    for (const auto& m : meldingen) {
        if (!regels.empty()) regels += "\n";
        regels += "• " + m.tekst;
    }
    std::string bericht;
    // Three outcomes: a read error is logged, a missing template passes silently, and a found one
    // is filled in. The first two leave bericht empty, which the fallback further down picks up.
    if (auto sjabloon = store::Bericht(st, "teams_kanaal", 0); !sjabloon) {
        log::Line("kanaalbericht: sjabloon lezen: " + sjabloon.error().tekst());
    } else if (*sjabloon) {
        // The text as the desk seeded it is read in the language of messages; one the
        // administrator wrote goes out as he wrote it.
        const std::string& tekst =
            store::IsStandaardBericht(**sjabloon) ? t("bericht.teams_kanaal.tekst") : (*sjabloon)->Tekst;
        bericht = store::VulBericht(tekst, {{"tekst", regels}});
    }
    // Also catches a template that is blank after filling, so the post has a heading and the entry
    // lines instead of only white space.
    if (text::Trim(bericht).empty()) bericht = t("notificatie.kanaal_kop") + "\n" + regels;
    if (auto gepost = kanaal.Post(kanaal.TeamID, kanaal.KanaalID, "messages", bericht); !gepost)
        log::Line("meldingen in het Teams-kanaal: " + gepost.error().tekst());
}

Leeg stuurMailHtml(store::Store& st, std::string_view aan, std::string_view onderwerp, std::string_view tekst,
                   std::string_view html) {
    const mail::StoreOmgeving omgeving(st);
    // Checked before sending so that a desk without any mail route gets the fixed text
    // kGeenMailverzending rather than a transport error. An active Microsoft 365 account that is
    // not usable does not count as a route by itself.
    if (!mail::KanVersturen(omgeving)) return fout(std::string(kGeenMailverzending), FoutSoort::ongeldig);
    return mail::StuurHtmlAdres(omgeving, aan, onderwerp, tekst, html);
}

Leeg stuurMail(store::Store& st, std::string_view aan, std::string_view onderwerp, std::string_view tekst) {
    const mail::StoreOmgeving omgeving(st);
    // Same check and same error text as in stuurMailHtml, so callers can treat both routes alike;
    // only the final send call differs.
    if (!mail::KanVersturen(omgeving)) return fout(std::string(kGeenMailverzending), FoutSoort::ongeldig);
    return mail::StuurTekstAdres(omgeving, aan, onderwerp, tekst);
}

}  // namespace orvanta::notify
