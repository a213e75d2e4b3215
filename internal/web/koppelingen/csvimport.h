// The CSV import page "/koppelingen/csv": an administrator uploads another desk's
// export, checks what each column means with a live dry-run count, maps the file's
// assignees to agents and imports users, devices or tickets. Every route is for
// administrators only.
//
// The upload waits in the data folder's "import" folder (csvimport/uploads.h) until
// it is imported or a day has passed; every count reads it again, nothing is cached.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csvimport/csvimport.h"
#include "fout/fout.h"
#include "http/http.h"
#include "store/gebruiker.h"
#include "store/importeren.h"

namespace orvanta::web {

class Server;

// The largest file the import takes; a larger upload is refused whole.
inline constexpr uint64_t kCsvMax = 50ull << 20;

// The administrator's choice, from a query or a posted form.
struct csvKeuze {
    std::string bestand;  // the upload's key as given, checked by the caller
    csvimport::Soort soort = "tickets";
    const csvimport::Profiel* profiel = &csvimport::Algemeen();
    std::map<int, std::string> kolommen;  // column index -> role, from "k<N>" with N 0 to 499
    bool overschrijven = false;
    bool stil = true;                             // no notifications for imported tickets
    std::map<std::string, int64_t> behandelaars;  // assignee key -> user id (0: nobody)
};
csvKeuze csvKeuzeUit(const http::Values& v);

struct csvKolom {
    int64_t Index = 0;
    std::string Kop, Rol;
};
struct csvVeld {
    std::string Sleutel, Label;
    bool Verplicht = false;
    std::vector<std::string> Kolommen;  // headers of the columns that fill it
};
struct csvBehandelaar {
    std::string Sleutel, Weergave;
    int64_t Tickets = 0;
    int64_t AgentID = 0;  // 0: none
    bool Herkend = false, Gekozen = false;
};

// One file under one choice, as the page and the count panel show it.
struct csvTool {
    std::vector<csvKolom> Kolommen;
    std::vector<std::vector<std::string>> Rijen;  // at most 8, each as wide as Kolommen
    int64_t Regels = 0;
    std::vector<csvVeld> Velden;
    std::vector<std::string> Ontbreekt;
    store::ImportUitkomst Telling;
    std::vector<csvBehandelaar> Behandelaars;  // tickets only
    std::vector<store::Gebruiker> Agenten;     // tickets only
    // How the file was read, shown with the preview: Windows-1252 or UTF-8 (with this
    // many stray bytes replaced), and the date order chosen ("dag", "maand", or empty
    // while no date column is mapped).
    bool Windows1252 = false;
    int64_t Vervangen = 0;
    std::string Datumvolgorde;
};

std::string csvPad(std::string_view dataMap, std::string_view sleutel);
// The stored upload as a table. Errors of kind ongeldig speak to the administrator (a file
// gone, empty or without rows); others are faults of the desk.
[[nodiscard]] Uitkomst<csvimport::Tabel> csvLees(std::string_view dataMap, std::string_view sleutel);
// Reads the upload, maps it and counts (or, with `schrijven`, imports). With missing
// required fields the tool has no counts and nothing is written.
[[nodiscard]] Uitkomst<csvTool> csvVerwerk(store::Store& db, std::string_view dataMap, bool schrijven,
                                           const csvKeuze& keuze);

// The assignee address, trimmed, else the assignee name, trimmed.
std::string behandelaarSleutel(const store::ExternTicket& t);
// One entry per assignee key in the file, most tickets first, then by display text.
std::vector<csvBehandelaar> behandelaarsUit(const std::vector<store::ExternTicket>& tickets,
                                            const std::vector<store::Gebruiker>& agents,
                                            const std::map<std::string, int64_t>& keuzes);

// The outcome as stored for the result page: the record's field names as keys, empty lists as null.
std::string uitkomstJSON(const store::ImportUitkomst& u);
std::optional<store::ImportUitkomst> uitkomstUitJSON(std::string_view tekst);

void routesCsvImport(Server& s);

}  // namespace orvanta::web
