// The pages that answer a form post over its rate limit: instead of the bare 429 text,
// the form itself again, with what was typed (never a password) and the reason, so that
// the visitor loses nothing and can send it once the minute has passed.
//
// Areas register their page at start, before the desk serves; the security layer reads
// the table for every refused post. Registration is not safe once requests run.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "http/http.h"

namespace orvanta::web {

class Server;

struct TeVeelPaginas {
    std::map<std::string, http::Handler, std::less<>> perPad;  // by the exact path of the post
};

// The page that answers a refused post to `pad`: `h` renders the form with status 429.
void teVeelPagina(const Server& s, std::string pad, http::Handler h);

// The registered page for a refused post to this request's path, or null.
const http::Handler* teVeelPaginaVoor(const Server& s, std::string_view pad);

}  // namespace orvanta::web
