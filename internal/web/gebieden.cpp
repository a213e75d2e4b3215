// The whole desk: every area's routes (Opties::gebieden of the program).
#include "web/gebieden.h"

namespace orvanta::web {

void alleGebieden(Server& s) {
    gebiedAccount(s);
    gebiedTickets(s);
    gebiedPortaal(s);
    gebiedKoppelingen(s);
    gebiedBeheer(s);
    gebiedAPI(s);
}

}  // namespace orvanta::web
