// Changes to a team or the rights matrix that write several rows as one whole.
#include "store/store.h"
#include "store/teams.h"

namespace orvanta::store {

Leeg ZetTeamBezetting(Store& st, int64_t teamID, const std::map<int64_t, std::string>& leden,
                      const std::map<int64_t, bool>& coordinatoren) {
    // Members are written with no coordinators: without the second write the team
    // would be left without them.
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(ZetTeamLeden(st, teamID, leden));
        return ZetCoordinatoren(st, teamID, coordinatoren);
    });
}

Leeg WijzigTeamGeheel(Store& st, int64_t id, std::string_view naam, std::string_view omschrijving, bool actief,
                      bool verdeelt) {
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(WijzigTeam(st, id, naam, omschrijving, actief));
        return ZetVerdeelt(st, id, verdeelt);
    });
}

Leeg ZetRechtenMatrix(Store& st, int64_t teamID, const std::vector<RechtKeuze>& keuzes) {
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        for (const RechtKeuze& k : keuzes)
            PROBEER(teamID > 0 ? ZetTeamRecht(st, teamID, k.rol, k.recht, k.aan) : ZetRecht(st, k.rol, k.recht, k.aan));
        return {};
    });
}

}  // namespace orvanta::store
