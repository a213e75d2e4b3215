// Microsoft 365 mailboxes through Microsoft Graph: reading the unread inbox
// mail with attachments and internet headers, marking messages read, and
// sending with CC, attachments and the inline logo.
//
// A `Config` is built for each use from the settings (`UitInstellingen`,
// `VoorPostbus`) and passed by value; nothing is cached, not even the access
// token: each operation asks for one token and uses it for all its requests.
// Three kinds of token:
//   - the desk's delegated link: `Delegatie` (the token service, which keeps
//     the link's refresh token current under its own lock);
//   - a linked shared mailbox: its own refresh token (mail_refresh), exchanged
//     here; a rotated refresh token is stored back sealed under mail_refresh,
//     under a lock of this file, so the link does not die when the old one
//     expires. Before it has a token of its own it is read with the desk's
//     delegated token, and nothing is stored for it;
//   - app-only: tenant, client id and client secret.
// Any thread may call these functions. Errors are in the desk's words and
// never carry a token.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/store.h"

namespace orvanta::graph {

struct Bijlage {
    std::string Naam, Mime, Data;
};

// One inbox message as read.
struct Bericht {
    std::string ID;  // the Graph message id
    std::string MessageID;
    std::string Van, VanNaam, Onderwerp, Tekst;
    std::vector<Bijlage> Bijlagen;
    std::map<std::string, std::string> Koppen;  // internet headers by lower-case name
    bool HeeftBijlagen = false;                 // Graph says it has attachments
};

// A Graph answer with a list of messages ("value"), as Bericht records without their
// attachments; an error when the answer is no such list. Entries that are no object are
// passed over; fields of another type are read as empty.
[[nodiscard]] Uitkomst<std::vector<Bericht>> LeesBerichten(std::string_view body);
// A Graph answer with a message's attachments: the file attachments with a name and content.
[[nodiscard]] Uitkomst<std::vector<Bijlage>> LeesBijlagen(std::string_view body);

struct Config {
    store::InstellingSchrijver* DB = nullptr;  // for storing a rotated shared-mailbox token
    std::string Tenant, Client, Geheim;
    std::string Basis;  // Graph, without trailing "/"
    std::string Login;  // identity platform, without trailing "/"
    std::string Refresh;
    std::string Gebruiker;          // the linked shared mailbox; empty otherwise
    std::vector<Bijlage> Bijlagen;  // sent with the next mail
    // The desk's delegated token, used for a link without shared mailbox when set.
    std::function<Uitkomst<std::string>()> Delegatie;

    // A refresh token, or tenant, client id and secret.
    bool Klaar() const { return !Refresh.empty() || (!Tenant.empty() && !Client.empty() && !Geheim.empty()); }
    [[nodiscard]] Uitkomst<std::string> token() const;
    // "/users/<shared mailbox>" for the shared mailbox, else "/users/<address>"; "/me" only
    // for an empty address.
    std::string gebruikerPad(std::string_view adres) const;
    // One Graph request with the token; the answer of a status below 400. On a refusal that
    // names a time to wait (429 or 503 with Retry-After), `wacht` gets it when given.
    [[nodiscard]] Uitkomst<std::string> vraag(std::string_view methode, const std::string& adres,
                                              const std::string& token, const std::string* json,
                                              std::chrono::seconds* wacht = nullptr) const;

    using Markeer = std::function<Leeg(const std::vector<std::string>& ids)>;
    struct Gelezen {
        std::vector<Bericht> berichten;
        Markeer markeerGelezen;  // marks the given messages read; failures are logged
        // The message whose attachments could not be read: its id and the failure.
        std::optional<std::pair<std::string, Fout>> onderbroken;
    };
    // At most 25 unread inbox messages received at or after `vanaf` (no limit at the zero time).
    // A message whose attachments cannot be read is named in `onderbroken` and left out with
    // every message after it: they stay unread for a later pass, which comes no sooner than
    // Microsoft asked when it throttled (until then the mailbox answers with an error that says
    // so). The reader of the intake sets such a message aside once it failed three passes.
    [[nodiscard]] Uitkomst<Gelezen> HaalVanaf(std::string_view adres,
                                              std::chrono::system_clock::time_point vanaf) const;
    // The file attachments of a message; an error when they cannot be read, with `wacht` as
    // for vraag.
    [[nodiscard]] Uitkomst<std::vector<Bijlage>> bijlagen(const std::string& token, std::string_view adres,
                                                          std::string_view id, std::chrono::seconds* wacht) const;

    // sendMail from the mailbox `van`. Content type "Text" when empty; a logo of at least one
    // byte goes first among the attachments, inline as "logo@brennick".
    [[nodiscard]] Leeg verstuur(std::string_view van, std::string_view aan, std::string_view onderwerp,
                                std::string_view inhoud, const std::vector<std::string>& cc,
                                std::string_view inhoudType, std::string_view logo, std::string_view logoMime,
                                std::string_view logoNaam) const;
    // verstuur as HTML with the logo given in base64 (its bytes as they are when not base64).
    [[nodiscard]] Leeg VerstuurMetLogo(std::string_view van, std::string_view aan, std::string_view onderwerp,
                                       std::string_view html, const std::vector<std::string>& cc,
                                       std::string_view logoBase64, std::string_view logoMime,
                                       std::string_view logoNaam) const;
};

// The desk's link from the settings (graph_basis, graph_login, ms_refresh else graph_refresh,
// graph_tenant, graph_client, graph_geheim); `Delegatie` is left to the caller.
Config UitInstellingen(store::InstellingSchrijver& db);
// The configuration for a mailbox: the shared mailbox's own link when the address is
// mail_gedeeld_adres (any case), else the desk's. The shared mailbox's token is refreshed
// with the client id it was signed in with (mail_client) when that is stored.
Config VoorPostbus(store::InstellingSchrijver& db, std::string_view adres);

// The sendMail body, exposed for its golden test.
std::string sendMailJson(const Config& c, std::string_view aan, std::string_view onderwerp, std::string_view inhoud,
                         const std::vector<std::string>& cc, std::string_view inhoudType, std::string_view logo,
                         std::string_view logoMime, std::string_view logoNaam);

}  // namespace orvanta::graph
