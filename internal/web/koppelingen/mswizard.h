// The Microsoft 365 wizard's own routes on the integrations page: saving the choice
// and closing the wizard. Both are for administrators and answer 303 back to the
// section "#ms" of "/koppelingen".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "http/http.h"

namespace orvanta::web {

class Server;

void routesMsWizard(Server& s);

// The address back to the section: "/koppelingen", then "?" and the query with its keys
// in sorted order when there is one ("stap" when `stap` is not empty, then `paren`),
// then "#ms".
std::string msAdres(std::string_view stap, std::initializer_list<std::pair<std::string, std::string>> paren = {});

}  // namespace orvanta::web
