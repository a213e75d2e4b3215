// The routes of the REST API and the bot, in the order the route list shows them.
#include "web/api/api.h"
#include "web/api/bot.h"
#include "web/gebieden.h"

namespace orvanta::web {

void gebiedAPI(Server& s) {
    routesAPI(s);
    routesBot(s);
}

}  // namespace orvanta::web
