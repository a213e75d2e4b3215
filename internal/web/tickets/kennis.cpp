// Knowledge pages: list, article form, save or propose, approvals, and article files.
#include "web/tickets/kennis.h"

#include <unistd.h>

#include <array>
#include <filesystem>

#include "htmltekst/htmltekst.h"
#include "log/log.h"
#include "markdown/markdown.h"
#include "store/categorieen.h"
#include "store/kennis.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/tickets/tickets_intern.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// Shared by the two approval handlers, for a proposal and for a file, so both refuse in the same
// words.
constexpr std::string_view kAlleenKeurders = "Alleen een service manager of beheerder kan dit.";

// Article files keep their multipart parts in memory up to this size, the rest on disk.
constexpr uint64_t kKennisFormulierGeheugen = 25ull << 20;

// In lower case and with the dot, as kennisExtensie returns them, because the comparison is exact.
// Keep the 12 equal to the number of entries: with a higher number the array would be filled up
// with empty strings, and an empty string is what kennisExtensie gives for a name without an
// extension.
constexpr std::array<std::string_view, 12> kSoorten = {".pdf",  ".doc", ".docx", ".xls", ".xlsx", ".ppt",
                                                       ".pptx", ".txt", ".md",   ".png", ".jpg",  ".jpeg"};

// Has three outcomes: the right, no right, or an error when it could not be read. Callers test the
// error first, so that a failed read is not taken for a refusal.
Uitkomst<bool> magKeuren(const Server& s, const store::Gebruiker& g) {
    return store::Mag(s.db(), "kennis.goedkeuren", g);
}

// The handlers also put their result behind this path, as "?melding=" or "?fout=", which
// kennisFormulier reads back.
std::string artikelPad(int64_t id) {
    return "/kennis/" + std::to_string(id);
}

// Upload, download and the check that a path stays inside the folder all take the folder from
// here, so they cannot come to disagree.
std::string kennisMap(const Server& s) {
    return (std::filesystem::path(s.dataMap()) / "kennis").string();
}

// The name on disk, b.Bestand, is left out: a page refers to a file by its ID, and the download
// handler looks the name up.
tmpl::Map bestandWaarde(const store::KennisBestand& b) {
    return tmpl::Map{{"ID", b.ID},
                     {"KnowledgeID", b.KnowledgeID},
                     {"Naam", b.Naam},
                     {"Status", b.Status},
                     {"IngediendNaam", b.IngediendNaam},
                     {"IngediendOp", b.IngediendOp},
                     {"Artikel", b.Artikel},
                     {"Reden", b.Reden}};
}

// Serves three places: the waiting list for approvers, the waiting proposal on an article and the
// proposal in conflict.
tmpl::Map wijzigingWaarde(const store::KennisWijziging& k) {
    return tmpl::Map{{"ID", k.ID}, {"KnowledgeID", k.KnowledgeID}, {"Titel", k.Titel}, {"Naam", k.Naam},
                     {"Op", k.Op}, {"Artikel", k.Artikel}};
}

