// The Microsoft 365 wizard's sign-in actions: opening and cancelling the wizard, the own
// app registration, the service-desk account, an administrator's consent and the
// service-desk account's sign-in by a device code, and the poll that completes them.
//
// Each operation calls Microsoft first (30-second limits) and then stores its outcome in
// one transaction, so no reader sees half of it. A completed sign-in stores its refresh
// token and switches parts on only once the signed-in account is known to be the chosen
// one and no user of the desk; until then nothing of it is kept.
//
// What a step refused or completed is the wizard's notice (msbeheer/msmelding.h). Any
// thread may call these functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/koppelingen.h"
#include "store/store.h"

namespace orvanta::msbeheer {

// How the older connection routes word their texts for the reader.
struct msTaal {
    // A Dutch text of the desk in the reader's language, its %s filled with `args` in order.
    std::function<std::string(std::string_view nl, const std::vector<std::string>& args)> zeg;
    // An error of Microsoft's identity platform as advice the administrator can act on, translated.
    std::function<std::string(std::string_view fout)> microsoftFout;
};

// Where the browser goes next: a step of the wizard (empty: the section without step) and
// the redirect code (empty: none).
struct msVervolg {
    std::string stap;
    std::string melding;
    // A sign-in completed: the connection test is due.
    bool testen = false;

    bool operator==(const msVervolg&) const = default;
};

// Opens the wizard on the step "kies".
[[nodiscard]] Leeg msOpenen(store::Store& db);
// Closes the wizard and drops the pending code; tokens and switches stay.
[[nodiscard]] Leeg msAnnuleren(store::Store& db);

// A client id is a GUID (8-4-4-4-12 hexadecimal digits).
bool msGeldigeClient(std::string_view client);
// Saves the own app registration. An empty tenant becomes the domain of `beheerderAdres`;
// a tenant that is no GUID, domain name, "organizations" or "common" is refused.
// A new client id drops the stored ms_refresh: another client cannot refresh it.
[[nodiscard]] Uitkomst<msVervolg> msClientBewaren(store::Store& db, std::string_view client, std::string_view tenant,
                                                  std::string_view beheerderAdres);
// Saves the service-desk account; an address without "@" or of a user of the desk is refused.
[[nodiscard]] Uitkomst<msVervolg> msAccountBewaren(store::Store& db, std::string_view account);

// Asks a device code for an administrator's consent to the chosen parts.
[[nodiscard]] Uitkomst<msVervolg> msToestemmingBeginnen(store::Store& db);

// The sign-in form: the parts ticked ("on") and the optional account and tenant.
struct msStartFormulier {
    bool mail = false, chat = false, kanaalLezen = false, kanaalPosten = false;
    std::string account, tenant;
};
// Asks a device code for the service-desk account's sign-in.
[[nodiscard]] Uitkomst<msVervolg> msAanmeldenBeginnen(store::Store& db, const msStartFormulier& f);

// Asks Microsoft once whether the pending sign-in completed and stores the outcome.
[[nodiscard]] Uitkomst<msVervolg> msPollen(store::Store& db);

// The administrator removed the older app in Entra: its notice goes.
[[nodiscard]] Leeg msOudeAppKlaar(store::Store& db);

// Switches the Microsoft 365 mailbox of `adres` on: graph_mailbox, ms_mail_aan, and its
// Graph row by the one rule of store::MaakGraphPostbusActief, all written with the rest of `w`.
[[nodiscard]] Leeg msMailAanzetten(store::KoppelingWijziging& w, std::string_view adres);

}  // namespace orvanta::msbeheer
