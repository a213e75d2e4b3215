/*
 * Keeps the translated texts in one immutable set of layers and answers lookups from it. Herlaad
 * builds a new set aside: shipped bundles first, then the two data-folder layers checked against
 * shipped Dutch, then the language list, and last swaps the pointer under the lock. Readers copy
 * that pointer through stand() and go on without the lock, so pointers into a bundle hold while
 * the copy lives. Bewaar and Verwijder change files and then call Herlaad; they never edit the set
 * in memory. Controleer checks both files read from the folder and bytes to be stored.
 */
#include "i18n/catalogus.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "embed/embed.h"
#include "text/text.h"

namespace orvanta::i18n {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string samengevoegd(const std::vector<std::string>& delen, std::string_view tussen) {
    std::string uit;
    for (size_t i = 0; i < delen.size(); ++i) {
        if (i > 0) uit += tussen;
        uit += delen[i];
    }
    return uit;
}

// Reads a language file. The error text is what follows "geen geldige JSON: ".
Uitkomst<Bundel> leesBundel(std::string_view bytes) {
    json doc;
    try {
        doc = json::parse(bytes.begin(), bytes.end());
    } catch (const json::parse_error& e) {
        // The library's own message is English and names its internals; the reader gets the place.
        return fout(text::Format("de tekst loopt vast bij teken %d", {static_cast<int64_t>(e.byte)}),
                    FoutSoort::ongeldig);
    } catch (const json::exception&) {
        return fout("de tekst is geen JSON", FoutSoort::ongeldig);
    }
    if (!doc.is_object()) return fout("een taalbestand is een JSON-object", FoutSoort::ongeldig);
    Bundel bundel;
    for (const auto& [sleutel, waarde] : doc.items()) {
        Tekst t;
        if (waarde.is_object()) {
            // Each pair couples a JSON member to the field it fills. A missing or null form leaves
            // that field empty, so {"one": null, "other": "x"} gives an empty Een and Meer "x";
            // other members are ignored.
            for (const auto& [vorm, doel] : {std::pair{"one", &t.Een}, std::pair{"other", &t.Meer}}) {
                auto it = waarde.find(vorm);
                if (it == waarde.end() || it->is_null()) continue;
                if (!it->is_string())
                    return fout(text::Format("de waarde van %q is geen tekst", {sleutel}), FoutSoort::ongeldig);
                *doel = it->get<std::string>();
            }
            // T falls back to Meer for every count without a one form, so a plural may not lack
            // it; {"other": ""} is refused as well.
            if (t.Meer.empty()) return fout("een meervoud heeft minstens \"other\"", FoutSoort::ongeldig);
        } else if (waarde.is_string()) {
            t.Gewoon = waarde.get<std::string>();
        } else {
            return fout(text::Format("de waarde van %q is geen tekst", {sleutel}), FoutSoort::ongeldig);
        }
        bundel.insert_or_assign(sleutel, std::move(t));
    }
    return bundel;
}

// A tag starts with "<", an optional "/" (white space may follow it) and a
// letter. "<" followed by white space starts no tag, so "a < b" is plain text.
bool bevatHTML(std::string_view vorm) {
    static const RE2 tag(R"(<(?:/\s*)?[a-zA-Z])");
    return RE2::PartialMatch(vorm, tag);
}

// Whether `vorm` uses the placeholders of the Dutch text; "{n}" may be left out
// when Dutch spells the one form out.
bool zelfdePlaceholders(std::string_view vorm, const Tekst& nl, const std::vector<std::string>& dutch) {
    // Both lists must be sorted for the binary searches; Placeholders and placeholdersVan deliver
    // them that way. This first pass refuses a name Dutch does not use, the second a Dutch name
    // that is missing.
    auto eigen = Placeholders(vorm);
    for (const auto& p : eigen)
        if (!std::binary_search(dutch.begin(), dutch.end(), p)) return false;
    for (const auto& p : dutch) {
        if (std::binary_search(eigen.begin(), eigen.end(), p)) continue;
        // With Dutch "Eén ticket" / "{n} tickets" a translated form "many" passes without {n}. If
        // Dutch has no one form, {n} is required.
        if (p == "{n}" && !nl.Een.empty()) continue;
        return false;
    }
    return true;
}

// For a plural this is the union of both forms: "1 ticket op {datum}" and "{n} tickets op {datum}"
// give {datum} and {n}, and each translated form is measured against that whole list. set_union
// needs sorted input and keeps the order.
std::vector<std::string> placeholdersVan(const Tekst& t) {
    if (!t.Gewoon.empty()) return Placeholders(t.Gewoon);
    auto a = Placeholders(t.Een);
    auto b = Placeholders(t.Meer);
    std::vector<std::string> uit;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(uit));
    return uit;
}

