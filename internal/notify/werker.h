// The notification worker: every five minutes a pass holds the open tickets, the recent
// comments and the recent date changes against the notification rules and tells the
// right staff in the app, in their Teams chat, in one digest mail each and in the desk's
// Teams channel; once a local day it first runs the housekeeping and the archive. An
// assignment is announced at once through the store's assignment hook.
//
// Repeats: every delivery is recorded per person, ticket, kind and local day whatever
// the rule's channels (store/bezorgd.h), and that record is the gate; so a condition
// that holds all day is told once a day, also by rules whose app channel is off.
//
// Threads: one thread runs the passes one after the other; one more thread works off a
// bounded queue of assignment notices, so a bulk assignment of hundreds of tickets costs
// no thread and no catalogue per ticket. Both use the store's clock and the desk's zone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "i18n/catalogus.h"
#include "notify/bezorging.h"
#include "sla/sla.h"
#include "store/gebruiker.h"
#include "store/meldingsregel.h"
#include "store/ticket.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::notify {

// One notification a ticket, comment or change gives rise to, before recipients are known.
struct ticketMelding {
    store::Meldingsregel regel;  // its channels decide where it goes
    std::string soort;           // the rule key
    std::string tekst;           // in the language of messages: for mail and Teams
    std::string app;             // the in-app notice as a coded line, read in each reader's language
    int64_t behalve = 0;         // a user who must not receive it (the author of a comment); 0: nobody
};

// What a pass reads once and holds against every ticket: the desk's zone, each rule
// (general and per team) at its first ask, and the deliveries already recorded for the
// pass's day. A failed read of a rule is logged and reads as an inactive rule, so nobody
// is told on a guess; a failed read of the deliveries reads as none, and each delivery
// is then judged by its own record. Used by one pass's thread only.
class RondeRegels {
  public:
    explicit RondeRegels(store::Store& st);
    // The rule by key, as its general switch stands.
    const store::Meldingsregel& Algemeen(std::string_view sleutel);
    // The rule with the team's own switch, days and channels where the desk has those.
    const store::Meldingsregel& VoorTeam(std::string_view sleutel, int64_t teamID);
    const sla::Zone& Zone() const { return zone_; }
    // Whether the delivery of `soort` about the ticket to the person was recorded on
    // local day `dag` before the pass read the day's records.
    bool AlBezorgd(std::string_view dag, int64_t userID, int64_t ticketID, const std::string& soort);
    // The recipients of the rule for a team and an owner, read once per pass: a pass over
    // many tickets of one team asks the same question for each.
    Uitkomst<std::vector<store::Gebruiker>> Ontvangers(const store::Meldingsregel& regel, int64_t teamID,
                                                       int64_t userID);

  private:
    store::Store& st_;
    sla::Zone zone_;
    std::string bezorgdDag_;  // the day of bezorgd_, empty before the first ask
    std::set<std::tuple<int64_t, int64_t, std::string>> bezorgd_;
    std::map<std::pair<std::string, int64_t>, store::Meldingsregel, std::less<>> regels_;  // team -1: general
    using OntvangersSleutel = std::tuple<std::string, int64_t, std::vector<std::string>, int64_t, int64_t>;
    std::map<OntvangersSleutel, std::vector<store::Gebruiker>> ontvangers_;
};

// One pass: housekeeping and archive once a local day, then the rules, then delivery.
void Ronde(store::Store& st, const i18n::Catalogus& catalogus);

// The assignment notices of (ticket id, user id) pairs that came in together: the app and
// Teams at once, then one digest mail per address for all of them.
void Toegewezen(store::Store& st, const i18n::Catalogus& catalogus,
                const std::vector<std::pair<int64_t, int64_t>>& toewijzingen);

class Werker;
// Sets the store's assignment hook and starts both threads; a pass runs at once, then one
// per interval (300 s when zero or less). The returned object stops everything when it
// goes: the hook is unset first, a running pass or notice finishes.
std::unique_ptr<Werker> StartWorker(store::Store& st, const std::filesystem::path& dataMap,
                                    std::chrono::nanoseconds interval);

// ---- the parts of a pass, for their tests

// The daily housekeeping and the archive run, each when it has not run on today's local
// date; a failed archive run is tried again at the next pass.
void huishouding(store::Store& st, store::Moment nu);
// Steps of the pass after the housekeeping: what goes to the app and Teams is delivered
// here, the digest entries are returned. Empty when the open tickets cannot be read.
std::vector<startMelding> verzamel(store::Store& st, const Vertaler& t, store::Moment nu);
std::vector<ticketMelding> meldingenVoorTicket(store::Store& st, const Vertaler& t, store::Moment nu,
                                               const store::Ticket& ticket);
std::vector<ticketMelding> meldingenVoorTicket(store::Store& st, RondeRegels& regels, const Vertaler& t,
                                               store::Moment nu, const store::Ticket& ticket);
// Delivers one notification to the rule's recipients; returns their digest entries.
std::vector<startMelding> verstuur(store::Store& st, store::Moment nu, const store::Ticket& ticket,
                                   const ticketMelding& melding);
// The same within a pass: who was told already today is passed by without a write.
std::vector<startMelding> verstuur(store::Store& st, RondeRegels& regels, store::Moment nu, const store::Ticket& ticket,
                                   const ticketMelding& melding);
// The digest entries of one assignment notice (none when it is dropped).
std::vector<startMelding> toegewezenMeldingen(store::Store& st, const Vertaler& t, store::Moment nu, int64_t ticketID,
                                              int64_t userID);
// Whether both moments fall on the same calendar day in `zone`.
bool zelfdeDag(store::Moment a, store::Moment b, const sla::Zone& zone);

// The queue of assignment notices: bounded, worked off by one thread in batches, one
// catalogue and one digest mail per address per batch.
class Toewijzingen {
  public:
    static constexpr std::size_t kMax = 2000;

    Toewijzingen(store::Store& st, std::filesystem::path dataMap);
    ~Toewijzingen();
    Toewijzingen(const Toewijzingen&) = delete;
    Toewijzingen& operator=(const Toewijzingen&) = delete;

    // Queues a notice and returns at once; false (and logged) when the queue is full or
    // stopped. Any thread.
    bool Zet(int64_t ticketID, int64_t userID);
    // Refuses new notices, lets the running batch finish and drops the rest.
    void Stop();
    // Waits until every notice queued so far has been worked off (for tests and benches).
    void Wacht();

  private:
    void loop(std::stop_token stop);

    store::Store& st_;
    const std::filesystem::path dataMap_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::vector<std::pair<int64_t, int64_t>> rij_;  // guarded by mu_
    std::uint64_t gezet_ = 0;                       // guarded by mu_
    std::uint64_t gedaan_ = 0;                      // guarded by mu_
    bool gestopt_ = false;                          // guarded by mu_
    std::jthread draad_;                            // declared last: started once the rest stands
};

class Werker {
  public:
    Werker(store::Store& st, const std::filesystem::path& dataMap, std::chrono::nanoseconds interval);
    ~Werker();
    Werker(const Werker&) = delete;
    Werker& operator=(const Werker&) = delete;

    Toewijzingen& toewijzingen() { return *toewijzingen_; }

  private:
    store::Store& st_;
    std::shared_ptr<Toewijzingen> toewijzingen_;  // shared with the hook
    std::jthread draad_;
};

}  // namespace orvanta::notify
