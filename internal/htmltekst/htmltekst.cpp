#include "htmltekst/htmltekst.h"

#include <gumbo.h>
#include <re2/re2.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orvanta::htmltekst {

namespace {

// Every block gumbo allocates is linked into one list, so the whole tree is
// released in a loop at the end. gumbo's own tree free recurses once per level
// and would overflow the stack on a document nested a hundred thousand deep.
class Arena {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (eerste_ != nullptr) {
            Blok* volgende = eerste_->volgende;
            std::free(eerste_);
            eerste_ = volgende;
        }
    }

    static void* Geef(void* zelf, size_t grootte) {
        auto* arena = static_cast<Arena*>(zelf);
        void* ruimte = std::malloc(sizeof(Blok) + grootte);
        if (ruimte == nullptr) std::abort();  // gumbo cannot carry an allocation failure
        auto* blok = static_cast<Blok*>(ruimte);
        blok->vorige = nullptr;
        blok->volgende = arena->eerste_;
        if (arena->eerste_ != nullptr) arena->eerste_->vorige = blok;
        arena->eerste_ = blok;
        return blok + 1;
    }

    static void Neem(void* zelf, void* ptr) {
        if (ptr == nullptr) return;
        auto* arena = static_cast<Arena*>(zelf);
        Blok* blok = static_cast<Blok*>(ptr) - 1;
        if (blok->vorige != nullptr)
            blok->vorige->volgende = blok->volgende;
        else
            arena->eerste_ = blok->volgende;
        if (blok->volgende != nullptr) blok->volgende->vorige = blok->vorige;
        std::free(blok);
    }

  private:
    struct alignas(std::max_align_t) Blok {
        Blok* vorige;
        Blok* volgende;
    };
    Blok* eerste_ = nullptr;
};

bool overgeslagen(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_IFRAME:
            return true;
        default:
            return false;
    }
}

// Line breaks an element asks for before and after its content.
int blokGewicht(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
            return 1;
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_PRE:
            return 2;
        default:
            return 0;
    }
}

bool asciiRuimte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isVerborgen(const GumboElement& el) {
    // "\s" in RE2 is ASCII white space only, as mail clients read the styles.
    static const RE2 verbergStijl(R"((?i)display\s*:\s*none|visibility\s*:\s*hidden|mso-hide\s*:\s*all)");
    for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        std::string_view naam(attr->name);
        auto gelijk = [&](std::string_view woord) {
            if (naam.size() != woord.size()) return false;
            for (size_t k = 0; k < naam.size(); ++k) {
                char c = naam[k];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != woord[k]) return false;
            }
            return true;
        };
        if (gelijk("hidden")) return true;
        if (gelijk("style") && RE2::PartialMatch(attr->value, verbergStijl)) return true;
    }
    return false;
}

// Removes the invisible characters and turns no-break spaces into spaces.
std::string zichtbaar(std::string_view tekst) {
    std::string uit;
    uit.reserve(tekst.size());
    for (size_t i = 0; i < tekst.size();) {
        auto b = static_cast<unsigned char>(tekst[i]);
        if (b == 0xC2 && i + 1 < tekst.size()) {
            auto c = static_cast<unsigned char>(tekst[i + 1]);
            if (c == 0xA0) {
                uit += ' ';
                i += 2;
                continue;
            }
            if (c == 0xAD) {
                i += 2;
                continue;
            }  // soft hyphen
        } else if (b == 0xCD && i + 1 < tekst.size() && static_cast<unsigned char>(tekst[i + 1]) == 0x8F) {
            i += 2;  // combining grapheme joiner
            continue;
        } else if (b == 0xE2 && i + 2 < tekst.size()) {
            auto c = static_cast<unsigned char>(tekst[i + 1]);
            auto d = static_cast<unsigned char>(tekst[i + 2]);
            // zero-width space, non-joiner, joiner; word joiner
            if ((c == 0x80 && d >= 0x8B && d <= 0x8D) || (c == 0x81 && d == 0xA0)) {
                i += 3;
                continue;
            }
        } else if (b == 0xEF && i + 2 < tekst.size() && static_cast<unsigned char>(tekst[i + 1]) == 0xBB &&
                   static_cast<unsigned char>(tekst[i + 2]) == 0xBF) {
            i += 3;  // zero-width no-break space
            continue;
        }
        uit += tekst[i];
        ++i;
    }
    return uit;
}

class Omzetter {
  public:
    void Tekstknoop(std::string_view ruw, bool inPre) {
        std::string tekst = zichtbaar(ruw);
        if (!inPre) {
            std::string samen;
            samen.reserve(tekst.size());
            bool inRuimte = false;
            for (char c : tekst) {
                if (asciiRuimte(c)) {
                    if (!inRuimte) samen += ' ';
                    inRuimte = true;
                } else {
                    samen += c;
                    inRuimte = false;
                }
            }
            tekst = std::move(samen);
        }
        bool alleenRuimte = true;
        for (char c : tekst) {
            if (!asciiRuimte(c) && c != '\v') {
                alleenRuimte = false;
                break;
            }
        }
        if (!alleenRuimte) {
            std::string_view deel = tekst;
            if (wacht_ > 0) {
                Spoel();
                if (!inPre) {
                    while (!deel.empty() && deel.front() == ' ') deel.remove_prefix(1);
                }
            }
            uit_ += deel;
        } else if (wacht_ == 0 && !uit_.empty()) {
            uit_ += ' ';
        }
    }