std::string standaardTekst(const text::Arg& a) {
    return text::Format("%v", {a});
}

// Replaces every occurrence of `van` in `s` by `door`.
void vervangAlle(std::string& s, std::string_view van, std::string_view door) {
    // An empty search text is found at every position, so the loop below would never end.
    if (van.empty()) return;
    // The search goes on after the inserted text, so a value that holds its own placeholder, such
    // as "{n}" for n, is filled in once and not again.
    for (size_t plek = s.find(van); plek != std::string::npos; plek = s.find(van, plek + door.size()))
        s.replace(plek, van.size(), door);
}

// The parts are views into the caller's text, which must outlive them. There is at least one part:
// "" gives one empty part and "a,,b" gives "a", "" and "b". Kies relies on that when it takes
// parameters[0].
std::vector<std::string_view> splits(std::string_view s, char teken) {
    std::vector<std::string_view> delen;
    while (true) {
        size_t plek = s.find(teken);
        delen.push_back(s.substr(0, plek));
        if (plek == std::string_view::npos) return delen;
        s.remove_prefix(plek + 1);
    }
}

// Writes `bytes` to `pad` through a temporary name, so a reader never sees half a file.
Leeg schrijfBestand(const fs::path& pad, std::string_view bytes, fs::perms rechten) {
    // One temporary name per thread, so two stores of the same file do not mix.
    fs::path tijdelijk = pad;
    // The suffix comes after ".json", so leesLaag passes over a temporary file that is left
    // behind. Being in the same folder, it can be renamed into place without a copy.
    tijdelijk += ".nieuw-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    {
        std::ofstream uit(tijdelijk, std::ios::binary | std::ios::trunc);
        if (!uit) return fout(text::Format("open %s: %s", {tijdelijk.string(), std::strerror(errno)}));
        uit.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Without the flush, a failed write of buffered bytes could stay hidden until the
        // destructor, which reports nothing.
        uit.flush();
        if (!uit) {
            std::error_code weg;
            fs::remove(tijdelijk, weg);
            return fout(text::Format("write %s: %s", {tijdelijk.string(), std::strerror(errno)}));
        }
    }
    std::error_code ec;
    fs::permissions(tijdelijk, rechten, ec);
    fs::rename(tijdelijk, pad, ec);
    if (ec) {
        std::error_code weg;
        fs::remove(tijdelijk, weg);
        return fout(text::Format("rename %s: %s", {pad.string(), ec.message()}));
    }
    return {};
}

// One data-folder layer: every "<code>.json" of the folder, checked against Dutch.
void leesLaag(const fs::path& map, const Bundel& nl, std::map<std::string, Bundel, std::less<>>& laag,
              std::map<std::string, std::string>& fouten) {
    std::error_code ec;
    fs::directory_iterator it(map, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& e = *it;
        std::error_code ec2;
        if (e.is_directory(ec2)) continue;
        std::string naam = e.path().filename().string();
        if (naam.size() < 5 || !naam.ends_with(".json")) continue;
        std::string code = naam.substr(0, naam.size() - 5);
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream inhoud;
        if (in) inhoud << in.rdbuf();
        // For an empty file the insertion above sets the fail bit of `inhoud`, not of `in`, so it
        // is not a read error; it goes on and is refused as JSON.
        if (!in || in.bad()) {
            fouten[e.path().string()] = std::strerror(errno);
            continue;
        }
        Controle c = Controleer(code, inhoud.str(), nl);
        if (!c.uitslag.Fouten.empty() || !c.bundel) {
            fouten[e.path().string()] = samengevoegd(c.uitslag.Fouten, "; ");
            continue;
        }
        laag[code] = std::move(*c.bundel);
    }
}

const Bundel* bundelVan(const std::map<std::string, Bundel, std::less<>>& laag, std::string_view code) {
    auto it = laag.find(code);
    return it == laag.end() ? nullptr : &it->second;
}

