// Records of the mail side: mailboxes, knowledge sources as listed, canned
// answers, intake filters and system addresses.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::store {

// A mailbox read for tickets. The sealed password is never part of it.
struct MailAccount {
    std::int64_t ID = 0;
    std::string Adres;
    std::string Protocol;  // graph, imap or pop3
    std::string Host;
    std::int64_t Poort = 0;
    bool SSL = false;
    bool CertOverslaan = false;  // accept the server's certificate unchecked
    std::string Gebruiker;
    bool Actief = false;
    std::string LaatsteControle;
    std::string LaatsteFout;
    std::int64_t TeamID = 0;
    std::string Team;
    std::string Soort;  // ticket kind of its tickets
};

// A knowledge source as listed, with its number of text chunks.
struct Bron {
    std::int64_t ID = 0;
    std::string Type;
    std::string Pad;
    std::string Status;
    std::string LaatsteIndex;
    std::string Fout;
    std::int64_t Brokken = 0;
};

struct StandaardAntwoord {
    std::int64_t ID = 0;
    std::string Titel;
    std::string Tekst;
};

// An intake filter: sender and subject patterns with "*" and "?".
struct MailFilter {
    std::int64_t ID = 0;
    std::string Afzender;
    std::string Onderwerp;
    std::string GemaaktDoor;
    std::string GemaaktOp;
    std::string UitTicket;
    std::int64_t Treffers = 0;
    std::string LaatsteTreffer;
};

// A user account marked as belonging to a machine or service.
struct Systeemaccount {
    std::int64_t ID = 0;
    std::string Naam;
    std::string Email;
};

}  // namespace orvanta::store
