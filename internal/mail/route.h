// Choosing the way out for mail to a ticket's caller or to one address.
//
// Three routes exist: the ticket's own Microsoft 365 mailbox, SMTP, and the
// first usable active Microsoft 365 mailbox. `verzend` (ticket mail) prefers the
// ticket's own mailbox, then SMTP, and only without SMTP any active Microsoft 365
// mailbox; `StuurTekstAdres` prefers any usable Microsoft 365 mailbox, then SMTP.
// No route is tried after a failed one. Nothing is sent, and no error given, for
// a system address. Every mail carries the organisation logo when one is set.
//
// What the routing needs of the rest of the desk comes through `Verzendomgeving`,
// read afresh on every call; the calls keep no state of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "mail/bijlage.h"
#include "mail/logo.h"
#include "mail/smtp.h"

namespace orvanta::mail {

// A mailbox record, as far as routing looks at it.
struct Postbus {
    std::int64_t ID = 0;
    std::string Adres;
    std::string Protocol;  // "imap", "pop3" or "graph"
    bool Actief = false;
};

// What a ticket contributes to its mail.
struct TicketAdres {
    std::string MelderEmail;
    std::int64_t MailAccountID = 0;  // the mailbox the ticket came in by; 0 when none
};

// One mail for the Microsoft 365 route.
struct GraphMail {
    std::string Van;  // the mailbox's address
    std::string Aan;
    std::string Onderwerp;
    std::string Inhoud;
    bool IsHtml = false;  // Inhoud is HTML: a framed body, or Html(text, logo) for a text with a logo
    std::vector<std::string> CC;
    std::vector<Bijlage> Bijlagen;
    std::optional<Logo> logo;
};

class Verzendomgeving {
  public:
    virtual ~Verzendomgeving() = default;
    virtual Smtp SmtpInstellingen() const = 0;  // SmtpUitInstellingen of the store
    virtual std::optional<Logo> OrganisatieLogo() const = 0;
    virtual bool IsSysteemadres(std::string_view adres) const = 0;
    virtual std::optional<Postbus> LeesPostbus(std::int64_t id) const = 0;
    virtual std::vector<Postbus> ActievePostbussen() const = 0;  // in id order

    // Whether the mailbox's Microsoft 365 configuration is usable, and sending
    // through it. The store's environment asks Graph; these defaults (every
    // "graph" mailbox counts, sending answers that no mail server is set up)
    // serve environments without a Microsoft 365 link.
    virtual bool GraphKlaar(const Postbus& postbus) const { return postbus.Protocol == "graph"; }
    virtual Leeg VerstuurGraph(const Postbus& postbus, const GraphMail& mail) const;
};

inline constexpr std::string_view kGeenMailserver = "er is nog geen mailserver ingesteld om te versturen";
inline constexpr std::string_view kGeenMelderAdres = "dit ticket heeft geen e-mailadres van de melder";

// A ticket mail to the caller, with CC and attachments.
[[nodiscard]] Leeg verzend(const Verzendomgeving& omgeving, std::string_view onderwerp, std::string_view tekst,
                           const std::vector<std::string>& cc, const TicketAdres& ticket,
                           const std::vector<Bijlage>& bijlagen);

// A plain ticket mail without attachments to the caller (sign-in and desk mails).
[[nodiscard]] Leeg StuurTekst(const Verzendomgeving& omgeving, const TicketAdres& ticket, std::string_view onderwerp,
                              std::string_view tekst, const std::vector<std::string>& cc);

// The way out for mail to one address: the first active Microsoft 365 mailbox whose
// link is usable; none means SMTP when it is set up.
std::optional<Postbus> VerzendPostbus(const Verzendomgeving& omgeving);
// Whether mail to one address has a way out at all (such a mailbox, or SMTP set up).
bool KanVersturen(const Verzendomgeving& omgeving);

// A plain mail to one address, no CC, no attachments.
[[nodiscard]] Leeg StuurTekstAdres(const Verzendomgeving& omgeving, std::string_view adres, std::string_view onderwerp,
                                   std::string_view tekst);
// A mail to one address with a ready HTML body, sent in the mail frame with the logo
// (Omlijst) by the same choice of route; `tekst` is the plain form handed to SMTP.
[[nodiscard]] Leeg StuurHtmlAdres(const Verzendomgeving& omgeving, std::string_view adres, std::string_view onderwerp,
                                  std::string_view tekst, std::string_view html);

}  // namespace orvanta::mail
