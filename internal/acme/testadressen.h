// For test programs only: points the ACME directory, the providers' APIs and the
// resolvers at servers on loopback. The program itself never calls this, so its
// outside addresses stay the production constants.
#pragma once

#include "acme/intern.h"

namespace orvanta::acme::intern {

// Replaces the addresses for the whole process; an empty directory restores them all.
void ZetAdressenVoorTests(Adressen adressen);
// Undoes StopAlleBestellingen, for a test that stopped the program's orders.
void HervatBestellingenVoorTests();

}  // namespace orvanta::acme::intern