// The article form for a new (id 0) or an existing article.
void kennisFormulier(const Server& s, http::Request& r, http::ResponseWriter& w, const store::Kennisartikel& k) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    auto kanKeur = magKeuren(s, g);
    if (!kanKeur) return storeFout(w, kanKeur.error(), "rechten");
    auto categorieen = store::LijstCategorieen(db);
    if (!categorieen) return storeFout(w, categorieen.error(), "categorieën");
    tmpl::List actief;
    // Inactive categories are not offered. The article's own CategorieID is passed on as it is,
    // also when its category is no longer in this list.
    for (const auto& c : *categorieen)
        if (c.Actief) actief.push_back(tmpl::Map{{"ID", c.ID}, {"Naam", c.Naam}});

    // Melding and Fout are the codes that the other handlers put in their redirects. They come
    // from the address, so they may hold anything, and a non-empty Fout also opens the editor.
    tmpl::Map data{{"Artikel", tmpl::Map{{"ID", k.ID},
                                         {"Titel", k.Titel},
                                         {"Inhoud", k.Inhoud},
                                         {"CategorieID", k.CategorieID},
                                         {"Gepubliceerd", k.Gepubliceerd}}},
                   {"Categorieen", std::move(actief)},
                   {"KanKeur", *kanKeur},
                   {"HeeftWijziging", false},
                   {"Melding", std::string(r.query.Get("melding"))},
                   {"Fout", std::string(r.query.Get("fout"))},
                   // An article opens to be read; the editor opens on request or for a question.
                   {"ArtikelHTML", tmpl::Value::Html(markdown::Zet(k.Inhoud).HTML)},
                   {"Bewerken", k.ID == 0 || r.query.Get("bewerken") == "1" || !r.query.Get("fout").empty()}};
    // A new article has no id yet, so nothing can be waiting on it or attached to it; the template
    // then gets no file list.
    if (k.ID > 0) {
        auto wachtend = store::WachtendeKennisWijzigingVoor(db, k.ID);
        if (!wachtend) return storeFout(w, wachtend.error(), "voorstel");
        // Two layers: the outcome of the read, tested above, and inside it an optional proposal
        // that may well be absent.
        if (*wachtend) {
            data["Wachtend"] = wijzigingWaarde(**wachtend);
            data["HeeftWijziging"] = true;
        }
        auto bestanden = store::KennisBestandenVan(db, k.ID);
        if (!bestanden) return storeFout(w, bestanden.error(), "bestanden");
        data["Bestanden"] = lijstVan(*bestanden, bestandWaarde);
        // The proposal whose approval would overwrite a later direct change, for the question.
        if (r.query.Get("fout") == "gewijzigd") {
            // The proposal id comes from the address, so it must be a number, exist and belong to
            // this very article. If one of these fails the question is left out and the page still
            // opens.
            if (auto id = atoi(r.query.Get("wijziging")); id) {
                auto voorstel = store::HaalKennisWijziging(db, *id);
                if (voorstel && voorstel->KnowledgeID == k.ID) data["Botsing"] = wijzigingWaarde(*voorstel);
            }
        }
    }
    basis(s, w, r, "kennis_edit", std::move(data));
}

}  // namespace

// Takes everything from the last dot: "Offerte.PDF" gives ".pdf", "a.tar.gz" gives ".gz" and
// "leesmij" gives nothing. In "map.v2/leesmij" the last dot belongs to a folder, which shows by
// the slash behind it, so that gives nothing either.
std::string kennisExtensie(std::string_view naam) {
    const size_t punt = naam.rfind('.');
    if (punt == std::string_view::npos) return {};
    std::string_view ext = naam.substr(punt);
    if (ext.find_first_of("/\\") != std::string_view::npos) return {};
    std::string uit(ext);
    // Only A to Z are lowered, by hand, so the outcome does not depend on the locale; the allowed
    // kinds hold no other letters.
    for (char& c : uit)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return uit;
}

// Expects the result of kennisExtensie: ".PDF" in capitals is not found, and neither is the empty
// string.
bool kennisSoortToegestaan(std::string_view extensie) {
    return std::find(kSoorten.begin(), kSoorten.end(), extensie) != kSoorten.end();
}

std::string kennisPlat(std::string_view md) {
    return htmltekst::VanMarkdown(md);
}

// Makes one line of an article for the list: the markup goes first, then every run of white space
// becomes one space, and only then is the length measured.
std::string kennisUittreksel(std::string_view md) {
    const std::string tekst = kennisPlat(md);
    std::string uit;
    bool spatie = false;
    for (char c : tekst) {
        const bool wit = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (wit) {
            // A space is only remembered here and written when another character follows. So white
            // space at the start and at the end disappears: "  a \n b " becomes "a b".
            spatie = !uit.empty();
            continue;
        }
        if (spatie) uit += ' ';
        spatie = false;
        uit += c;
    }
    constexpr std::size_t kMax = 200;
    // A text of exactly 200 stays whole. One of 201 is cut to 199 and gets the ellipsis, so the
    // result never goes past 200.
    return text::Length(uit) > kMax ? text::Truncate(uit, kMax - 1) + "…" : uit;
}

