/*
 * Keeps a table in the server's state from post path to page handler; registering a path again
 * replaces its handler, and an unknown path gives null.
 */
#include "web/teveel.h"

#include "web/web.h"

namespace orvanta::web {

void teVeelPagina(const Server& s, std::string pad, http::Handler h) {
    s.staat<TeVeelPaginas>().perPad.insert_or_assign(std::move(pad), std::move(h));
}

const http::Handler* teVeelPaginaVoor(const Server& s, std::string_view pad) {
    const auto& paginas = s.staat<TeVeelPaginas>().perPad;
    auto it = paginas.find(pad);
    return it == paginas.end() ? nullptr : &it->second;
}

}  // namespace orvanta::web
