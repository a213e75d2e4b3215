// The desk's dealings with the Microsoft identity platform (OAuth 2.0, version
// 2.0 endpoints under a tenant) and the first Microsoft Graph call: the
// device-code sign-in, the exchange of a refresh token, the authorization-code
// sign-in with PKCE, reading a token's claims, the signed-in account's profile,
// and which Microsoft 365 functions the administrator switched on.
//
// Every operation takes the sign-in base (setting graph_login) and the tenant
// (setting graph_tenant) from its caller; all trailing "/" are removed from the
// base and an empty tenant is "organizations". Every endpoint escapes the tenant
// as a path segment, so no typed text reaches another path of the identity platform.
//
// Token requests never follow redirects: a token endpoint that redirects would
// otherwise receive codes and refresh tokens on another host. Calls block for
// at most 30 seconds; any thread may call them. Errors are in the desk's words
// and never carry a token.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "store/store.h"

namespace orvanta::graph {

// Microsoft's public client, used when no app registration of our own is set.
inline constexpr std::string_view kPubliekeClient = "14d82eec-204b-4c2f-b7e8-296a70dab67e";
inline constexpr std::string_view kStandaardLogin = "https://login.microsoftonline.com";
inline constexpr std::string_view kStandaardGraph = "https://graph.microsoft.com/v1.0";
inline constexpr std::string_view kApparaatPagina = "https://microsoft.com/devicelogin";
// Microsoft Graph's fixed resource address: the prefix of every delegated permission
// (it does not follow the setting graph_basis).
inline constexpr std::string_view kGraphResource = "https://graph.microsoft.com/";

// The mail scope: the default of StartDeviceCodeMetScope, always asked by Vernieuw.
std::string MailScope();
// The scope of the agents' redirect sign-in.
std::string LoginScope();
// The delegated scope for the chosen parts: the Graph permissions in a fixed
// order (User.ReadBasic.All with any Teams part), then User.Read, offline_access, openid
// and profile.
std::string ScopeVoor(bool mail, bool chat, bool kanaalLezen, bool kanaalPosten);

// ms_client trimmed, else Microsoft's public client.
std::string ClientID(store::InstellingLezer& db);

// The chosen Microsoft 365 functions: ms_functies split at commas and trimmed;
// all five ("mail", "teams", "gebruikers", "inventaris", "inloggen") while it is empty.
std::vector<std::string> GekozenFuncties(store::InstellingLezer& db);
// Microsoft sign-in is on: an app registration of our own (ms_client) and "inloggen" chosen.
bool msInloggenAan(store::InstellingLezer& db);

struct DeviceCodeStart {
    std::string userCode;
    std::string verificatie;  // the page where the user types the code
    std::string deviceCode;
    int64_t interval = 5;  // seconds between polls
    std::string bericht;
};
[[nodiscard]] Uitkomst<DeviceCodeStart> StartDeviceCodeMetScope(std::string_view basis, std::string_view tenant,
                                                                std::string_view clientID, std::string_view scope);

struct DeviceCodePoll {
    std::string accessToken, refreshToken;
    int64_t levensduur = 0;  // seconds
    bool wachten = false;    // the user has not finished yet: ask again later
};
// Asks once; keeps no state between polls.
[[nodiscard]] Uitkomst<DeviceCodePoll> PollDeviceCode(std::string_view basis, std::string_view tenant,
                                                      std::string_view clientID, std::string_view deviceCode);

struct Vernieuwd {
    std::string accessToken, refreshToken;  // the sent refresh token when none came back
    int64_t levensduur = 0;
};
// Exchanges a given refresh token for a mail token; stores nothing.
[[nodiscard]] Uitkomst<Vernieuwd> Vernieuw(std::string_view basis, std::string_view tenant, std::string_view clientID,
                                           std::string_view refreshToken);

// A GUID in its 8-4-4-4-12 hexadecimal form (either case): the only form of a client id.
bool IsGuid(std::string_view tekst);
// A tenant as the identity platform names one: a GUID, a domain name (two or more labels of
// letters, digits and inner "-"), or "organizations" or "common" (either case).
bool GeldigeTenant(std::string_view tenant);

// The authorize address of the redirect sign-in; `challenge` is the S256 challenge of the verifier.
std::string LoginAdres(std::string_view basis, std::string_view tenant, std::string_view clientID,
                       std::string_view terugAdres, std::string_view state, std::string_view challenge);
// The S256 challenge of a PKCE verifier: unpadded URL-safe base64 of its SHA-256.
std::string Challenge(std::string_view verifier);

struct LoginTokens {
    std::string idToken, accessToken;
};
[[nodiscard]] Uitkomst<LoginTokens> LoginInwisselen(std::string_view basis, std::string_view tenant,
                                                    std::string_view clientID, std::string_view terugAdres,
                                                    std::string_view code, std::string_view verifier);

// The claims of a token, read from its payload WITHOUT checking the signature:
// only for tokens this process just received from the token endpoint itself.
struct Claims {
    std::string TID;
    std::string OID;
    std::vector<std::string> AMR;
    std::string Email;
    std::string PreferredUsername;
    std::string UPN;

    // The first of Email, PreferredUsername and UPN that contains "@", trimmed; else empty.
    std::string Adres() const;
    // "mfa" (exactly) is among the authentication methods.
    bool MetMFA() const;
};
// Empty claims for anything but three parts with a readable JSON payload.
Claims LeesClaims(std::string_view token);
// The tid of a token, trimmed; empty when unreadable.
std::string TenantUitToken(std::string_view token);

struct Profiel {
    std::string id, naam, adres;  // adres: mail, else userPrincipalName
};
// The signed-in account's profile from Graph's /me (`graphBasis` with or without trailing
// "/"); an answer that is no JSON object is an error.
[[nodiscard]] Uitkomst<Profiel> WieMetToken(std::string_view graphBasis, std::string_view accessToken);

// ---- shared with the token service

// The token endpoint of a sign-in base and tenant.
std::string TokenAdres(std::string_view basis, std::string_view tenant);
// POSTs a form to the identity platform without following redirects and returns
// the answer whatever its status (callers judge it by its JSON fields); fails
// only on transport errors ("Microsoft is niet bereikbaar: ...").
[[nodiscard]] Uitkomst<std::string> postForm(const std::string& adres, const http::Values& velden);
// A whole number of a token answer, given as a number or as text; 0 when absent or unreadable.
int64_t getalVeld(const nlohmann::json& j, const char* veld);

// ---- details, for the tests

// Go's %q of a text: between double quotes, with \" \\ and control characters escaped.
std::string Quote(std::string_view s);
// The first `max` bytes of `s`, shortened further to end on a whole UTF-8 character.
std::string KnipUtf8(std::string_view s, size_t max);

}  // namespace orvanta::graph
