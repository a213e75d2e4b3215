/*
 * Connects mail routing to the desk's store and records how deliveries went. The store-taking
 * functions wrap the store in a short-lived `StoreOmgeving` and hand over to the routing, which
 * asks it for settings, logo and mailboxes as needed. `stuurTicketMail` first fills subject and
 * text from a template. `LegVerzendingVast` stands apart from sending: a caller gives it the
 * outcome afterwards, and it updates the status record.
 */
#include "mail/store_omgeving.h"

#include <cctype>

#include "log/log.h"
#include "mail/graphpostbus.h"
#include "store/adressen.h"
#include "store/berichten.h"
#include "store/teksten.h"

namespace orvanta::mail {

namespace {

// True for an empty string too. The loop takes unsigned char because `std::isspace` is undefined
// for negative values, which bytes of accented letters can be.
bool blanco(std::string_view s) {
    for (unsigned char c : s)
        if (!std::isspace(c)) return false;
    return true;
}

Postbus alsPostbus(const store::MailAccount& m) {
    return Postbus{m.ID, m.Adres, m.Protocol, m.Actief};
}

}  // namespace

std::string StoreInstellingen::Waarde(std::string_view sleutel) const {
    return store_.Instelling(sleutel);
}

std::string StoreInstellingen::Geheim(std::string_view sleutel) const {
    return store_.Geheim(sleutel);
}

Smtp StoreOmgeving::SmtpInstellingen() const {
    // The temporary settings reader is enough, since the resulting `Smtp` holds its own strings.
    return SmtpUitInstellingen(StoreInstellingen(store_));
}

std::optional<Logo> StoreOmgeving::OrganisatieLogo() const {
    return LaadLogo(store_.Instelling(store::inst::OrganisatieLogo), store_.Data());
}

bool StoreOmgeving::IsSysteemadres(std::string_view adres) const {
    // An address that cannot be checked is treated as a system address: no mail
    // goes out to it, and the log says why.
    auto systeem = store::IsSysteemadres(store_, adres);
    // Tests whether the lookup failed, not its answer; a successful "no" passes on to the last
    // line.
    if (!systeem) {
        log::Line("systeemadres " + std::string(adres) + " lezen: " + systeem.error().tekst());
        return true;
    }
    return *systeem;
}

// A read error and an unknown id look the same to the routing, which then goes on as if the ticket
// had no mailbox.
std::optional<Postbus> StoreOmgeving::LeesPostbus(std::int64_t id) const {
    auto m = store::HaalMailAccount(store_, id);
    if (!m) return std::nullopt;
    return alsPostbus(*m);
}

std::vector<Postbus> StoreOmgeving::ActievePostbussen() const {
    std::vector<Postbus> uit;
    auto lijst = store::LijstMailAccounts(store_);
    // A failed read gives an empty list without an error, so the choice falls to SMTP or to "no
    // mail server".
    if (!lijst) return uit;
    for (const auto& m : *lijst)
        if (m.Actief) uit.push_back(alsPostbus(m));
    return uit;
}

bool StoreOmgeving::GraphKlaar(const Postbus& postbus) const {
    // The protocol is tested first, so the Graph configuration is looked up only for mailboxes
    // that can have one.
    return postbus.Protocol == "graph" && GraphConfig(store_, postbus.Adres).Klaar();
}

Leeg StoreOmgeving::VerstuurGraph(const Postbus& postbus, const GraphMail& mail) const {
    return VerstuurViaGraph(store_, postbus, mail);
}

TicketAdres AdresVan(const store::Ticket& ticket) {
    return TicketAdres{ticket.MelderEmail, ticket.MailAccountID};
}

Leeg stuurTicketMail(const StoreOmgeving& omgeving, std::string_view sleutel, std::string_view tekst,
                     const std::vector<std::string>& cc, const store::Ticket& ticket, std::string_view statusNaam,
                     const std::vector<Bijlage>& bijlagen) {
    // Refused before the template is read, so a ticket without a caller address gives this error
    // whatever state its texts are in.
    if (blanco(ticket.MelderEmail)) return fout(std::string(kGeenMelderAdres), FoutSoort::ongeldig);
    store::Store& store = omgeving.Opslag();
    store::BerichtTemplate bericht;
    // A failed read ends the call, but a missing template does not: `bericht` then stays empty and
    // both fallbacks below apply.
    if (auto b = PROBEER(store::Bericht(store, sleutel, ticket.TeamID))) bericht = std::move(*b);
    const store::Waarden waarden = store::BerichtWaarden(store, tekst, ticket, statusNaam);

    std::string onderwerp = store::VulBericht(bericht.Onderwerp, waarden);
    // Judged after filling, so a template holding only placeholders without a value also falls
    // back. Number "T-12" with subject "Printer" gives "[T-12] Printer".
    if (blanco(onderwerp)) onderwerp = "[" + ticket.Nummer + "] " + ticket.Onderwerp;
    std::string inhoud = store::VulBericht(bericht.Tekst, waarden);
    if (blanco(inhoud)) inhoud = std::string(tekst);
    return verzend(omgeving, onderwerp, inhoud, cc, AdresVan(ticket), bijlagen);
}

Leeg stuurTicketMail(store::Store& store, std::string_view sleutel, std::string_view tekst,
                     const std::vector<std::string>& cc, const store::Ticket& ticket, std::string_view statusNaam,
                     const std::vector<Bijlage>& bijlagen) {
    // The temporary environment lives until the whole call has returned, so passing it by
    // reference is sound.
    return stuurTicketMail(StoreOmgeving(store), sleutel, tekst, cc, ticket, statusNaam, bijlagen);
}

Leeg verzend(store::Store& store, std::string_view onderwerp, std::string_view tekst,
             const std::vector<std::string>& cc, const store::Ticket& ticket, const std::vector<Bijlage>& bijlagen) {
    // The environment as first argument selects the routing overload of `verzend`; passing the
    // store on would call this function again.
    return verzend(StoreOmgeving(store), onderwerp, tekst, cc, AdresVan(ticket), bijlagen);
}

Leeg StuurTekstAdres(store::Store& store, std::string_view adres, std::string_view onderwerp, std::string_view tekst) {
    return StuurTekstAdres(StoreOmgeving(store), adres, onderwerp, tekst);
}

store::FoutReden VerzendReden(store::Store& store, const Fout& f) {
    // Looks at the present setup rather than at the error, so with no route available the reason
    // names that, whatever `f` says.
    if (!KanVersturen(StoreOmgeving(store))) return {"mail.fout_geen_mailserver", {}};
    return store::RedenVoorFout(f);
}

void LegVerzendingVast(store::Store& store, std::string_view soort, const Leeg& uitkomst) {
    namespace toestand = store::toestand;
    if (uitkomst) {
        // Most deliveries find no failure standing: they read, and write nothing.
        auto nu = store::HaalToestand(store, toestand::Verzenden);
        // Stops as well when the record cannot be read: a success is written only over a failure
        // known to be standing.
        if (!nu || nu->Soort != store::ToestandSoort::fout) return;
        store::LogBijFout(store::ZetToestand(store, toestand::Verzenden, store::ToestandSoort::ok, ""),
                          "verzending bewaren");
        return;
    }
    store::FoutReden reden = VerzendReden(store, uitkomst.error());
    // Adds the kind of mail, such as "rapport", to the values kept with the reason, before they
    // are serialised below.
    reden.waarden["mail"] = std::string(soort);
    // The outcome of this write goes only to the log, so a record that cannot be saved does not
    // reach the caller as a mail error.
    store::LogBijFout(store::ZetToestand(store, toestand::Verzenden, store::ToestandSoort::fout, reden.code,
                                         store::SchrijfWaarden(reden.waarden), uitkomst.error().tekst()),
                      "verzendfout bewaren");
}

}  // namespace orvanta::mail