    void Vraag(int n) {
        if (n > wacht_) wacht_ = n;
    }

    void Spoel() {
        if (!uit_.empty()) uit_.append(static_cast<size_t>(wacht_), '\n');
        wacht_ = 0;
    }

    void Br() {
        if (wacht_ < 2) ++wacht_;
    }

    void Cel() {
        if (wacht_ == 0 && !uit_.empty()) uit_ += ' ';
    }

    void Item() {
        Spoel();
        uit_ += "- ";
    }

    size_t Lengte() const { return uit_.size(); }

    // Pending breaks are dropped; lines are trimmed, leading empty lines dropped
    // and runs of empty lines folded into one.
    std::string Klaar() const {
        std::string uit;
        uit.reserve(uit_.size());
        bool iets = false;
        bool vorigeLeeg = false;
        size_t begin = 0;
        while (begin <= uit_.size()) {
            size_t eind = uit_.find('\n', begin);
            if (eind == std::string::npos) eind = uit_.size();
            std::string_view regel(uit_.data() + begin, eind - begin);
            while (!regel.empty() && (asciiRuimte(regel.front()) || regel.front() == '\v')) regel.remove_prefix(1);
            while (!regel.empty() && (asciiRuimte(regel.back()) || regel.back() == '\v')) regel.remove_suffix(1);
            begin = eind + 1;
            if (regel.empty()) {
                if (!iets || vorigeLeeg) continue;
                uit += '\n';
                vorigeLeeg = true;
            } else {
                if (iets) uit += '\n';
                uit += regel;
                iets = true;
                vorigeLeeg = false;
            }
        }
        while (!uit.empty() && uit.back() == '\n') uit.pop_back();
        return uit;
    }

  private:
    std::string uit_;
    int wacht_ = 0;
};

// Nesting limit for the parser. gumbo's work per start tag grows with the depth
// of open elements, so a mail of a million nested tags would keep a worker busy
// for hours. Start tags that would open an element deeper than this are left
// out before parsing (their text stays), as browsers flatten such documents.
constexpr size_t maxDiepte = 512;

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char klein(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Elements that never stay open, or that the next one of their kind closes:
// they add no depth of their own.
bool zonderDiepte(std::string_view naam) {
    static constexpr std::string_view namen[] = {
        "area",   "base",     "br", "col", "embed", "hr",   "img",  "input", "link",  "meta",   "param",    "source",
        "track",  "wbr",      "p",  "li",  "dt",    "dd",   "tr",   "td",    "th",    "tbody",  "thead",    "tfoot",
        "option", "optgroup", "rb", "rt",  "rp",    "html", "head", "body",  "frame", "keygen", "basefont", "bgsound"};
    for (auto n : namen)
        if (n == naam) return true;
    return false;
}

// Elements whose content is text up to their own end tag.
bool rauweTekst(std::string_view naam) {
    return naam == "script" || naam == "style" || naam == "textarea" || naam == "title" || naam == "xmp" ||
           naam == "iframe" || naam == "noembed" || naam == "noframes" || naam == "noscript";
}

// Finds "</naam" without regard to case from `vanaf`; npos when absent.
size_t zoekEindTag(std::string_view html, size_t vanaf, std::string_view naam) {
    for (size_t i = html.find("</", vanaf); i != std::string_view::npos; i = html.find("</", i + 2)) {
        if (i + 2 + naam.size() > html.size()) return std::string_view::npos;
        bool gelijk = true;
        for (size_t k = 0; k < naam.size() && gelijk; ++k) gelijk = klein(html[i + 2 + k]) == naam[k];
        if (gelijk) return i;
    }
    return std::string_view::npos;
}

// Returns the input with start tags beyond maxDiepte removed, or nothing when the
// input stays within the limit. The depth is estimated with a light scan of the
// tags: an end tag closes the innermost open element of its name and everything
// inside it, an end tag of a name that is not open is ignored.
std::optional<std::string> vlakGemaakt(std::string_view html) {
    std::vector<std::string> open;
    std::unordered_map<std::string, size_t> aantalOpen;
    std::string uit;
    bool ingekort = false;
    size_t gekopieerd = 0;  // input up to here is in `uit` (only once ingekort)
    size_t i = 0;
    while (i < html.size()) {
        size_t lt = html.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
        char c = html[lt + 1];
        if (c == '!' || c == '?') {
            size_t eind = html.compare(lt, 4, "<!--") == 0 ? html.find("-->", lt + 4) : html.find('>', lt + 2);
            if (eind == std::string_view::npos) break;
            i = eind + 1;
            continue;
        }
        bool sluit = c == '/';
        size_t naamBegin = lt + (sluit ? 2 : 1);
        if (naamBegin >= html.size() || !letter(html[naamBegin])) {
            i = lt + 1;
            continue;
        }
        size_t j = naamBegin;
        std::string naam;
        while (j < html.size() && html[j] != '>' && html[j] != '/' && html[j] != ' ' && html[j] != '\t' &&
               html[j] != '\n' && html[j] != '\r' && html[j] != '\f')
            naam += klein(html[j++]);
        // The tag ends at the first '>' outside a quoted attribute value.
        bool naIs = false;
        while (j < html.size() && html[j] != '>') {
            char d = html[j];
            if (naIs && (d == '"' || d == '\'')) {
                size_t q = html.find(d, j + 1);
                if (q == std::string_view::npos) {
                    j = html.size();
                    break;
                }
                j = q + 1;
                naIs = false;
                continue;
            }
            if (d == '=')
                naIs = true;
            else if (d != ' ' && d != '\t' && d != '\n' && d != '\r' && d != '\f')
                naIs = false;
            ++j;
        }
        if (j >= html.size()) break;
        size_t tagEind = j + 1;
        i = tagEind;
        if (sluit) {
            auto it = aantalOpen.find(naam);
            if (it == aantalOpen.end() || it->second == 0) continue;
            while (!open.empty()) {
                std::string laatste = std::move(open.back());
                open.pop_back();
                --aantalOpen[laatste];
                if (laatste == naam) break;
            }
            continue;
        }
        if (naam == "plaintext") break;
        if (html[j - 1] == '/' || zonderDiepte(naam)) continue;
        // Raw-text elements are always kept: their content is never nested and
        // must stay out of the text (scripts, style sheets).
        if (open.size() >= maxDiepte && !rauweTekst(naam)) {
            if (!ingekort) uit.reserve(html.size());
            uit.append(html.substr(gekopieerd, lt - gekopieerd));
            gekopieerd = tagEind;
            ingekort = true;
        } else {
            open.push_back(naam);
            ++aantalOpen[naam];
        }
        if (rauweTekst(naam)) {
            size_t eind = zoekEindTag(html, i, naam);
            if (eind == std::string_view::npos) break;
            i = eind;
        }
    }
    if (!ingekort) return std::nullopt;
    uit.append(html.substr(gekopieerd));
    return uit;
}

struct Stap {
    const GumboNode* knoop;
    bool inPre;
    bool na;        // the closing visit of an element whose children are done
    size_t lengte;  // output length when the element was opened
};

}  // namespace

