// The rules of the Microsoft sign-in, without HTTP: the table of pending
// device sign-ins and the decision which desk user a Microsoft account is.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "store/gebruiker.h"
#include "store/store.h"

namespace orvanta::web {

// A device sign-in waiting for the user to finish at Microsoft.
struct MsLogin {
    std::string DeviceCode;
    std::string UserCode;
    std::string URI;  // the page where the user types the code
    store::Moment Tot;
};

// Pending device sign-ins by a random key (the cookie "or_mslogin"). One
// process-wide instance (`msLoginTabel`); every method holds the mutex for its
// whole length and may be called from any handler thread.
class MsLoginTabel {
  public:
    static constexpr std::chrono::seconds kDuur{900};

    // Stores the record (expiring kDuur after `nu`) under a new key of 48 hex
    // characters, after removing every record whose time has passed.
    [[nodiscard]] Uitkomst<std::string> bewaar(MsLogin l, store::Moment nu);
    // The record of `sleutel` while it has not expired; an expired one is removed.
    std::optional<MsLogin> haal(std::string_view sleutel, store::Moment nu);
    void vergeet(std::string_view sleutel);
    std::size_t aantal() const;

  private:
    mutable std::mutex mu_;
    std::map<std::string, MsLogin, std::less<>> logins_;  // guarded by mu_
};
MsLoginTabel& msLoginTabel();

// The states of the redirect sign-ins that the desk sent to Microsoft. A return
// is taken only with a state from here, once, within kDuur; any other return is
// refused before the desk calls Microsoft. One address holds at most kPerAdres
// states and all together kMax (past that the oldest goes), so a client that
// asks again and again pushes out only its own. One process-wide instance
// (`msStaten`); every method holds the mutex for its whole length.
class MsStaten {
  public:
    static constexpr std::chrono::seconds kDuur{600};
    static constexpr std::size_t kPerAdres = 16;
    static constexpr std::size_t kMax = 10000;

    void uitgeven(std::string state, std::string adres, store::Moment nu);
    // True once for a state that was issued and has not expired; it is gone after.
    bool inwisselen(std::string_view state, store::Moment nu);
    std::size_t aantal() const;

  private:
    struct Uitgegeven {
        store::Moment tot;
        std::string adres;
    };
    // The oldest state of `adres` (or of all, when empty).
    std::map<std::string, Uitgegeven, std::less<>>::iterator oudste(std::string_view adres);

    mutable std::mutex mu_;
    std::map<std::string, Uitgegeven, std::less<>> staten_;  // guarded by mu_
};
MsStaten& msStaten();

// Who Microsoft says signed in.
struct MsIdentiteit {
    std::string adres;  // mail address from the token's claims or from Graph
    std::string tid;    // the account's tenant
    std::string oid;    // the account's object id in that tenant
};

// The token's tenant is the desk's own: graph_tenant must name one directory
// by its id (a GUID, compared without regard to case). "organizations",
// "common" or a domain name admit accounts of any directory, whose mail
// claims their own administrators set, so they match nobody.
bool tenantKlopt(std::string_view tenantInstelling, std::string_view tid);

// The desk user a Microsoft account signs in as: an active, unexpired agent with
// that address in the desk's own tenant; when the user's directory id is
// stored, the account's object id must be that id. Nothing otherwise.
std::optional<store::Gebruiker> msGebruiker(store::Store& db, const MsIdentiteit& id);

}  // namespace orvanta::web
