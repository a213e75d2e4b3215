// Taking data over: the database of the desk's former layout, and the users,
// devices and tickets that another desk exported (already read from its files by
// the caller), with the matching of that desk's assignee names to agents.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/gebruiker.h"
#include "store/tijd.h"

namespace orvanta::store {

class Store;

// ---- the former layout's database (oudedatabase.cpp)

// What one take-over of an old database did.
struct OudeImport {
    // Per table, the rows really added or replaced; a table without such rows is absent.
    std::map<std::string, int64_t> Aantallen;
    // Per table that could not be copied at all, its error text; nothing of it was
    // written, and the other tables were still copied.
    std::map<std::string, std::string> Fouten;
    // Per table, the rows that could not be read (a damaged page); the table's other
    // rows were copied.
    std::map<std::string, int64_t> Onleesbaar;

    int64_t Aantal(const std::string& tabel) const;
};

// Copies the rows of fourteen tables of the old database file at `pad` into the open
// database, in one transaction, matching columns by name (the old settings' sleutel
// and waarde land in key and value and replace the seeded values; other rows whose
// key is taken are left out). Ids are kept, so references keep pointing at the
// same rows; a row whose parent is missing is left out. The old file is only read.
// Errors: "oude database niet leesbaar: <cause>" for a path without a readable
// database (no file is created), or the database error of the transaction, and
// then nothing stays. The secrets come over as they were stored: the caller seals
// them right after (VersleutelGeheimen).
[[nodiscard]] Uitkomst<OudeImport> Import(Store& st, const std::string& pad);

// Whether the file at `pad` opens read-only as a database of the former layout: a table
// `settings` with a column `sleutel`, and a table `tickets` without a column `melder_naam`.
// A file that cannot be opened or read is not.
bool HeeftOudeIndeling(const std::string& pad);

// ---- other desks' files (importeren.cpp, ticketimport.cpp)

// The outcome of one import run of users, devices or tickets.
struct ImportUitkomst {
    std::string Soort;  // "gebruikers", "apparaten" or "tickets"
    int64_t Nieuw = 0;
    int64_t Bijgewerkt = 0;
    int64_t Ongewijzigd = 0;
    int64_t Dubbel = 0;        // the row's key occurred earlier in the same list
    int64_t Overgeslagen = 0;  // not set here: the caller's file reader adds its own
    int64_t Mislukt = 0;
    std::map<std::string, int64_t> Wijzigingen;  // per changed field, how many rows changed it
    // Tickets only.
    int64_t Open = 0;
    int64_t Dicht = 0;
    int64_t NieuweMelders = 0;
    int64_t ZonderMelder = 0;
    int64_t Toegewezen = 0;
    std::vector<std::string> NieuweCategorieen;
    std::vector<std::string> NieuweLocaties;  // sorted, as written in the file
    std::vector<std::string> OnbekendeAgenten;
    std::vector<std::string> OnbekendeEigenaren;  // devices only
    // The first five failed rows; later ones are only counted.
    struct RijFout {
        std::string Sleutel;  // the row's key as the file gave it
        std::string Code;     // the kind of failure, a key of the language catalogue
        std::string Detail;   // the error's own text: for the log, never stored or shown
    };
    std::vector<RijFout> Fouten;

    struct VeldTelling {
        std::string Veld;
        int64_t Aantal = 0;
    };
    // Wijzigingen by field name.
    std::vector<VeldTelling> WijzigingLijst() const;
    // Counts a failed row and, while fewer than five are kept, keeps it and logs its error.
    void mislukt(std::string_view sleutel, const Fout& f);
};

struct ImportGebruiker {
    std::string Email;
    std::string Naam;
    std::string Voornaam;
    std::string Afdeling;
    std::string Functie;
    std::string Kantoor;
    std::optional<bool> Actief;  // absent when the file does not say
};

struct ImportApparaat {
    std::string Naam;
    std::string Soort;
    std::string Serienummer;
    std::string Model;
    std::string OS;
    std::string Locatie;   // a location name
    std::string Eigenaar;  // an e-mail address or a name
    std::string Aankoop;
    std::string Garantie;
    std::string Notities;
};

struct ExternTicket {
    std::string ExternID;  // the key of the row, used as given
    std::string Onderwerp;
    std::string Beschrijving;
    std::string Status;  // one of the five statuses, or empty for nieuw
    int64_t Prioriteit = 0;
    std::string Categorie;
    std::string Locatie;
    std::string MelderNaam;
    std::string MelderEmail;
    std::string Toegewezen;       // the assignee as the other desk names him
    std::string ToegewezenEmail;  // and his address there
    bool ZonderMeldingen = false;
    // The agent the importing user chose: > 0 that agent (when active), < 0 explicitly
    // nobody, 0 found from Toegewezen and ToegewezenEmail.
    int64_t AgentID = 0;
    std::optional<Moment> Aangemaakt;
    std::optional<Moment> Bijgewerkt;
    std::optional<Moment> Gesloten;
};

// The runs below never fail: every problem is counted and described in the outcome.
// `schrijven` off is a dry run that writes nothing and counts what a writing run
// would do; `overschrijven` lets the file replace values the desk already holds.
// Users and devices are written row by row without a transaction around the run.

// Users by address: new ones become callers (source "import"); existing ones are
// filled in, and with `overschrijven` changed, except what the directory owns.
ImportUitkomst ImporteerGebruikers(Store& st, const std::vector<ImportGebruiker>& rijen, bool overschrijven,
                                   bool schrijven);
// Devices by serial number, else by name; unknown locations are added, owners are
// found by address, then by name.
ImportUitkomst ImporteerApparaten(Store& st, const std::vector<ImportApparaat>& rijen, bool overschrijven,
                                  bool schrijven);
// Tickets of source `bron` (the key of the other desk's export): a ticket met for the
// first time is made with the other desk's times, status and assignee, with channel
// `kanaal`, each with all its writes in one transaction; one imported before only
// takes a later change of status, priority and assignee. The assignment hook is not
// called.
ImportUitkomst ImporteerTickets(Store& st, std::string_view bron, std::string_view kanaal,
                                const std::vector<ExternTicket>& rijen, bool schrijven);

// ---- assignee names (agentherkenning.cpp)

// The same users with Voornaam filled: their own first name, else the directory's.
std::vector<Gebruiker> MetVoornamen(Store& st, std::vector<Gebruiker> agents);
// The agent that an address, else a name, from another desk means; nothing when no
// agent fits with certainty. `agents` in the order of LijstAgents, with first names.
std::optional<Gebruiker> AgentVoor(const std::vector<Gebruiker>& agents, std::string_view naam, std::string_view email);
// The matching of one text (an address, a login name or a name).
std::optional<Gebruiker> agentOp(const std::vector<Gebruiker>& agents, std::string_view tekst);

}  // namespace orvanta::store
