// Mail to a ticket's caller or to one address, with settings, logo, system
// addresses and mailboxes read from the desk's store.
//
// `StoreInstellingen` and `StoreOmgeving` give the routing of route.h what it
// needs from a `store::Store`; each read goes to the store afresh, so a change
// of the SMTP settings or a mailbox is seen by the next mail. They keep a
// reference to the store and nothing else: safe from any thread the store is.
//
// `stuurTicketMail` sends an agent's reply as a ticket mail filled from a
// message text (see its comment); `verzend` and `StuurTekstAdres` here are the
// store-backed forms of those in route.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "mail/bijlage.h"
#include "mail/route.h"
#include "mail/smtp.h"
#include "store/store.h"
#include "store/ticket.h"
#include "store/toestand.h"

namespace orvanta::mail {

class StoreInstellingen : public Instellingen {
  public:
    explicit StoreInstellingen(store::Store& store) : store_(store) {}
    std::string Waarde(std::string_view sleutel) const override;
    std::string Geheim(std::string_view sleutel) const override;

  private:
    store::Store& store_;
};

class StoreOmgeving : public Verzendomgeving {
  public:
    explicit StoreOmgeving(store::Store& store) : store_(store) {}
    Smtp SmtpInstellingen() const override;
    std::optional<Logo> OrganisatieLogo() const override;
    bool IsSysteemadres(std::string_view adres) const override;
    // A mailbox that cannot be read counts as absent.
    std::optional<Postbus> LeesPostbus(std::int64_t id) const override;
    // Empty when the mailboxes cannot be read.
    std::vector<Postbus> ActievePostbussen() const override;
    // A Microsoft 365 mailbox whose Graph link holds a refresh token or an app secret.
    bool GraphKlaar(const Postbus& postbus) const override;
    Leeg VerstuurGraph(const Postbus& postbus, const GraphMail& mail) const override;

    store::Store& Opslag() const { return store_; }

  private:
    store::Store& store_;
};

// The ticket's caller address and the mailbox it came in by.
TicketAdres AdresVan(const store::Ticket& ticket);

// An agent's reply (`tekst`) to the ticket's caller, filled from the message
// text `sleutel` of the ticket's team (else the general one): its subject and
// text with the ticket's placeholder values, "tekst" being the reply. A blank
// filled subject becomes "[number] ticket subject", a blank filled text the
// reply unchanged. Then routed as `verzend`. `statusNaam` fills {{status}}: the
// ticket's status in words, in the language of the message.
[[nodiscard]] Leeg stuurTicketMail(const StoreOmgeving& omgeving, std::string_view sleutel, std::string_view tekst,
                                   const std::vector<std::string>& cc, const store::Ticket& ticket,
                                   std::string_view statusNaam, const std::vector<Bijlage>& bijlagen);
[[nodiscard]] Leeg stuurTicketMail(store::Store& store, std::string_view sleutel, std::string_view tekst,
                                   const std::vector<std::string>& cc, const store::Ticket& ticket,
                                   std::string_view statusNaam, const std::vector<Bijlage>& bijlagen);

[[nodiscard]] Leeg verzend(store::Store& store, std::string_view onderwerp, std::string_view tekst,
                           const std::vector<std::string>& cc, const store::Ticket& ticket,
                           const std::vector<Bijlage>& bijlagen);
[[nodiscard]] Leeg StuurTekstAdres(store::Store& store, std::string_view adres, std::string_view onderwerp,
                                   std::string_view tekst);

// The kinds of mail the desk sends on its own, as the status record `verzenden` names them.
namespace verzendsoort {
inline constexpr std::string_view Melder = "melder";            // to a ticket's caller
inline constexpr std::string_view Meldingen = "meldingen";      // an agent's notification digest
inline constexpr std::string_view Rapport = "rapport";          // a scheduled or sent-now report
inline constexpr std::string_view Probleem = "probleem";        // a problem's notice to staff
inline constexpr std::string_view Code = "code";                // a sign-in code
inline constexpr std::string_view Uitnodiging = "uitnodiging";  // an invitation
}  // namespace verzendsoort

// A failed delivery as a page names it: its class, or, when no way out is set up at all,
// the words that send the administrator to the settings.
store::FoutReden VerzendReden(store::Store& store, const Fout& f);

// Keeps the outcome of one mail of kind `soort` in the status record `verzenden`, which the
// administrator's notice and the SMTP card read: a failure with its class (its text goes to
// the log), a delivery clears an earlier failure. A failed write is logged.
void LegVerzendingVast(store::Store& store, std::string_view soort, const Leeg& uitkomst);

}  // namespace orvanta::mail