const Tekst* tekstIn(const Bundel* b, std::string_view sleutel) {
    if (b == nullptr) return nullptr;
    auto it = b->find(sleutel);
    if (it == b->end() || it->second.leeg()) return nullptr;
    return &it->second;
}

}  // namespace

std::vector<std::string_view> Tekst::alle() const {
    if (!Gewoon.empty()) return {Gewoon};
    return {Een, Meer};
}

std::vector<std::pair<std::string, std::string>> IngebouwdeTalen() {
    std::vector<std::pair<std::string, std::string>> uit;
    for (auto naam : embed::List("talen/*")) {
        if (auto inhoud = embed::Read(naam)) uit.emplace_back(std::string(naam), std::string(*inhoud));
    }
    return uit;
}

// The code ends up in a file name in Bewaar and Verwijder, and the strict form leaves no room for
// dots or slashes. For "pt-BR" n stops at 2 and the size is 2 + 3; "pt-br" fails on the capitals.
bool IsTaalcode(std::string_view code) {
    auto klein = [](char c) { return c >= 'a' && c <= 'z'; };
    auto groot = [](char c) { return c >= 'A' && c <= 'Z'; };
    size_t n = 0;
    while (n < code.size() && klein(code[n])) ++n;
    if (n < 2 || n > 3) return false;
    if (n == code.size()) return true;
    return code.size() == n + 3 && code[n] == '-' && groot(code[n + 1]) && groot(code[n + 2]);
}

// The set removes duplicates and sorts, which the binary searches and set_union of the callers
// need. Only ASCII letters and underscores make a name: "{a1}" and "{}" give nothing, while
// "{{n}}" gives "{n}", because each opening brace starts a new attempt.
std::vector<std::string> Placeholders(std::string_view tekst) {
    std::set<std::string> gevonden;
    for (size_t i = 0; i < tekst.size(); ++i) {
        if (tekst[i] != '{') continue;
        size_t j = i + 1;
        while (j < tekst.size() &&
               ((tekst[j] >= 'a' && tekst[j] <= 'z') || (tekst[j] >= 'A' && tekst[j] <= 'Z') || tekst[j] == '_'))
            ++j;
        if (j > i + 1 && j < tekst.size() && tekst[j] == '}') gevonden.emplace(tekst.substr(i, j - i + 1));
    }
    return {gevonden.begin(), gevonden.end()};
}

// Callers must look at Fouten as well as bundel: a refused code or refused JSON returns early
// without a bundle, but a text with HTML or wrong placeholders is reported while the bundle still
// comes back.
Controle Controleer(std::string_view code, std::string_view bytes, const Bundel& nl) {
    Controle c;
    Uitslag& u = c.uitslag;
    if (!IsTaalcode(code)) {
        u.Fouten.push_back(text::Format("%q is geen taalcode (zoals nl, en of pt-BR)", {code}));
        return c;
    }
    auto gelezen = leesBundel(bytes);
    if (!gelezen) {
        u.Fouten.push_back("geen geldige JSON: " + gelezen.error().tekst());
        return c;
    }
    Bundel& bundel = *gelezen;
    u.Aantal = static_cast<int>(bundel.size());
    for (const auto& [sleutel, tekst] : bundel) {
        auto nlIt = nl.find(sleutel);
        if (nlIt == nl.end()) {
            u.Onbekend.push_back(sleutel);
            continue;
        }
        auto dutch = placeholdersVan(nlIt->second);
        for (auto vorm : tekst.alle()) {
            if (bevatHTML(vorm)) u.Fouten.push_back(text::Format("%s: HTML is niet toegestaan", {sleutel}));
            if (!vorm.empty() && !zelfdePlaceholders(vorm, nlIt->second, dutch))
                u.Fouten.push_back(text::Format("%s: andere placeholders dan het Nederlands (%s)",
                                                {sleutel, samengevoegd(dutch, " ")}));
        }
    }
    // A key with an empty text counts as present here, whereas berekenTalen counts it as
    // untranslated.
    for (const auto& [sleutel, _] : nl)
        if (!bundel.contains(sleutel)) u.Ontbreekt.push_back(sleutel);
    std::sort(u.Fouten.begin(), u.Fouten.end());
    std::sort(u.Ontbreekt.begin(), u.Ontbreekt.end());
    std::sort(u.Onbekend.begin(), u.Onbekend.end());
    c.bundel = std::move(bundel);
    return c;
}

