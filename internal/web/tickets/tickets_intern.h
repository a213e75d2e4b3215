// Small helpers that several files of the ticket area share among themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"
#include "template/value.h"

namespace orvanta::web {

// The address of a ticket's page.
inline std::string ticketPad(std::string_view nummer) {
    return "/tickets/" + http::PathEscape(nummer);
}

// The template list of `waarde(rij)` for each row.
template <class T, class F>
tmpl::List lijstVan(const std::vector<T>& rijen, F waarde) {
    tmpl::List uit;
    uit.reserve(rijen.size());
    for (const auto& r : rijen) uit.emplace_back(waarde(r));
    return uit;
}

// A choice of a list: {"ID": id, "Naam": naam}.
inline tmpl::Map naamEnID(int64_t id, std::string naam) {
    return {{"ID", id}, {"Naam", std::move(naam)}};
}

}  // namespace orvanta::web
