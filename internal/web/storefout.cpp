#include "web/storefout.h"

#include <string>

#include "log/log.h"

namespace orvanta::web {

void storeFout(http::ResponseWriter& w, const Fout& f, std::string_view wat, std::string_view ontbreekt) {
    if (f.is(FoutSoort::geenRijen) || f.is(FoutSoort::nietGevonden)) {
        if (ontbreekt.empty()) return http::NotFound(w);
        return http::Error(w, ontbreekt, 404);
    }
    log::Line(std::string(wat) + " lezen: " + f.tekst());
    http::Error(w, std::string(wat) + " lezen mislukt", 500);
}

bool magOfWeiger(http::ResponseWriter& w, const Uitkomst<bool>& mag, std::string_view weigering) {
    if (!mag) {
        storeFout(w, mag.error(), "rechten");
        return false;
    }
    if (!*mag) http::Error(w, weigering, 403);
    return *mag;
}

}  // namespace orvanta::web
