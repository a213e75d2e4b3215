// Everything the desk holds on one person, live and archived, for his request to see it.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

// One attachment of the person's tickets: the ticket's number, the file's name and its
// stored path (the path stays out of the JSON).
struct ExportBijlage {
    std::string Ticket;
    std::string Naam;
    std::string Pad;
};

// The JSON sections (account, tickets, replies, ...), defined beside ExportJSON so that
// the JSON library stays out of this header.
struct PersoonSecties;

struct PersoonExport {
    std::string Gemaakt;
    std::shared_ptr<PersoonSecties> Secties;
    std::vector<ExportBijlage> Bijlagen;
    std::string Foto;  // stored path of his photo, relative to the data folder
};

// Gathers the record; only reads. An unknown id is geenRijen; a failing query of his
// tickets or replies is the error, any other failing query leaves its section empty.
Uitkomst<PersoonExport> ExporteerPersoon(Store& st, int64_t userID);

// Rewrites the texts that may be kept as codes, the timeline's "tekst" and the audit log's
// "details", with `leesbaar(sectie, tekst)` ("tijdlijn" or "auditlog"): the person reads
// sentences, not codes.
void MaakLeesbaar(PersoonExport& e,
                  const std::function<std::string(std::string_view sectie, std::string_view tekst)>& leesbaar);

// The record as "gegevens.json": the sections in a fixed order, indented by two spaces,
// followed by a line end.
std::string ExportJSON(const PersoonExport& e);

}  // namespace orvanta::store