Uitkomst<std::string> Opmaken(const Bundel& bundel) {
    json doc = json::object();
    for (const auto& [sleutel, t] : bundel) {
        // A wholly empty text is written as "", since a plural with an empty "other" would be
        // refused when read back.
        if (!t.Gewoon.empty() || (t.Een.empty() && t.Meer.empty()))
            doc[sleutel] = t.Gewoon;
        else
            doc[sleutel] = json{{"one", t.Een}, {"other", t.Meer}};
    }
    try {
        // Bytes that are not valid UTF-8 come out as the replacement character instead of
        // throwing, and letters such as "é" are written as they are, not as numeric escapes.
        return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    } catch (const json::exception& e) {
        return fout(e.what());
    }
}

// Starts with an empty set and not with null, so lookups before the first Herlaad work and give
// back the key.
Catalogus::Catalogus(fs::path dataMap, GeleverdeBron geleverd)
    : dataMap_(std::move(dataMap)), geleverdeBron_(std::move(geleverd)), stand_(std::make_shared<Stand>()) {}

std::shared_ptr<const Catalogus::Stand> Catalogus::stand() const {
    std::shared_lock lock(mu_);
    return stand_;
}

void Catalogus::Herlaad() {
    auto nieuw = std::make_shared<Stand>();
    if (geleverdeBron_) {
        for (const auto& [naam, inhoud] : geleverdeBron_()) {
            std::string code = fs::path(naam).filename().string();
            if (code.ends_with(".json")) code.resize(code.size() - 5);
            auto bundel = leesBundel(inhoud);
            // Shipped files are parsed but do not go through Controleer. One that cannot be parsed
            // is left out and adds nothing to fouten.
            if (bundel) nieuw->geleverd[code] = std::move(*bundel);
        }
    }
    if (!dataMap_.empty()) {
        static const Bundel geen;
        const Bundel* nl = bundelVan(nieuw->geleverd, "nl");
        const Bundel& bron = nl ? *nl : geen;
        leesLaag(dataMap_ / "talen", bron, nieuw->community, nieuw->fouten);
        leesLaag(dataMap_ / "talen" / "aanpassingen", bron, nieuw->aanpassen, nieuw->fouten);
    }
    nieuw->talen = berekenTalen(*nieuw);
    std::unique_lock lock(mu_);
    stand_ = std::move(nieuw);
}

std::string Catalogus::T(std::string_view taal, std::string_view sleutel, std::span<const Paar> args) const {
    auto s = stand();
    // The order is customisation, community, shipped, then Dutch customisation and shipped Dutch.
    // The community layer of Dutch is no part of the fallback: it serves requests for "nl" itself.
    const Tekst* t = tekstIn(bundelVan(s->aanpassen, taal), sleutel);
    if (!t) t = tekstIn(bundelVan(s->community, taal), sleutel);
    if (!t) t = tekstIn(bundelVan(s->geleverd, taal), sleutel);
    if (!t && taal != "nl") t = tekstIn(bundelVan(s->aanpassen, "nl"), sleutel);
    if (!t && taal != "nl") t = tekstIn(bundelVan(s->geleverd, "nl"), sleutel);
    if (!t) return std::string(sleutel);

    std::string uit;
    if (!t->Gewoon.empty()) {
        uit = t->Gewoon;
    } else {
        bool een = false;
        for (const auto& p : args) {
            const auto* i = std::get_if<std::int64_t>(&p.waarde.value());
            if (p.naam == "n" && i != nullptr && *i == 1) een = true;
        }
        uit = (een && !t->Een.empty()) ? t->Een : t->Meer;
    }
    // Pair by pair on the growing text: a value holding "{x}" can be filled by a
    // later pair named x.
    for (const auto& p : args) {
        std::string merk = "{" + std::string(p.naam) + "}";
        // A pair the text does not use changes nothing, and a placeholder without a pair stays
        // visible: "{n} tickets" without arguments remains "{n} tickets".
        vervangAlle(uit, merk, standaardTekst(p.waarde));
    }
    return uit;
}

std::vector<Taal> Catalogus::Talen() const {
    return stand()->talen;
}

