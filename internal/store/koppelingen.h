// What the Microsoft 365 links and the integrations page keep beside each other:
// settings and sealed secrets that only make sense together, and the mailbox rows
// through which the mail intake reads a Microsoft 365 mailbox (protocol "graph").
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fout/fout.h"
#include "store/instellingcatalogus.h"
#include "store/toestand.h"

namespace orvanta::store {

class Store;

// -- the Microsoft 365 mailbox rows
// Makes `adres` (trimmed; empty changes nothing) an active Microsoft 365 mailbox, the rule of
// the sign-ins of the desk's own account (a shared mailbox takes its row over instead, see
// KoppelingWijziging::GraphPostbusOvernemen). Addresses are compared
// without regard to case, since Microsoft may spell an address otherwise than it was typed:
//   - a Microsoft 365 row of the address exists: it is switched on (others are left alone);
//   - else a row of another protocol exists: it is left as it is (it reads the address
//     already, and the administrator made it so);
//   - else a new active row is added (no team, kind "storing").
// Every write is checked: a failure is returned and nothing of it stays.
[[nodiscard]] Leeg MaakGraphPostbusActief(Store& st, std::string_view adres);
// Switches off every Microsoft 365 mailbox row (the link is gone).
[[nodiscard]] Leeg ZetGraphPostbussenUit(Store& st);
// Switches off the Microsoft 365 rows of one address (case-insensitive); rows of other
// protocols stay as they are. An empty address changes nothing.
[[nodiscard]] Leeg ZetGraphPostbusUit(Store& st, std::string_view adres);

// -- one change of a link, kept whole or not at all
// Collects the settings, secrets and Microsoft 365 mailbox rows that one step of a
// sign-in or form changes, and writes them in one transaction with Bewaar. Reads through
// it see its own pending values first, then the store's. One task uses it at a time;
// it lives for one request or one worker step.
class KoppelingWijziging : public InstellingSchrijver {
  public:
    explicit KoppelingWijziging(Store& st) : st_(st) {}

    using InstellingLezer::Geheim;
    using InstellingLezer::Instelling;
    std::string Instelling(std::string_view sleutel) override;
    std::string Geheim(std::string_view sleutel) override;
    // Pending until Bewaar; never fails here.
    using InstellingSchrijver::ZetGeheim;
    using InstellingSchrijver::ZetInstelling;
    [[nodiscard]] Leeg ZetInstelling(std::string_view sleutel, std::string_view waarde) override;
    [[nodiscard]] Leeg ZetGeheim(std::string_view sleutel, std::string_view waarde) override;
    // Every one of the settings emptied.
    [[nodiscard]] Leeg Leegmaken(std::initializer_list<const InstellingDef*> defs);

    // MaakGraphPostbusActief, ZetGraphPostbussenUit and ZetGraphPostbusUit, at Bewaar.
    // GraphPostbussenUit leaves the rows of `behalve` (any case) as they are.
    void GraphPostbusAan(std::string_view adres);
    // As GraphPostbusAan, but the oldest row of another protocol of the address becomes its
    // Microsoft 365 row (a shared mailbox read from now on through the link just made).
    void GraphPostbusOvernemen(std::string_view adres);
    void GraphPostbussenUit(std::string_view behalve = {});
    void GraphPostbusUit(std::string_view adres);

    // ZetToestand and WisToestand of the subject, at Bewaar; the last one given wins.
    void ZetToestand(std::string_view onderwerp, ToestandSoort soort, std::string_view code,
                     std::string_view waarde = {});
    void WisToestand(std::string_view onderwerp);
    // One value of the subject's record (WijzigToestandWaarden), at Bewaar, after the
    // records above: an empty value removes it; kind, code and moments stay.
    void ZetToestandWaarde(std::string_view onderwerp, std::string_view naam, std::string_view waarde);
    // A value of the subject's record as Bewaar leaves it: the pending one, else the stored one.
    std::string ToestandWaarde(std::string_view onderwerp, std::string_view naam);

    // Writes everything in the order given: settings and secrets, then the mailbox rows,
    // then the status records, then their values.
    // The first failure undoes all and is returned; the pending values stay for a retry.
    [[nodiscard]] Leeg Bewaar();

    Store& store() { return st_; }

  private:
    struct Waarde {
        std::string sleutel, waarde;
        bool geheim = false;
    };
    enum class PostbusStap { aan, overnemen, allesUit, uit };

    void zet(std::string_view sleutel, std::string_view waarde, bool geheim);

    Store& st_;
    std::vector<Waarde> waarden_;                        // in the order written
    std::unordered_map<std::string, std::size_t> plek_;  // key -> index in waarden_
    std::vector<std::pair<PostbusStap, std::string>> postbussen_;
    struct ToestandWijziging {
        bool wissen = false;
        ToestandSoort soort = ToestandSoort::ok;
        std::string code, waarde;
    };
    std::map<std::string, ToestandWijziging, std::less<>> toestanden_;     // by subject
    std::map<std::string, ToestandWaarden, std::less<>> toestandWaarden_;  // by subject; "" removes
};

// -- the directory import
struct EntraLid {
    int64_t ID = 0;
    std::string Naam, Email;
};
// The active users that came from the directory and are not kept out of its sync, by id.
[[nodiscard]] Uitkomst<std::vector<EntraLid>> ActieveEntraGebruikers(Store& st);

}  // namespace orvanta::store
