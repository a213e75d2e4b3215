/*
 * Builds the prompt for answering a ticket. The ticket's subject and description become search
 * terms, these become a full-text query, and the chunks, articles and, if allowed, tickets found
 * become the numbered sources. For an external provider the ticket's texts and comments pass
 * through Anonimiseer before Prompt puts everything together. A failing search or comment query is
 * logged and leaves its part out, so a prompt still results.
 */
#include "ai/prompt.h"

#include <set>

#include "ai/anonimiseer.h"
#include "ai/config.h"
#include "ai/index.h"
#include "store/aiindex.h"
#include "store/reacties.h"
#include "store/store.h"
#include "text/text.h"

namespace orvanta::ai {
namespace {

// Built once, on first use. Entries must be in lower case and at least three characters long:
// zoektermen compares lower-cased words and has dropped shorter ones by then.
const std::set<std::string, std::less<>>& stopwoorden() {
    static const std::set<std::string, std::less<>> woorden = {
        // Dutch
        "aan", "als", "ben", "bent", "bij", "dan", "dat", "der", "deze", "die", "dit", "doen", "door", "een", "eens",
        "geen", "graag", "had", "heb", "hebben", "hebt", "heeft", "hem", "het", "hier", "hij", "hoe", "hun", "ook",
        "iets", "jij", "jou", "jouw", "jullie", "kan", "kunnen", "kunt", "maar", "meer", "met", "mij", "mijn", "moet",
        "naar", "niet", "nog", "nou", "ons", "onze", "over", "reeds", "staat", "tot", "uit", "van", "veel", "voor",
        "waar", "wanneer", "was", "wat", "weet", "weten", "wel", "welke", "werd", "wie", "wij", "wil", "willen", "wilt",
        "worden", "wordt", "zal", "zich", "zij", "zijn", "zou", "zoals", "zonder", "alvast", "beste", "dank", "bedankt",
        "groet", "groeten", "hallo", "hoi", "goedemorgen", "goedemiddag", "vriendelijke", "vraag", "vragen",
        // English
        "the", "and", "are", "but", "can", "could", "for", "from", "has", "have", "how", "not", "our", "that", "their",
        "them", "then", "there", "these", "they", "this", "what", "when", "where", "which", "who", "will", "with",
        "would", "you", "your", "about", "please", "thanks", "hello", "dear", "regards"};
    return woorden;
}

// Expects lower-cased input; a capital would count as a separator. The last range takes in the
// accented letters from à to ÿ. Everything else splits words: "e-mail" leaves "e" and "mail".
bool blijft(char32_t c) {
    return c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFF);
}

constexpr int kMaxTermen = 12;
constexpr size_t kMaxStopTermen = 8;

// Shared by both public builders; extern_ alone decides whether texts are anonymised. The search
// uses the ticket's original words, before any replacement.
PromptTekst bouwPrompt(store::Store& st, bool metTickets, const store::Ticket& t, bool extern_) {
    const std::string vraag = t.Onderwerp + " " + t.Beschrijving;
    std::vector<Bron> bronnen = Zoek(st, vraag, 5);
    // Past tickets need both the caller's consent and the setting; either one can keep them out.
    if (metTickets && st.Instelling(store::inst::AiTickets) == "1") {
        auto tickets = ZoekTickets(st, vraag, 3);
        bronnen.insert(bronnen.end(), tickets.begin(), tickets.end());
    }
    std::vector<std::string> namen{t.MelderNaam};
    std::vector<std::string> reacties;
    auto comments = store::Comments(st, t.ID);
    store::LogBijFout(comments, "reacties voor de prompt van " + t.Nummer);
    for (const store::Comment& c : comments.value_or(std::vector<store::Comment>{})) {
        // Authors of internal comments are collected too, since their names may occur in the other
        // texts. The internal texts themselves stay out of the prompt.
        namen.push_back(c.Auteur);
        if (!c.Intern) reacties.push_back(c.Tekst);
    }
    std::string onderwerp = t.Onderwerp, beschrijving = t.Beschrijving;
    // Must come after the loop above, when namen is complete; a name added later would stay
    // readable in texts already handled.
    if (extern_) {
        onderwerp = Anonimiseer(st, onderwerp, namen);
        beschrijving = Anonimiseer(st, beschrijving, namen);
        for (std::string& r : reacties) r = Anonimiseer(st, r, namen);
    }
    std::string organisatie = st.Instelling(store::inst::OrganisatieNaam);
    if (organisatie.empty()) organisatie = "de organisatie";
    return Prompt(organisatie, onderwerp, beschrijving, reacties, bronnen);
}

}  // namespace