std::vector<Taal> Catalogus::berekenTalen(const Stand& s) {
    std::set<std::string, std::less<>> codes;
    // A language with customisations alone does not enter the list, though T still finds its
    // texts.
    for (const auto* laag : {&s.geleverd, &s.community})
        for (const auto& [code, _] : *laag) codes.insert(code);

    static const Bundel geen;
    const Bundel* nlp = bundelVan(s.geleverd, "nl");
    const Bundel& nl = nlp ? *nlp : geen;
    std::vector<Taal> uit;
    for (const auto& code : codes) {
        const Bundel* lagen[] = {bundelVan(s.aanpassen, code), bundelVan(s.community, code),
                                 bundelVan(s.geleverd, code)};
        Taal t;
        t.Code = code;
        t.Geleverd = lagen[2] != nullptr;
        t.Community = lagen[1] != nullptr;
        t.Aanpassingen = lagen[0] ? static_cast<int>(lagen[0]->size()) : 0;
        size_t vertaald = 0;
        // Each Dutch key counts once, at the first layer with a non-empty text. Keys Dutch does
        // not have play no part, so the share cannot pass 100.
        for (const auto& [sleutel, _] : nl) {
            for (const auto* b : lagen) {
                if (tekstIn(b, sleutel)) {
                    ++vertaald;
                    break;
                }
            }
        }
        // Multiplies first, because 2 / 7 in whole numbers is 0; 2 * 100 / 7 gives 28, rounded
        // down. An empty Dutch bundle gives 100 and avoids dividing by zero.
        t.Procent = nl.empty() ? 100 : static_cast<int>(vertaald * 100 / nl.size());
        for (const auto* b : lagen) {
            const Tekst* naam = tekstIn(b, "taal.naam");
            if (naam && !naam->Gewoon.empty()) {
                t.Naam = naam->Gewoon;
                break;
            }
        }
        if (t.Naam.empty()) t.Naam = code;
        uit.push_back(std::move(t));
    }
    // Names compare byte by byte, so capitals come before small letters. Equal names keep the
    // order of their codes, which came sorted out of the set.
    std::stable_sort(uit.begin(), uit.end(), [](const Taal& a, const Taal& b) {
        if ((a.Code == "nl") != (b.Code == "nl")) return a.Code == "nl";
        return a.Naam < b.Naam;
    });
    return uit;
}

bool Catalogus::Bestaat(std::string_view code) const {
    auto s = stand();
    for (const auto& t : s->talen)
        if (t.Code == code) return true;
    return false;
}

std::string Catalogus::Kies(std::string_view acceptLanguage) const {
    auto s = stand();
    std::set<std::string_view> geinstalleerd;
    for (const auto& t : s->talen) geinstalleerd.insert(t.Code);

    // Items in the browser's order of preference: by quality, equal qualities
    // in header order; "q=0" means "not this one".
    struct Item {
        std::string taal;
        double q;
    };
    std::vector<Item> items;
    for (std::string_view deel : splits(acceptLanguage, ',')) {
        auto parameters = splits(deel, ';');
        std::string taal(text::Trim(parameters[0]));
        if (taal.empty() || taal == "*") continue;
        double q = 1.0;
        for (size_t i = 1; i < parameters.size(); ++i) {
            std::string param(text::Trim(parameters[i]));
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                char* eind = nullptr;
                double waarde = std::strtod(param.c_str() + 2, &eind);
                // The number must fill the whole parameter: with "q=abc" strtod stops at the "a"
                // and q stays 1. The range test also rejects NaN, which would upset the sort.
                if (eind != nullptr && *eind == '\0' && waarde >= 0 && waarde <= 1) q = waarde;
            }
        }
        if (q > 0) items.push_back({std::move(taal), q});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.q > b.q; });
    for (const auto& item : items) {
        // The exact code goes first, then the part before the dash in small letters, before the
        // next item gets its turn. "en-GB" becomes "en" and "EN" too; "pt-br" becomes "pt" and
        // does not find "pt-BR".
        if (geinstalleerd.contains(item.taal)) return item.taal;
        std::string basis = item.taal.substr(0, item.taal.find('-'));
        for (auto& c : basis)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (geinstalleerd.contains(basis)) return basis;
    }
    return {};
}

std::map<std::string, std::string> Catalogus::Fouten() const {
    return stand()->fouten;
}