// Unlike veiligTerug itself, this lets the caller choose where to go when the given path is empty
// or not acceptable.
std::string lokaalTerug(std::string_view terug, std::string_view standaard) {
    // veiligTerug keeps only a path that begins with one "/" and holds no backslash or
    // control character; anything it had to replace is not ours to follow.
    if (!terug.empty() && veiligTerug(terug) == terug) return std::string(terug);
    return std::string(standaard);
}

// Every agent gets the articles, each with its Gepubliceerd flag; those who may approve also get
// the two queues of waiting work.
void kennisLijst(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const std::string zoek(r.query.Get("zoek"));
    auto artikelen = store::LijstKennis(db, zoek);
    if (!artikelen) {
        return storeFout(w, artikelen.error(), "kennis lezen");
    }
    auto kanKeur = magKeuren(s, s.gebruikerUit(r));
    if (!kanKeur) return storeFout(w, kanKeur.error(), "rechten");
    // The list shows an extract only; the full text is left to the article page.
    tmpl::Map data{{"Artikelen", lijstVan(*artikelen,
                                          [](const store::Kennisartikel& k) {
                                              return tmpl::Map{{"ID", k.ID},
                                                               {"Titel", k.Titel},
                                                               {"Inhoud", kennisUittreksel(k.Inhoud)},
                                                               {"Categorie", k.Categorie},
                                                               {"Gepubliceerd", k.Gepubliceerd},
                                                               {"UpdatedAt", k.UpdatedAt}};
                                          })},
                   {"Zoek", zoek},
                   {"KanKeur", *kanKeur}};
    // For others the queues are not even read, and their keys are missing from the data
    // altogether, so the template has to look at KanKeur first.
    if (*kanKeur) {
        auto bestanden = store::WachtendeKennisBestanden(db);
        if (!bestanden) return storeFout(w, bestanden.error(), "wachtende bestanden");
        auto voorstellen = store::WachtendeKennisWijzigingen(db);
        if (!voorstellen) return storeFout(w, voorstellen.error(), "wachtende voorstellen");
        data["Wachtend"] = lijstVan(*bestanden, bestandWaarde);
        data["WachtendeArtikelen"] = lijstVan(*voorstellen, wijzigingWaarde);
    }
    basis(s, w, r, "kennis", std::move(data));
}

void kennisNieuwScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Kennisartikel k;
    // The form for a new article opens with publishing already ticked.
    k.Gepubliceerd = true;
    kennisFormulier(s, r, w, k);
}

void kennisScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // A path id that is no number becomes 0 and takes the same way as an id that is not found.
    auto k = store::HaalKennis(s.db(), atoi(r.PathValue("id")).value_or(0));
    if (!k) return storeFout(w, k.error(), "kennisartikel");
    kennisFormulier(s, r, w, *k);
}

// Serves both POST routes and has two ends: the article is saved at once, or a proposal is stored
// that waits for approval. The right "kennis.wijzigen" decides, but only for an existing article.
void kennisOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    // Any id that is no number counts as 0, which makes a new article.
    const int64_t id = atoi(r.PathValue("id")).value_or(0);
    const int64_t categorie = atoi(v.Get("categorie")).value_or(0);
    // A browser sends a ticked box as "on" and leaves an unticked one out, so a missing field
    // means not published.
    const bool gepubliceerd = v.Get("gepubliceerd") == "on";
    const store::Gebruiker g = s.gebruikerUit(r);
    auto direct = store::Mag(s.db(), "kennis.wijzigen", g);
    if (!direct) return storeFout(w, direct.error(), "rechten");

    // A proposal is tied to the id of an article, which a new one does not have, so a new article
    // takes the direct way for every agent.
    if (*direct || id <= 0) {
        auto bewaard =
            store::BewaarKennis(s.db(), id > 0 ? id : 0, v.Get("titel"), v.Get("inhoud"), categorie, gepubliceerd);
        if (!bewaard) return storeFout(w, bewaard.error(), "kennisartikel opslaan");
        // Uses the id that the store returned: for a new article the id in the path was 0.
        return naar(w, r, artikelPad(*bewaard) + "?melding=bewaard");
    }
    // Stored under the agent's id, so the approver can see whose proposal it is. The message
    // "wacht" tells the agent that the change is not in the article yet.
    if (auto z =
            store::BewaarKennisWijziging(s.db(), id, g.ID, v.Get("titel"), v.Get("inhoud"), categorie, gepubliceerd);
        !z) {
        return storeFout(w, z.error(), "voorstel voor kennisartikel " + std::to_string(id));
    }
    naar(w, r, artikelPad(id) + "?melding=wacht");
}

