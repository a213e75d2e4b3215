/*
 * Builds the messages that tell administrators about the state of the installation, such as a
 * failed backup, an expiring certificate or a closed firewall. beheerMeldingen gathers what only
 * the running server knows into MeldingOmstandigheden, and bouwBeheerMeldingen combines that with
 * the settings and states in the database. beheerMeldingenData wraps the result as records for the
 * templates. Nothing is stored here: a message appears as long as its condition holds, and the
 * order of the checks is the order on the page.
 */
#include "web/beheermeldingen.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>

#include "backup/backup.h"
#include "crypto/certificate.h"
#include "i18n/catalogus.h"
#include "store/kalender.h"
#include "store/store.h"
#include "store/toestand.h"
#include "web/firewallhaken.h"
#include "web/kader.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// Pages can be built on several threads at once; call_once makes the registration happen a single
// time and lets other callers wait until it is complete. A field added to beheerMelding must be
// added here too before a template can use it.
void registreer() {
    static std::once_flag klaar;
    std::call_once(klaar, [] {
        tmpl::RecordBuilder<beheerMelding>("beheerMelding")
            .Field("Tekst", &beheerMelding::Tekst)
            .Field("Ernstig", &beheerMelding::Ernstig)
            .Field("Actie", &beheerMelding::Actie)
            .Field("Waarde", &beheerMelding::Waarde)
            .Field("ActieTekst", &beheerMelding::ActieTekst)
            .Field("Weg", &beheerMelding::Weg)
            .Field("Link", &beheerMelding::Link)
            .Field("LinkTekst", &beheerMelding::LinkTekst)
            .Register();
    });
}

}  // namespace

// A name that does not read as a date is returned unchanged, so the message still identifies the
// backup.
std::string backupDatum(store::Store& db, std::string_view naam) {
    const auto dag = store::LeesDatum(naam);
    if (!dag) return std::string(naam);
    const sla::Zone& zone = store::Tijdzone(db);
    // The same zone is used to find the start of the day and to format it. Midnight of 5 March in
    // Amsterdam is 23:00 on 4 March in UTC, so mixing zones could show the day before.
    return store::Formatteer(store::TijdTekst(store::BeginVanDag(*dag, zone)), store::Patroon::datum, zone);
}

// Returns an empty string when there is nothing to report, which the caller takes as no message.
std::string verzendFoutTekst(store::Store& db, const i18n::Catalogus& talen, std::string_view taal) {
    auto t = store::HaalToestand(db, store::toestand::Verzenden);
    if (!t || t->Soort != store::ToestandSoort::fout) return {};
    store::ToestandWaarden w = store::LeesWaarden(t->Waarde);
    // Only a mail the desk sent on its own names its kind; a page's own failure (an agent's
    // reply) was said on that page.
    static constexpr std::string_view kSoorten[] = {"melder",   "meldingen", "rapport",
                                                    "probleem", "code",      "uitnodiging"};
    // Part of a translation key further down, so a kind added to kSoorten also needs a text
    // "melding.verzenden_mail." followed by that kind.
    const std::string mail = w["mail"];
    if (std::find(std::begin(kSoorten), std::end(kSoorten), mail) == std::end(kSoorten)) return {};
    // The remaining values belong to the error itself and fill the placeholders of its text;
    // "mail" is left out because it was used for the kind.
    std::vector<i18n::Paar> klasseWaarden;
    for (const auto& [naam, waarde] : w)
        if (naam != "mail") klasseWaarden.emplace_back(naam, waarde);
    // The error is translated first and then placed in the sentence around it. A state without a
    // code gets the general error text.
    return talen.T(taal, "melding.verzenden_mislukt",
                   {{"mail", talen.T(taal, "melding.verzenden_mail." + mail)},
                    {"tijd", store::Formatteer(t->Op, store::Patroon::datumTijd, store::Tijdzone(db))},
                    {"fout", talen.T(taal, t->Code.empty() ? "toestand.fout_algemeen" : t->Code, klasseWaarden)}});
}