std::shared_ptr<const Bundel> Catalogus::BronBundel() const {
    auto s = stand();
    const Bundel* nl = bundelVan(s->geleverd, "nl");
    if (nl == nullptr) return std::make_shared<const Bundel>();
    return std::shared_ptr<const Bundel>(s, nl);  // shares the published set's lifetime
}

Uitkomst<std::string> Catalogus::Bestand(std::string_view code, std::string_view soort) const {
    auto s = stand();
    const Laag* laag = nullptr;
    if (soort == "geleverd")
        laag = &s->geleverd;
    else if (soort == "community")
        laag = &s->community;
    else if (soort == "aanpassingen")
        laag = &s->aanpassen;
    if (laag != nullptr) {
        const Bundel* b = bundelVan(*laag, code);
        if (b == nullptr) return fout("dit bestand bestaat niet", FoutSoort::nietGevonden);
        return Opmaken(*b);
    }
    if (soort != "volledig") return fout(text::Format("onbekende soort %q", {soort}), FoutSoort::ongeldig);

    static const Bundel geen;
    const Bundel* nlp = bundelVan(s->geleverd, "nl");
    const Bundel& nl = nlp ? *nlp : geen;
    const Bundel* lagen[] = {bundelVan(s->aanpassen, code), bundelVan(s->community, code),
                             bundelVan(s->geleverd, code)};
    Bundel volledig;
    for (const auto& [sleutel, nlTekst] : nl) {
        const Tekst* t = nullptr;
        for (const auto* b : lagen)
            if (!t) t = tekstIn(b, sleutel);
        // Falls back to shipped Dutch, not to its customisations as T does: for "en" without a
        // text of its own, a customised Dutch text does not get into the file.
        volledig.emplace(sleutel, t ? *t : nlTekst);
    }
    return Opmaken(volledig);
}

Uitkomst<fs::path> Catalogus::laagMap(std::string_view laag) const {
    if (laag != "community" && laag != "aanpassingen")
        return fout("alleen community-talen en aanpassingen staan in de gegevensmap", FoutSoort::ongeldig);
    if (dataMap_.empty()) return fout("er is geen gegevensmap", FoutSoort::ongeldig);
    fs::path map = dataMap_ / "talen";
    if (laag == "aanpassingen") map /= "aanpassingen";
    return map;
}

BewaarUitkomst Catalogus::Bewaar(std::string_view code, std::string_view laag, std::string_view bytes) {
    BewaarUitkomst uit;
    auto bron = BronBundel();
    Controle c = Controleer(code, bytes, *bron);
    // Copied before the unknown keys are erased, so the counts describe what was sent in and go
    // back with every later error.
    uit.uitslag = c.uitslag;
    if (!c.uitslag.Fouten.empty() || !c.bundel) {
        uit.gelukt = fout(samengevoegd(c.uitslag.Fouten, "; "), FoutSoort::ongeldig);
        return uit;
    }
    for (const auto& sleutel : c.uitslag.Onbekend) c.bundel->erase(sleutel);
    auto map = laagMap(laag);
    if (!map) {
        uit.gelukt = std::unexpected(map.error());
        return uit;
    }
    std::error_code ec;
    fs::create_directories(*map, ec);
    if (ec) {
        uit.gelukt = fout(text::Format("mkdir %s: %s", {map->string(), ec.message()}));
        return uit;
    }
    fs::permissions(*map, fs::perms(0755), ec);
    auto bytesUit = Opmaken(*c.bundel);
    if (!bytesUit) {
        uit.gelukt = std::unexpected(bytesUit.error());
        return uit;
    }
    // Controleer has approved the code, so it can serve as a file name. The set in memory is
    // reloaded only once the file is in place.
    uit.gelukt = schrijfBestand(*map / (std::string(code) + ".json"), *bytesUit, fs::perms(0644));
    if (uit.gelukt) Herlaad();
    return uit;
}

Leeg Catalogus::Verwijder(std::string_view code, std::string_view laag) {
    if (!IsTaalcode(code)) return fout("geen taalcode", FoutSoort::ongeldig);
    fs::path map = PROBEER(laagMap(laag));
    fs::path pad = map / (std::string(code) + ".json");
    std::error_code ec;
    fs::remove(pad, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fout(text::Format("remove %s: %s", {pad.string(), ec.message()}));
    Herlaad();
    return {};
}

}  // namespace orvanta::i18n
