// Password sign-in, sign-out and the session cookie; the creation of the first
// administrator with its setup code; the account lockout; the first-name prompt;
// the manual page.
//
// Handlers take the Server they run in; every function may be called from any
// handler thread. The lockout table is the only shared state (its own mutex).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "store/gebruiker.h"
#include "web/lokaal.h"

namespace orvanta::web {

class Server;

void routesAanmelden(Server& s);

// Failed sign-ins per address: the tenth failure within 15 minutes locks the
// address for 15 minutes, whatever the password. Memory only, and bounded:
// whatever an address is typed, its key is at most 254 bytes; entries whose
// time has passed are dropped as new ones come; past `kMaxSleutels` counted
// addresses the one that failed longest ago is forgotten first. A lock in
// force is never dropped: it ends only when its time has passed.
class AccountBlokkade {
  public:
    using Tijd = std::chrono::steady_clock::time_point;
    using Klok = std::function<Tijd()>;
    static constexpr int kDrempel = 10;
    static constexpr std::chrono::seconds kVenster{900};
    static constexpr std::size_t kMaxSleutels = 10000;

    explicit AccountBlokkade(Klok klok = {}) : klok_(std::move(klok)) {}

    // Locked now? A lock whose time has passed is removed by this check.
    bool geblokkeerd(std::string_view adres);
    // Records a failure; true when this one locked the address.
    bool fout(std::string_view adres);
    // Clears the failure count (a lock in force stays).
    void gelukt(std::string_view adres);

    // Addresses with failures being counted, and addresses locked (for tests).
    std::size_t geteld() const;
    std::size_t dicht() const;

  private:
    struct Telling {
        std::vector<Tijd> mislukt;                  // within the window, oldest first
        std::list<std::string>::iterator volgorde;  // place in volgorde_
    };
    Tijd nu() const { return klok_ ? klok_() : std::chrono::steady_clock::now(); }
    void opruimen(Tijd t);  // needs mu_
    Klok klok_;
    mutable std::mutex mu_;
    // Counted addresses, and their keys by their latest failure, oldest first.
    std::map<std::string, Telling, std::less<>> mislukkingen_;  // guarded by mu_
    std::list<std::string> volgorde_;                           // guarded by mu_
    // Locks, and the same by the moment they end (locks are made in time order).
    std::map<std::string, Tijd, std::less<>> dicht_;  // guarded by mu_
    std::deque<std::pair<Tijd, std::string>> einde_;  // guarded by mu_
};

// The lockout table of a desk.
AccountBlokkade& accountBlokkade(const Server& s);
// The key of an address: trimmed, lower case, cut to 254 bytes (the longest address there is).
std::string blokkadeSleutel(std::string_view adres);

// The setup code of <dataMap>/setupcode.txt, made (16 base32 characters, mode
// 0600) when the file holds none; empty when none could be made.
std::string setupCode(const std::string& dataMap);
void setupCodeOpruimen(const std::string& dataMap);
// From this machine, or the posted "setupcode" (white space removed, upper
// case) equals the file's code, compared in constant time.
bool eersteBeheerderToegestaan(http::Request& r, const std::string& dataMap);

// Makes a session and sets the cookie "or_sessie"; writes no status.
void startSessie(const Server& s, http::ResponseWriter& w, const http::Request& r, int64_t userID);

// What follows an accepted password: the second-step decision. When empty,
// the session starts at once and the user lands on "/" (or "/welkom" while no
// sign-in method is chosen).
using NaFactor = std::function<void(http::Request&, http::ResponseWriter&, const store::Gebruiker&, bool perMail)>;

// The second-step decision of this desk (with the second sign-in factor).
NaFactor tweedeStap(const Server& s);

void loginScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void login(const Server& s, http::Request& r, http::ResponseWriter& w, const NaFactor& naFactor = {});
void logout(const Server& s, http::Request& r, http::ResponseWriter& w);
void voornaamScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void voornaamOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
void handleiding(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
