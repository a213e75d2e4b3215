// Files: the attachments of tickets and comments and the folder they are stored in.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

// An attachment as the ticket page lists it.
struct BijlageRij {
    int64_t ID = 0;
    std::string Bestandsnaam;
    int64_t Grootte = 0;
    std::string CreatedAt;
};
// Where one attachment is stored.
struct BijlageBestand {
    int64_t TicketID = 0;
    std::string Bestandsnaam;
    std::string Pad;  // relative to the data folder, with "/"
};
// An attachment as the caller's follow page lists it.
struct VolgBijlage {
    int64_t ID = 0;
    std::string Bestandsnaam;
    int64_t Grootte = 0;
    std::string CreatedAt;
};

// Every attachment of the ticket, by id.
Uitkomst<std::vector<BijlageRij>> Bijlagen(Store& st, int64_t ticketID);
// The stored name, path and ticket of one attachment; geenRijen when there is none.
Uitkomst<BijlageBestand> BijlageVan(Store& st, int64_t id);
// Records a stored file of the ticket (commentID 0 or less: added on its own) and writes the
// history line "bijlage toegevoegd: <naam>", whose failure is ignored. Returns the row id.
Uitkomst<int64_t> VoegBijlage(Store& st, int64_t ticketID, int64_t commentID, std::string_view naam,
                              std::string_view pad, std::string_view mime, int64_t grootte);
// A file stored with the ticket itself (no comment): `pad` relative to the data folder.
Uitkomst<int64_t> VoegTicketBijlage(Store& st, int64_t ticketID, std::string_view bestandsnaam, std::string_view pad,
                                    std::string_view mime, int64_t grootte);
// The folder of a ticket's files, "<data>/uploads/<nummer>". A number that is no plain folder
// name (empty, "." or "..", a "/", "\" or NUL in it) gives an ongeldig error: its files
// would land outside "uploads".
Uitkomst<std::string> UploadMap(Store& st, std::string_view nummer);
// Removes the file of a stored attachment path (relative to the data folder, or to its
// "uploads" folder), but only a file inside "uploads": a path that leads anywhere else,
// a folder, and a blank path are left alone. Failures are ignored: the rows that named
// the file are gone by the time it is called.
void wisBijlageBestand(Store& st, std::string_view pad);

// The ticket's attachments by the comment they belong to, in id order; files without a
// comment are left out.
Uitkomst<std::map<int64_t, std::vector<VolgBijlage>>> BijlagenBijReacties(Store& st, int64_t ticketID);
// (file name, stored path) of attachment `id` of the ticket when it belongs to a public
// comment; geenRijen otherwise (also for a file without a comment).
Uitkomst<std::pair<std::string, std::string>> PubliekeBijlage(Store& st, int64_t ticketID, int64_t id);

}  // namespace orvanta::store