// May take two rounds. The first post comes without "bevestig"; if the article was changed after
// the proposal, the store refuses and the approver is sent to the article with "?fout=gewijzigd"
// and the proposal's id. kennisFormulier shows the question there, and a post with "bevestig" set
// to 1 goes through after all.
void kennisWijzigingKeuren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // On a refusal magOfWeiger has already written the answer, so nothing may be written after it.
    if (!magOfWeiger(w, magKeuren(s, s.gebruikerUit(r)), kAlleenKeurders)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    const int64_t id = atoi(r.PathValue("id")).value_or(0);
    const bool goed = v.Get("actie") != "afkeuren";
    auto gekeurd = store::KeurKennisWijziging(s.db(), id, s.gebruikerUit(r).ID, goed, v.Get("bevestig") == "1");
    if (!gekeurd && store::IsLaterGewijzigd(gekeurd.error())) {
        // The article changed after the proposal: the approver sees both and decides again.
        auto voorstel = store::HaalKennisWijziging(s.db(), id);
        // If the proposal cannot be read there is no article to go to; the code then falls through
        // and reports the first error.
        if (voorstel)
            return naar(w, r, artikelPad(voorstel->KnowledgeID) + "?fout=gewijzigd&wijziging=" + std::to_string(id));
    }
    if (!gekeurd) {
        return storeFout(w, gekeurd.error(), "voorstel " + std::to_string(id) + " keuren");
    }
    naar(w, r, lokaalTerug(v.Get("terug"), "/kennis"));
}

// The cheap checks come first: the user, the article, the form, the name, the kind and the size.
// Only then is the file written, and last its row. A problem with the file itself goes back to the
// article as a code in the address, so the agent stays on that page.
void kennisBestandUpload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!g.IsAgent()) return http::Error(w, "Alleen een agent kan dit.", 403);
    auto k = store::HaalKennis(s.db(), atoi(r.PathValue("id")).value_or(0));
    if (!k) return storeFout(w, k.error(), "kennisartikel");
    const std::string terug = artikelPad(k->ID);
    auto form = r.ParseForm(kKennisFormulierGeheugen);
    if (!form) return naar(w, r, terug + "?fout=groot");
    const http::FormFile* bestand = (*form)->File("bestand");
    if (!bestand || bestand->fileName.empty()) return naar(w, r, terug + "?fout=bestand");
    const std::string soort = kennisExtensie(bestand->fileName);
    if (!kennisSoortToegestaan(soort)) return naar(w, r, terug + "?fout=soort");
    // Refuses before anything is written. bewaarUpload gets the same limit again and guards it
    // while writing, which is why its error is also tested for "too large" below.
    if (bestand->size > kKennisBestandCap) return naar(w, r, terug + "?fout=groot");

    auto opgeslagen = bewaarUpload(bestand->Open(), kennisMap(s), bestand->fileName, kKennisBestandCap);
    if (!opgeslagen) {
        if (isTeGroot(opgeslagen.error())) return naar(w, r, terug + "?fout=groot");
        return interneFout(w, opgeslagen.error(), "kennisbestand bij artikel " + std::to_string(k->ID));
    }
    auto keurder = magKeuren(s, g);
    if (!keurder) {
        ::unlink(opgeslagen->pad.c_str());
        return storeFout(w, keurder.error(), "rechten");
    }
    // Only the name goes into the row, without the folder; the download puts kennisMap in front
    // again. The name the agent gave the file is stored separately, for showing and for the
    // download.
    const std::string naam = std::filesystem::path(opgeslagen->pad).filename().string();
    // A file from someone who may approve counts as approved at once; any other waits, and until
    // then only the uploader and the approvers can fetch it.
    auto rij = store::VoegKennisBestand(s.db(), k->ID, g.ID, bestand->fileName, soort, naam, int64_t(opgeslagen->bytes),
                                        *keurder ? "goedgekeurd" : "wacht");
    if (!rij) {
        // A file without its row would lie in the folder unseen and unserved for good.
        ::unlink(opgeslagen->pad.c_str());
        return storeFout(w, rij.error(), "kennisbestand bij artikel " + std::to_string(k->ID) + " vastleggen");
    }
    naar(w, r, terug + "?melding=bestand");
}