// Gives lower-cased prefix terms in order of appearance, without duplicates. "De printer op kamer
// 12 print niet" gives "printer*", "kamer*" and "print*": "de", "op" and "12" are too short and
// "niet" is a stop word.
std::vector<std::string> zoektermen(std::string_view tekst) {
    // Working on code points makes an accented letter count as one character in the length check
    // below.
    std::u32string tekens = text::CodePoints(text::ToLower(tekst));
    for (char32_t& c : tekens)
        if (!blijft(c)) c = ' ';
    std::vector<std::string> termen, stop;
    std::set<std::u32string> gezien;
    size_t i = 0;
    while (i < tekens.size() && termen.size() < kMaxTermen) {
        while (i < tekens.size() && tekens[i] == ' ') ++i;
        const size_t begin = i;
        while (i < tekens.size() && tekens[i] != ' ') ++i;
        const std::u32string woord = tekens.substr(begin, i - begin);
        // Also catches the empty word that blanks at the end of the text leave.
        if (woord.size() < 3 || !gezien.insert(woord).second) continue;
        std::string utf8;
        for (char32_t c : woord) utf8 += text::Encode(c);
        (stopwoorden().contains(utf8) ? stop : termen).push_back(utf8 + "*");
    }
    // Stop words serve only when nothing better was found, so "hoe kan dat" still searches for
    // something.
    if (!termen.empty()) return termen;
    if (stop.size() > kMaxStopTermen) stop.resize(kMaxStopTermen);
    return stop;
}

// Gives "printer"* OR "kamer"* for those two terms. The quotes make each word literal, so it
// cannot act as a query operator, and the star has to stand outside them to mean a prefix. Terms
// must not hold quotes themselves; those of zoektermen cannot. No terms give an empty text, which
// Zoek tests for.
std::string FtsVraag(const std::vector<std::string>& termen) {
    std::string vraag;
    for (const std::string& term : termen) {
        const std::string_view woord = std::string_view(term).substr(0, term.size() - (term.ends_with('*') ? 1 : 0));
        vraag += (vraag.empty() ? "\"" : " OR \"") + std::string(woord) + "\"*";
    }
    return vraag;
}

// n goes to each of the two searches separately, so the result can hold more than n sources. If
// one search fails, the other's results are still returned.
std::vector<Bron> Zoek(store::Store& st, std::string_view tekst, int n) {
    const std::string vraag = FtsVraag(zoektermen(tekst));
    if (vraag.empty()) return {};
    std::vector<Bron> bronnen;  // the chunks of sources first, then the articles
    if (auto fragmenten = store::ZoekBronfragmenten(st, vraag, n)) {
        for (auto& f : *fragmenten) bronnen.push_back(Bron{std::move(f.Tekst), std::move(f.Locatie)});
    } else {
        store::LogBijFout(fragmenten, "bronnen zoeken");
    }
    if (auto treffers = store::ZoekGepubliceerdeKennis(st, vraag, n)) {
        for (auto& a : *treffers) bronnen.push_back(Bron{a.Titel + "\n\n" + a.Inhoud, "kennis: " + a.Titel});
    } else {
        store::LogBijFout(treffers, "bronnen zoeken");
    }
    return bronnen;
}

// Puts the rules for the model in systeem and the ticket with its sources in gebruiker. Both parts
// change when there are no sources, so that the model is not told to rely on an empty list.
PromptTekst Prompt(std::string_view organisatie, std::string_view onderwerp, std::string_view beschrijving,
                   const std::vector<std::string>& reacties, const std::vector<Bron>& bronnen) {
    PromptTekst p;
    p.systeem = "Je bent de servicedesk van " + std::string(organisatie) +
                ". Je schrijft een antwoord aan de melder.\n"
                "Schrijf in het Nederlands, in de je-vorm, vriendelijk en zonder franje, en zonder ondertekening.\n"
                "Noem prijzen, beloften over tijden en namen van collega's alleen als ze letterlijk in de bronnen "
                "staan.\n"
                "Weet je iets niet, zeg dat dan en vraag wat je nodig hebt.\n";
    p.systeem += bronnen.empty()
                     ? "Er zijn geen bronnen. Antwoord vanuit algemene vakkennis, kort en voorzichtig."
                     : "Baseer je antwoord op de bronnen hieronder en wees concreet: staat het antwoord erin (een "
                       "prijs, een stap, het adres van een pagina), neem het dan over. Voeg niets verzonnen toe.";
    std::string& g = p.gebruiker;
    g = "ONDERWERP: " + std::string(onderwerp) + "\n\nMELDING: " + std::string(beschrijving) + "\n";
    if (!reacties.empty()) {
        g += "\nWAT ER AL GEZEGD IS:\n";
        for (const std::string& r : reacties) g += "- " + r + "\n";
    }
    g += "\nBRONNEN:\n";
    for (size_t i = 0; i < bronnen.size(); ++i)
        g += "--- bron " + std::to_string(i + 1) + " (" + bronnen[i].Herkomst + ") ---\n" + bronnen[i].Tekst + "\n";
    if (bronnen.empty()) g += "(geen bronnen: antwoord vanuit algemene kennis, kort en voorzichtig)\n";
    g += "\nSchrijf nu het antwoord.";
    // Kept in the order of the numbering above: "bron 1" is bronnen[0].
    p.bronnen = bronnen;
    return p;
}

PromptTekst BouwPrompt(store::Store& st, bool metTickets, const store::Ticket& t, const Config& c) {
    return bouwPrompt(st, metTickets, t, c.Extern());
}

// Leaves names and texts as written, whatever provider is configured.
PromptTekst BouwPromptLokaal(store::Store& st, bool metTickets, const store::Ticket& t) {
    return bouwPrompt(st, metTickets, t, false);
}

}  // namespace orvanta::ai