// Takes the circumstances as a parameter instead of asking the server, so it can run with any
// combination of them. The checks are independent, and several messages can appear together.
std::vector<beheerMelding> bouwBeheerMeldingen(store::Store& db, const i18n::Catalogus& talen, std::string_view taal,
                                               const MeldingOmstandigheden& o) {
    auto t = [&](std::string_view sleutel, std::initializer_list<i18n::Paar> args = {}) {
        return talen.T(taal, sleutel, args);
    };
    // The first argument is finished text, but linkTekst is a translation key that is looked up
    // here. Passing translated text for it would look up a key that does not exist.
    auto metLink = [&](std::string tekst, bool ernstig, std::string_view link, std::string_view linkTekst) {
        beheerMelding m;
        m.Tekst = std::move(tekst);
        m.Ernstig = ernstig;
        m.Link = std::string(link);
        m.LinkTekst = t(linkTekst);
        return m;
    };
    std::vector<beheerMelding> uit;

    if (auto poort = store::HaalToestand(db, store::toestand::Poort);
        poort && poort->Soort == store::ToestandSoort::fout) {
        // "poort" and "terug" go into the text as they are, while "fout" holds a translation key
        // and is translated first.
        auto w = store::LeesWaarden(poort->Waarde);
        uit.push_back(metLink(t(poort->Code, {{"poort", w["poort"]}, {"terug", w["terug"]}, {"fout", t(w["fout"])}}),
                              true, "/instellingen#netwerk", "melding.naar_poort"));
    }

    // Left out when the caller sets backupOpPagina; the failed restore below has no such
    // exception.
    if (std::string code = store::ToestandFoutCode(db, store::toestand::Backup); !code.empty() && !o.backupOpPagina)
        uit.push_back(metLink(t("melding.backup_mislukt", {{"fout", t(code)}}), true, "/instellingen#bewaren",
                              "melding.naar_backups"));

    if (std::string code = store::ToestandFoutCode(db, store::toestand::Herstel); !code.empty())
        uit.push_back(metLink(t("melding.herstel_mislukt", {{"fout", t(code)}}), true, "/instellingen#bewaren",
                              "melding.naar_backups"));

    if (auto naam = backup::WachtendHerstel(db)) {
        beheerMelding m = metLink(t("melding.herstel_wacht", {{"datum", backupDatum(db, *naam)}}), true,
                                  "/instellingen#bewaren", "melding.naar_backups");
        // Besides the link this message gets an action with a value and a button text, so the
        // waiting restore can be withdrawn from the message.
        m.Actie = std::string(kHerstelIntrekken);
        m.Waarde = "intrekken";
        m.ActieTekst = t("melding.herstel_intrekken");
        uit.push_back(std::move(m));
    }

    // Both conditions must hold: no choice was recorded and the number of years is 0. A recorded
    // choice silences the message, even with 0 years.
    if (db.Instelling(store::inst::BewaartermijnGekozen) != "1" && db.Getal(store::inst::ArchiefVerwijderNaJaren) == 0)
        uit.push_back(
            metLink(t("melding.geen_bewaartermijn"), false, "/instellingen#bewaren", "melding.bewaartermijn_kiezen"));

    if (o.proxyGezien && db.Instelling(store::inst::AchterProxy) != "1")
        uit.push_back(metLink(t("melding.proxy"), false, "/instellingen#beveiliging", "melding.naar_beveiliging"));

    // Read once for two checks. An empty source hides an old HTTPS error; only the source "upload"
    // leads to the check on the expiry date.
    std::string bron = db.Instelling(store::inst::HttpsBron);
    if (std::string code = store::ToestandFoutCode(db, store::toestand::Https); !code.empty() && !bron.empty())
        uit.push_back(
            metLink(t("melding.https_fout", {{"fout", t(code)}}), true, "/instellingen/https", "melding.naar_https"));

    if (bron == "upload") {
        // An expired certificate stays on screen: the remaining time is then below zero.
        auto einde = crypto::CertificateNotAfter(db.Instelling(store::inst::HttpsCert));
        const std::time_t nu = std::chrono::system_clock::to_time_t(o.nu);
        // Converted to whole seconds to compare with the difference of two time_t values. With
        // exactly the margin left there is no message yet; one second less gives it. A certificate
        // whose end date cannot be read gives none here.
        const std::time_t marge = std::chrono::seconds(kCertificaatWaarschuwing).count();
        if (einde && *einde - nu < marge) {
            uit.push_back(
                metLink(t("melding.https_verloopt",
                          {{"datum", store::Formatteer(store::TijdTekst(std::chrono::system_clock::from_time_t(*einde)),
                                                       store::Patroon::datum, store::Tijdzone(db))}}),
                        true, "/instellingen/https?stap=upload", "melding.https_vervangen"));
        }
    }

    // The stored state alone is not enough: the message also requires that the server is on the
    // reserve port now, so a leftover state stays silent once the normal port is back in use.
    if (auto terugval = store::HaalToestand(db, store::toestand::HttpsTerugval);
        terugval && terugval->Soort == store::ToestandSoort::fout && o.httpsPoort == kHTTPSReservePoort) {
        const std::string poort = store::LeesWaarden(terugval->Waarde)["poort"];
        uit.push_back(metLink(t("melding.https_terugval",
                                {{"poort", poort}, {"fout", t(terugval->Code)}, {"reserve", kHTTPSReservePoort}}),
                              false, "/instellingen/https", "melding.naar_https"));
    }

    if (std::string tekst = verzendFoutTekst(db, talen, taal); !tekst.empty())
        uit.push_back(metLink(std::move(tekst), true, "/koppelingen#smtp", "melding.naar_verzenden"));

    // Only a rule set that was read and lacks the rule is closed: unknown says nothing.
    if (store::ToestandWaarde(db, store::toestand::Start, store::startwaarde::FirewallVraag) == "1" && o.firewall &&
        o.firewall() == platform::FirewallState::closed) {
        beheerMelding m;
        m.Tekst = t("melding.firewall", {{"poort", o.httpPoort}});
        // Without the route there is nothing to post to, so the message then consists of text
        // alone, without a button or the choice "later".
        if (o.firewallRoute) {
            m.Actie = "/instellingen/firewall";
            m.Waarde = "open";
            m.ActieTekst = t("melding.firewall_open");
            m.Weg = "later";
        }
        uit.push_back(std::move(m));
    }
    return uit;
}