std::string Tekst(std::string_view html) {
    Arena arena;
    GumboOptions opties = kGumboDefaultOptions;
    opties.allocator = &Arena::Geef;
    opties.deallocator = &Arena::Neem;
    opties.userdata = &arena;
    opties.max_errors = 0;

    std::optional<std::string> vlak = vlakGemaakt(html);
    if (vlak) html = *vlak;
    GumboOutput* uitvoer = gumbo_parse_with_options(&opties, html.data(), html.size());
    if (uitvoer == nullptr || uitvoer->document == nullptr) return {};

    Omzetter om;
    std::vector<Stap> stapel;
    stapel.push_back({uitvoer->document, false, false, 0});
    while (!stapel.empty()) {
        Stap stap = stapel.back();
        stapel.pop_back();
        const GumboNode* knoop = stap.knoop;
        switch (knoop->type) {
            case GUMBO_NODE_DOCUMENT: {
                const GumboVector& kinderen = knoop->v.document.children;
                for (unsigned i = kinderen.length; i-- > 0;)
                    stapel.push_back({static_cast<const GumboNode*>(kinderen.data[i]), false, false, 0});
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                om.Tekstknoop(knoop->v.text.text, stap.inPre);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& el = knoop->v.element;
                int gewicht = blokGewicht(el.tag);
                if (stap.na) {
                    om.Vraag(gewicht);
                    if (el.tag == GUMBO_TAG_P && om.Lengte() == stap.lengte) om.Vraag(2);
                    break;
                }
                if (overgeslagen(el.tag) || isVerborgen(el)) break;
                om.Vraag(gewicht);
                if (el.tag == GUMBO_TAG_BR)
                    om.Br();
                else if (el.tag == GUMBO_TAG_LI)
                    om.Item();
                else if (el.tag == GUMBO_TAG_TD || el.tag == GUMBO_TAG_TH)
                    om.Cel();
                bool inPre = stap.inPre || el.tag == GUMBO_TAG_PRE;
                stapel.push_back({knoop, stap.inPre, true, om.Lengte()});
                for (unsigned i = el.children.length; i-- > 0;)
                    stapel.push_back({static_cast<const GumboNode*>(el.children.data[i]), inPre, false, 0});
                break;
            }
            default:
                break;  // comments; the doctype is no node
        }
    }
    // The tree is released with the arena, never through gumbo's recursive free.
    return om.Klaar();
}

}  // namespace orvanta::htmltekst