// Finds the file by the id of its row, so the address never holds a name on disk.
void kennisBestandDownload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto b = store::HaalKennisBestand(s.db(), atoi(r.PathValue("id")).value_or(0));
    if (!b) return storeFout(w, b.error(), "kennisbestand");
    if (b->Status != "goedgekeurd") {
        // Until it is approved a file is the uploader's and the approvers' alone: a rejected
        // file in particular must not stay downloadable for every agent.
        const store::Gebruiker g = s.gebruikerUit(r);
        // The uploader is tested first, so the right is not read for one's own file. For others
        // magOfWeiger writes the refusal, and the bare return only stops the handler.
        if (b->IngediendDoor != g.ID && !magOfWeiger(w, magKeuren(s, g), "Dit bestand is nog niet goedgekeurd."))
            return;
    }
    const std::string pad = (std::filesystem::path(kennisMap(s)) / b->Bestand).string();
    // Joining paths does not keep the result inside the folder: a name with ".." climbs out and an
    // absolute one replaces the folder entirely. So the joined path is checked before it is
    // opened.
    if (!binnenMap(pad, kennisMap(s))) return http::NotFound(w);
    serveerBestand(w, r, pad, b->Naam, false);
}

void kennisBestandKeuren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!magOfWeiger(w, magKeuren(s, g), kAlleenKeurders)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    // Read before the decision is stored, because its KnowledgeID gives the article to return to
    // when the form names no way back.
    auto b = store::HaalKennisBestand(s.db(), atoi(r.PathValue("id")).value_or(0));
    if (!b) return storeFout(w, b.error(), "kennisbestand");
    // An error here goes to the log and the redirect follows in either case; the page that opens
    // shows the status as it is stored.
    store::LogBijFout(
        store::KeurKennisBestand(s.db(), b->ID, g.ID, v.Get("actie") != "afkeuren", text::TrimUnicode(v.Get("reden"))),
        "kennisbestand " + std::to_string(b->ID) + " keuren");
    naar(w, r, lokaalTerug(v.Get("terug"), artikelPad(b->KnowledgeID)));
}

// Every route asks for an agent; the right to approve is tested inside the handlers. {id} differs
// per path: an article directly under /kennis, a proposal under /kennis/wijziging and a file under
// /kennis/bestand.
void routesKennis(Server& s) {
    moet(s.route("GET /kennis", Bewaking::alsAgent, Baan::verzoek, op(s, kennisLijst)));
    moet(s.route("GET /kennis/nieuw", Bewaking::alsAgent, Baan::verzoek, op(s, kennisNieuwScherm)));
    moet(s.route("GET /kennis/{id}", Bewaking::alsAgent, Baan::verzoek, op(s, kennisScherm)));
    // The path without an id shares its handler with the next one: the missing id is read as 0,
    // and that makes a new article.
    moet(s.route("POST /kennis", Bewaking::alsAgent, Baan::verzoek, op(s, kennisOpslaan)));
    moet(s.route("POST /kennis/{id}", Bewaking::alsAgent, Baan::verzoek, op(s, kennisOpslaan)));
    moet(
        s.route("POST /kennis/wijziging/{id}/keuren", Bewaking::alsAgent, Baan::verzoek, op(s, kennisWijzigingKeuren)));
    moet(s.route("POST /kennis/{id}/bestand", Bewaking::alsAgent, Baan::verzoek, op(s, kennisBestandUpload)));
    moet(s.route("GET /kennis/bestand/{id}", Bewaking::alsAgent, Baan::verzoek, op(s, kennisBestandDownload)));
    moet(s.route("POST /kennis/bestand/{id}/keuren", Bewaking::alsAgent, Baan::verzoek, op(s, kennisBestandKeuren)));
}

}  // namespace orvanta::web