int HTTPSPoort(const Server& s) {
    return s.HTTPSPoort();
}

std::vector<beheerMelding> beheerMeldingen(const Server& s, std::string_view taal, bool backupOpPagina) {
    MeldingOmstandigheden o;
    o.backupOpPagina = backupOpPagina;
    o.proxyGezien = s.proxyRecentGezien();
    o.httpPoort = s.Poort();
    o.httpsPoort = HTTPSPoort(s);
    // Passed as a function so that the firewall is read only when the other conditions hold.
    // Capturing s by reference is fine because o does not outlive this call.
    o.firewall = [&s] { return firewallStaat(s); };
    o.firewallRoute = heeftRoute(s, "POST /instellingen/firewall");
    return bouwBeheerMeldingen(s.db(), s.talen(), taal, o);
}

tmpl::List beheerMeldingenData(const Server& s, std::string_view taal, bool backupOpPagina) {
    // Must come before the first Record value below, which relies on the registered fields.
    registreer();
    tmpl::List lijst;
    // The vector is a temporary that lives until the loop ends, so its elements can be moved out.
    // Each record then shares ownership of its own message and does not depend on the vector.
    for (auto& m : beheerMeldingen(s, taal, backupOpPagina))
        lijst.push_back(tmpl::Value::Record(std::make_shared<const beheerMelding>(std::move(m))));
    return lijst;
}

}  // namespace orvanta::web
