// Knowledge articles, their files awaiting approval and proposed changes, and
// problems with their reach.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::store {

struct Kennisartikel {
    std::int64_t ID = 0;
    std::string Titel;
    std::string Inhoud;  // lists hold only the first 240 characters
    std::int64_t CategorieID = 0;
    std::string Categorie;
    bool Gepubliceerd = false;
    std::string CreatedAt;
    std::string UpdatedAt;
};

// A file attached to an article; status "wacht", "goedgekeurd" or "afgekeurd".
struct KennisBestand {
    std::int64_t ID = 0;
    std::int64_t KnowledgeID = 0;
    std::string Naam;
    std::string Soort;
    std::string Bestand;  // name of the stored copy
    std::int64_t Bytes = 0;
    std::string Status;
    std::int64_t IngediendDoor = 0;
    std::string IngediendOp;
    std::string IngediendNaam;  // empty when the uploader is gone
    std::string Artikel;        // the article's title
    std::string Reden;
};

// A pending proposal to change an article.
struct KennisWijziging {
    std::int64_t ID = 0;
    std::int64_t KnowledgeID = 0;
    std::string Titel;
    std::string Inhoud;
    std::int64_t CategorieID = 0;
    bool Gepubliceerd = false;
    std::int64_t Door = 0;
    std::string Naam;  // the proposer's name
    std::string Op;
    std::string Artikel;  // the article's current title
};

// A problem: the common cause behind several tickets. Status "open", "bekend" or "opgelost".
struct Probleem {
    std::int64_t ID = 0;
    std::string Titel;
    std::string Beschrijving;
    std::string Oorzaak;
    std::string Workaround;
    std::string Oplossing;
    std::string Status;
    std::int64_t KennisID = 0;
    std::string CreatedAt;
    std::string Bijgewerkt;  // empty when never changed
};

// The reach of a problem over its linked tickets.
struct Impact {
    std::int64_t Tickets = 0;
    std::int64_t Open = 0;  // nieuw, in_behandeling or wacht
    std::string Eerste;     // earliest creation time; empty when none
    std::string Laatste;
};

// The status word shown for a problem: "Bekend probleem", "Opgelost", else "Open".
std::string_view ProbleemStatusTekst(std::string_view status);

}  // namespace orvanta::store
