// Reads of the organisation's directory through Microsoft Graph with the desk's
// delegated token (mstoken::Haal): groups (with a cached, sorted list behind the
// group search), the users of a group or with a department, office or company,
// devices with their registered owners, a group's name and member count, a
// user's photo, and the five-point permission check of the user import.
//
// Every request goes to graph_basis (Microsoft Graph v1.0 when empty) and asks
// a new token; nothing here writes to the database. Lists are walked page by
// page up to fixed limits; a next-page address is followed only on Graph's own
// scheme and host, since it carries the bearer token. Any thread may call these
// functions; errors are in the desk's words and never carry a token.
//
// Above the token service (mstoken), which itself builds on the sign-in functions of
// graph.h.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/entra.h"
#include "store/store.h"

namespace orvanta::msgegevens {

struct Groep {
    std::string ID;
    std::string Naam;
};

struct Apparaat {
    std::string ID;             // the directory object id
    std::string RegistratieID;  // the device's registration id (deviceId), which Intune refers to
    std::string Naam;
    std::string Serienummer;
    std::string Model;
    std::string OS;
    bool Ingeschakeld = false;
    std::string LaatsteContact;
    std::string EigenaarMail;  // lower case; filled by VulEigenaren
    std::string EigenaarNaam;
};

// One line of the import permission check.
struct Recht {
    std::string Deel;  // what it proves: "aangemeld", "gebruikers", "groepen", "postbus", "chats"
    std::string Naam;  // the Graph permission ("User.Read", ...)
    Leeg Proef;        // the token request and read that prove it
};

// A photo read that failed. Status is the HTTP status of a refusal, 0 when no answer
// came (no token, Microsoft unreachable); Error then gives only the cause.
struct FotoFout {
    int Status = 0;
    std::string Tekst;

    std::string Error() const;
    // The failure concerns this one user (a server-side refusal): a run over many users
    // may go on with the next.
    bool PerGebruiker() const { return Status >= 500; }
};

// A photo; empty Data when the user has none or it is neither JPEG nor PNG.
struct FotoBestand {
    std::string Data;
    std::string Mime;
};

// The scope of every directory read: the three read permissions, then
// offline_access, openid and profile.
std::string DirectoryScope();

// All groups in Graph's order, empty names included.
[[nodiscard]] Uitkomst<std::vector<Groep>> Groepen(store::InstellingSchrijver& db);
// Groups with an id and a name, sorted by lower-case name; kept in memory for 30 minutes
// per ms_tenant and ms_client. Callers wait for a running fetch.
[[nodiscard]] Uitkomst<std::vector<Groep>> AlleGroepen(store::Store& db);
// At most 25 groups whose name holds the trimmed text (any case), those that begin with
// it first; empty for an empty text.
std::vector<Groep> FilterGroepen(const std::vector<Groep>& lijst, std::string_view tekst);
// FilterGroepen over AlleGroepen; no request for a blank text.
[[nodiscard]] Uitkomst<std::vector<Groep>> ZoekGroepenOpNaam(store::Store& db, std::string_view tekst);

// The users of a group, members of nested groups included, in Graph's order.
[[nodiscard]] Uitkomst<std::vector<store::EntraGebruiker>> GebruikersInGroep(store::InstellingSchrijver& db,
                                                                             std::string_view id);
// The users whose "afdeling", "kantoor" or "bedrijf" equals the trimmed value.
[[nodiscard]] Uitkomst<std::vector<store::EntraGebruiker>> GebruikersOpVeld(store::InstellingSchrijver& db,
                                                                            std::string_view veld,
                                                                            std::string_view waarde);

// The lists below stop at the paging limits; `afgekapt` (may be null) is set to whether
// Graph had more to give, so a caller can tell a whole list from a cut-off one.
// Every device of the tenant by object id.
[[nodiscard]] Uitkomst<std::map<std::string, Apparaat>> AlleApparaten(store::InstellingSchrijver& db,
                                                                      bool* afgekapt = nullptr);
// The ids of a group's direct and indirect members.
[[nodiscard]] Uitkomst<std::set<std::string>> LedenVanGroep(store::InstellingSchrijver& db, std::string_view id,
                                                            bool* afgekapt = nullptr);
// The devices among a group's members, sorted by lower-case name.
[[nodiscard]] Uitkomst<std::vector<Apparaat>> ApparatenInGroep(store::InstellingSchrijver& db, std::string_view id,
                                                               bool* afgekapt = nullptr);
// Fills the owner of every device without one, four lookups at a time. `voortgang`
// (may be empty) is called once per device, never by two tasks at once, with the
// count handled so far (1 to n) and n. Never fails: an unreadable owner stays empty.
using Voortgang = std::function<void(int gedaan, int totaal)>;
void VulEigenaren(store::InstellingSchrijver& db, std::vector<Apparaat>& apparaten, const Voortgang& voortgang);

struct GroepFeiten {
    std::string Naam;
    int64_t Leden = 0;  // 0 when the count cannot be read
};
[[nodiscard]] Uitkomst<GroepFeiten> GroepInfo(store::InstellingSchrijver& db, std::string_view id);

// The five permission checks of the import screen, always five lines.
std::vector<Recht> ControleerRechten(store::InstellingSchrijver& db);

// A user's 96x96 photo by the user's object id.
[[nodiscard]] std::expected<FotoBestand, FotoFout> Foto(store::InstellingSchrijver& db, std::string_view id);

// An error as one short line: line breaks as blanks, trimmed, at most 300 bytes and "...".
std::string kortFout(const Fout& f);

// ---- shared with the other Graph readers

// GET with the bearer token (60 s, 8 MiB); any status but 200 is an error.
[[nodiscard]] Uitkomst<std::string> haalAdresKop(const std::string& adres, const std::string& token,
                                                 const std::vector<std::pair<std::string, std::string>>& koppen = {});
// Every element of a Graph list from a full address with a given token (at most 10 pages).
[[nodiscard]] Uitkomst<std::vector<std::string>> haalPaginas(const std::string& adres, const std::string& token);
// Every element of a Graph list at a path below the Graph base, with the desk's token
// for the directory scope (at most 60 pages); `afgekapt` as for the lists above.
[[nodiscard]] Uitkomst<std::vector<std::string>> haalItems(store::InstellingSchrijver& db, std::string_view pad,
                                                           bool* afgekapt = nullptr);

// ---- details, for the tests

// Forgets the cached group list.
void VergeetGroepen();
// The Graph query text of a user filter: "<property> eq '<value>'" with quotes doubled,
// percent-encoded for the address.
std::string filterDeel(std::string_view eigenschap, std::string_view waarde);
// A Graph user as the store's directory user; nullopt when unreadable or without id.
std::optional<store::EntraGebruiker> leesGebruiker(std::string_view json);

}  // namespace orvanta::msgegevens
