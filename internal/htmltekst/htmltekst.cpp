#include "htmltekst/htmltekst.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "markdown/markdown.h"
#include "template/entities.h"
#include "text/text.h"

namespace orvanta::htmltekst {

namespace {

// ----- what the converter knows of elements -----

enum Vlag : std::uint32_t {
    leeg = 1u << 0,         // void: never has content
    overslaan = 1u << 1,    // left out with its content
    speciaal = 1u << 2,     // "special" in the HTML parsing rules
    scope = 1u << 3,        // ends the search for an element "in scope"
    knopScope = 1u << 4,    // also ends it for "in button scope"
    lijstScope = 1u << 5,   // also ends it for "in list item scope"
    tabelScope = 1u << 6,   // ends it for "in table scope"
    sluitP = 1u << 7,       // its start tag closes an open p
    impliciet = 1u << 8,    // closed by the start of a following block ("implied end tags")
    opmaak = 1u << 9,       // formatting element, reopened after misnested markup
    rauw = 1u << 10,        // content is text up to its end tag
    rcdata = 1u << 11,      // as rauw, with character references
    kop = 1u << 12,         // h1-h6
    tabelDeel = 1u << 13,   // only inside a table
    grens = 1u << 14,       // formatting is not carried into it (cells, objects)
    scopeSluit = 1u << 15,  // its end tag closes it when it is in scope
    uitbreken = 1u << 16,   // leaves svg or math content
    kopInhoud = 1u << 17,   // may stand in the document head
};

struct Soort {
    std::string_view naam;
    std::uint32_t vlaggen;
    int gewicht;  // line breaks asked for before and after the content
};

constexpr std::uint32_t blok = speciaal | sluitP | scopeSluit;

// Elements without an entry are ordinary inline elements.
constexpr Soort kSoorten[] = {
    {"a", opmaak, 0},
    {"address", blok, 0},
    {"applet", speciaal | scope | grens | scopeSluit, 0},
    {"area", speciaal | leeg, 0},
    {"article", blok, 1},
    {"aside", blok, 0},
    {"b", opmaak | uitbreken, 0},
    {"base", speciaal | leeg | kopInhoud, 0},
    {"basefont", speciaal | leeg | kopInhoud, 0},
    {"bgsound", speciaal | leeg | kopInhoud, 0},
    {"big", opmaak | uitbreken, 0},
    {"blockquote", blok | uitbreken, 2},
    {"body", speciaal | uitbreken, 0},
    {"br", speciaal | leeg | uitbreken, 0},
    {"button", speciaal | knopScope | scopeSluit, 0},
    {"caption", speciaal | scope | tabelDeel | grens, 0},
    {"center", blok | uitbreken, 0},
    {"code", opmaak | uitbreken, 0},
    {"col", speciaal | leeg | tabelDeel, 0},
    {"colgroup", speciaal | tabelDeel, 0},
    {"dd", speciaal | impliciet | uitbreken, 1},
    {"details", blok, 0},
    {"dialog", blok, 0},
    {"dir", blok, 0},
    {"div", blok | uitbreken, 1},
    {"dl", blok | uitbreken, 0},
    {"dt", speciaal | impliciet | uitbreken, 1},
    {"em", opmaak | uitbreken, 0},
    {"embed", speciaal | leeg | uitbreken, 0},
    {"fieldset", blok, 0},
    {"figcaption", blok, 0},
    {"figure", blok, 0},
    {"font", opmaak, 0},
    {"footer", blok, 1},
    {"form", blok, 0},
    {"frame", speciaal | leeg, 0},
    {"h1", blok | kop | uitbreken, 2},
    {"h2", blok | kop | uitbreken, 2},
    {"h3", blok | kop | uitbreken, 2},
    {"h4", blok | kop | uitbreken, 2},
    {"h5", blok | kop | uitbreken, 2},
    {"h6", blok | kop | uitbreken, 2},
    {"head", speciaal | overslaan | uitbreken, 0},
    {"header", blok, 1},
    {"hgroup", blok, 0},
    {"hr", speciaal | leeg | sluitP | uitbreken, 2},
    {"html", speciaal | scope | tabelScope, 0},
    {"i", opmaak | uitbreken, 0},
    {"iframe", speciaal | overslaan | rauw, 0},
    {"img", speciaal | leeg | uitbreken, 0},
    {"input", speciaal | leeg, 0},
    {"keygen", leeg, 0},
    {"li", speciaal | impliciet | uitbreken, 1},
    {"link", speciaal | leeg | kopInhoud, 0},
    {"listing", blok | uitbreken, 0},
    {"main", blok, 0},
    {"marquee", speciaal | scope | grens | scopeSluit, 0},
    {"math", 0, 0},
    {"menu", blok | uitbreken, 0},
    {"meta", speciaal | leeg | kopInhoud | uitbreken, 0},
    {"nav", blok, 0},
    {"nobr", opmaak | uitbreken, 0},
    {"noembed", speciaal | overslaan | rauw, 0},
    {"noframes", speciaal | overslaan | rauw | kopInhoud, 0},
    {"noscript", speciaal | overslaan | rauw | kopInhoud, 0},
    {"object", speciaal | overslaan | scope | grens | scopeSluit, 0},
    {"ol", blok | lijstScope | uitbreken, 2},
    {"optgroup", impliciet, 0},
    {"option", impliciet, 0},
    {"p", speciaal | sluitP | impliciet | uitbreken, 1},
    {"param", speciaal | leeg, 0},
    {"plaintext", speciaal | sluitP | rauw, 0},
    {"pre", blok | uitbreken, 2},
    {"rb", impliciet, 0},
    {"rp", impliciet, 0},
    {"rt", impliciet, 0},
    {"rtc", impliciet, 0},
    {"ruby", uitbreken, 0},
    {"s", opmaak | uitbreken, 0},
    {"script", speciaal | overslaan | rauw | kopInhoud, 0},
    {"search", blok, 0},
    {"section", blok, 1},
    {"select", speciaal, 0},
    {"small", opmaak | uitbreken, 0},
    {"source", speciaal | leeg, 0},
    {"span", uitbreken, 0},
    {"strike", opmaak | uitbreken, 0},
    {"strong", opmaak | uitbreken, 0},
    {"style", speciaal | overslaan | rauw | kopInhoud, 0},
    {"sub", uitbreken, 0},
    {"summary", blok, 0},
    {"sup", uitbreken, 0},
    {"svg", overslaan, 0},
    {"table", speciaal | scope | tabelScope | uitbreken, 2},
    {"tbody", speciaal | tabelDeel, 0},
    {"td", speciaal | scope | tabelDeel | grens, 0},
    {"template", speciaal | overslaan | scope | tabelScope | grens | kopInhoud, 0},
    {"textarea", speciaal | rcdata, 0},
    {"tfoot", speciaal | tabelDeel, 0},
    {"th", speciaal | scope | tabelDeel | grens, 0},
    {"thead", speciaal | tabelDeel, 0},
    {"title", speciaal | overslaan | rcdata | kopInhoud, 0},
    {"tr", speciaal | tabelDeel, 1},
    {"track", speciaal | leeg, 0},
    {"tt", opmaak | uitbreken, 0},
    {"u", opmaak | uitbreken, 0},
    {"ul", blok | lijstScope | uitbreken, 2},
    {"var", uitbreken, 0},
    {"wbr", speciaal | leeg, 0},
    {"xmp", speciaal | sluitP | rauw, 0},
};

// Names of elements as small numbers, per conversion: the known ones first
// (in table order), then every other name in order of appearance.
class Namen {
  public:
    Namen() {
        for (const Soort& s : kSoorten) nummer(s.naam);
    }
    int nummer(std::string_view naam) {
        auto [it, nieuw] = nummers_.try_emplace(std::string(naam), static_cast<int>(nummers_.size()));
        return it->second;
    }
    static const Soort* soort(int id) { return id < static_cast<int>(std::size(kSoorten)) ? &kSoorten[id] : nullptr; }
    static std::uint32_t vlaggen(int id) {
        const Soort* s = soort(id);
        return s ? s->vlaggen : 0;
    }
    std::size_t aantal() const { return nummers_.size(); }

  private:
    std::unordered_map<std::string, int> nummers_;
};

int idVan(std::string_view naam) {
    for (std::size_t i = 0; i < std::size(kSoorten); ++i)
        if (kSoorten[i].naam == naam) return static_cast<int>(i);
    return -1;
}

bool asciiRuimte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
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

// A style value as CSS reads it: comments removed and escapes ("\6e ", "\n")
// decoded, so "display:/**/none" and "display:\6e one" are seen as what they are.
std::string cssTekst(std::string_view css) {
    std::string uit;
    uit.reserve(css.size());
    for (size_t i = 0; i < css.size();) {
        if (css.compare(i, 2, "/*") == 0) {
            size_t eind = css.find("*/", i + 2);
            i = eind == std::string_view::npos ? css.size() : eind + 2;
            continue;
        }
        if (css[i] != '\\' || i + 1 >= css.size()) {
            uit += css[i++];
            continue;
        }
        ++i;
        uint32_t cp = 0;
        size_t cijfers = 0;
        for (; cijfers < 6 && i < css.size() && std::isxdigit(static_cast<unsigned char>(css[i])); ++cijfers, ++i)
            cp = cp * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(css[i]))
                                                     ? css[i] - '0'
                                                     : (css[i] | 0x20) - 'a' + 10);
        if (cijfers == 0) {
            if (css[i] != '\n') uit += css[i];  // an escaped newline is nothing
            ++i;
            continue;
        }
        if (i < css.size() && asciiRuimte(css[i])) ++i;  // one white space ends the escape
        // Only ASCII matters to the patterns below; other characters stay out of them.
        uit += cp > 0 && cp < 0x80 ? static_cast<char>(cp) : '\x7f';
    }
    return uit;
}

bool verbergendeStijl(std::string_view stijl) {
    // "\s" in RE2 is ASCII white space only, as mail clients read the styles.
    static const RE2 verbergStijl(R"((?i)display\s*:\s*none|visibility\s*:\s*hidden|mso-hide\s*:\s*all)");
    std::string css = cssTekst(stijl);
    return RE2::PartialMatch(css, verbergStijl);
}

// ----- the document: a stack of open elements -----

// Follows the HTML parsing rules closely enough to know, for every piece of
// text, which elements hold it: the implied closes of p, li, dd, dt, cells,
// rows and headings, scopes, tables, formatting elements that are reopened,
// svg and math content and the document head. Every step is constant work on
// average (each element is pushed and popped once; "in scope" questions are
// answered from the topmost element of each kind), so any input takes time
// and memory in proportion to its size, however deep it nests.
class Document {
  public:
    explicit Document(Omzetter& om) : om_(om), perNaam_(namen_.aantal()) {}

    void Begin(int id, bool verborgen, bool zelfSluitend) {
        const uint32_t v = Namen::vlaggen(id);
        if (inVreemd()) {
            if (!(v & uitbreken)) {
                if (!zelfSluitend) duw(id, verborgen, true);
                return;
            }
            while (inVreemd()) pop();
        }
        if (!kopKlaar(id, v)) return;
        if (id == html_ || id == body_ || id == head_) return;  // the frame exists already
        if ((v & tabelDeel) && !tabelPart(id)) return;
        if (v & sluitP) sluitPIn(knopScope);
        if (v & kop) {
            if (stapel_.size() > 0 && (Namen::vlaggen(stapel_.back().id) & kop)) pop();
        } else if (id == li_ || id == dd_ || id == dt_) {
            sluitItem(id);
        } else if (id == button_) {
            if (inScope(button_, knopScope)) popTot(top(button_));
        } else if (id == option_ || id == optgroup_) {
            if (!stapel_.empty() && stapel_.back().id == option_) pop();
            if (id == optgroup_ && !stapel_.empty() && stapel_.back().id == optgroup_) pop();
        } else if (id == rb_ || id == rp_ || id == rt_ || id == rtc_) {
            if (inScope(ruby_, 0)) sluitImpliciet(id == rp_ || id == rt_ ? rtc_ : -1);
        }
        if (id == br_) {
            herstelOpmaak();
            if (!verborgen && verborgen_ == 0) om_.Br();
            return;
        }
        herstelOpmaak();
        if (v & leeg) {
            if (verborgen_ == 0 && !verborgen) {
                om_.Vraag(gewicht(id));
                om_.Vraag(gewicht(id));
            }
            return;
        }
        duw(id, verborgen, id == svg_ || id == math_);
        if ((v & opmaak) && verborgen) onthoud();
        if (v & grens) opmaak_.push_back({kMarker, 0, -1});
    }

    void Einde(int id) {
        if (inVreemd()) {
            int plek = top(id);
            if (plek > topHtml()) {
                popTot(plek);
                return;
            }
        }
        const uint32_t v = Namen::vlaggen(id);
        if (id == head_) {
            if (modus_ != Modus::kop) return;
            if (top(head_) >= 0) popTot(top(head_));
            modus_ = Modus::naKop;
            return;
        }
        if (id == body_ || id == html_) return;  // what follows still belongs to the body
        if (id == p_) {
            if (inScope(p_, knopScope)) {
                popTot(top(p_));
            } else if (verborgen_ == 0) {
                om_.Vraag(2);  // "</p>" alone stands for an empty paragraph
            }
            return;
        }
        if (id == br_) {
            Begin(br_, false, false);
            return;
        }
        if (v & kop) {
            int plek = -1;
            for (int k : koppen_) plek = std::max(plek, top(k));
            if (plek > topKlasse(scope)) popTot(plek);
            return;
        }
        if (id == li_) {
            if (inScope(li_, lijstScope)) popTot(top(li_));
            return;
        }
        if (id == template_) {
            if (top(template_) >= 0) popTot(top(template_));
            return;
        }
        if (v & (tabelDeel | tabelScope)) {
            if (top(id) >= 0 && top(id) >= topKlasse(tabelScope)) popTot(top(id));
            return;
        }
        if (v & scopeSluit) {
            if (inScope(id, 0)) popTot(top(id));
            return;
        }
        if (v & opmaak) {
            sluitOpmaak(id);
            return;
        }
        // Any other end tag closes its element unless a special element stands above it.
        int plek = top(id);
        if (plek >= 0 && plek >= topKlasse(speciaal)) popTot(plek);
    }

    // Text between tags. Before the body only white space is passed over.
    void Tekst(std::string& tekst) {
        if (tekst.empty()) return;
        // Text of the head itself (not of a title or style inside it) begins the body.
        if (modus_ != Modus::body && (stapel_.empty() || stapel_.back().id == head_)) {
            bool ruimte = std::all_of(tekst.begin(), tekst.end(), asciiRuimte);
            if (ruimte) {
                tekst.clear();
                return;
            }
            naarBody();
        }
        herstelOpmaak();
        if (verborgen_ == 0) om_.Tekstknoop(tekst, pre_ > 0);
        tekst.clear();
    }

    void Klaar() {
        while (!stapel_.empty()) pop();
    }

    // How the content of the element just opened is read.
    bool RuweInhoud(int id) const {
        return !inVreemd() && (Namen::vlaggen(id) & (rauw | rcdata)) && !stapel_.empty() && stapel_.back().id == id;
    }
    bool MetVerwijzingen(int id) const { return Namen::vlaggen(id) & rcdata; }
    bool InVreemd() const { return inVreemd(); }
    int Nummer(std::string_view naam) {
        int id = namen_.nummer(naam);
        if (static_cast<size_t>(id) >= perNaam_.size()) perNaam_.resize(static_cast<size_t>(id) + 1);
        return id;
    }

  private:
    enum class Modus { begin, kop, naKop, body };

    struct Open {
        int id;
        bool zichtbaar;  // neither it nor anything around it is left out
        bool verbergt;   // it leaves its content out
        bool pre;
        bool vreemd;  // svg or math content
        uint64_t volgnummer;
        size_t lengte;  // output length when it opened
    };

    static constexpr int kMarker = -1;

    int gewicht(int id) const {
        const Soort* s = Namen::soort(id);
        return s ? s->gewicht : 0;
    }

    bool inVreemd() const { return !stapel_.empty() && stapel_.back().vreemd; }

    int top(int id) const {
        const auto& v = perNaam_[static_cast<size_t>(id)];
        return v.empty() ? -1 : v.back();
    }
    int topKlasse(uint32_t vlag) const {
        int plek = -1;
        for (size_t k = 0; k < kKlassen.size(); ++k)
            if (kKlassen[k] & vlag) plek = std::max(plek, perKlasse_[k].empty() ? -1 : perKlasse_[k].back());
        return plek;
    }
    int topHtml() const { return htmlPlekken_.empty() ? -1 : htmlPlekken_.back(); }

    // Whether the element is open with no boundary of the scope above it;
    // `extra` adds the boundaries of button or list item scope.
    bool inScope(int id, uint32_t extra) const { return top(id) >= 0 && top(id) >= topKlasse(scope | extra); }

    void duw(int id, bool verborgen, bool vreemd) {
        const uint32_t v = klassen(id, vreemd);
        const bool verbergt = verborgen || (v & overslaan);
        Open o{id, verborgen_ == 0 && !verbergt, verbergt, id == pre_id_ || id == listing_, vreemd, ++volgnummer_, 0};
        if (o.zichtbaar) {
            om_.Vraag(gewicht(id));
            if (id == li_) om_.Item();
            if (id == td_ || id == th_) om_.Cel();
        }
        o.lengte = om_.Lengte();
        int plek = static_cast<int>(stapel_.size());
        perNaam_[static_cast<size_t>(id)].push_back(plek);
        for (size_t k = 0; k < kKlassen.size(); ++k)
            if (v & kKlassen[k]) perKlasse_[k].push_back(plek);
        if (!vreemd) htmlPlekken_.push_back(plek);
        if (o.verbergt) ++verborgen_;
        if (o.pre) ++pre_;
        stapel_.push_back(o);
    }

    void pop() {
        Open o = stapel_.back();
        stapel_.pop_back();
        const uint32_t v = klassen(o.id, o.vreemd);
        perNaam_[static_cast<size_t>(o.id)].pop_back();
        for (size_t k = 0; k < kKlassen.size(); ++k)
            if (v & kKlassen[k]) perKlasse_[k].pop_back();
        if (!o.vreemd) htmlPlekken_.pop_back();
        if (o.verbergt) --verborgen_;
        if (o.pre) --pre_;
        if (o.zichtbaar) {
            om_.Vraag(gewicht(o.id));
            if (o.id == p_ && om_.Lengte() == o.lengte) om_.Vraag(2);
        }
        if (v & grens) {
            while (!opmaak_.empty() && opmaak_.back().id != kMarker) opmaak_.pop_back();
            if (!opmaak_.empty()) opmaak_.pop_back();
        }
    }

    void popTot(int plek) {
        while (!stapel_.empty() && static_cast<int>(stapel_.size()) > plek) pop();
    }

    // Closes the elements that a following block ends ("implied end tags"),
    // except `behalve`.
    void sluitImpliciet(int behalve) {
        while (!stapel_.empty() && stapel_.back().id != behalve && (Namen::vlaggen(stapel_.back().id) & impliciet) &&
               !stapel_.back().vreemd)
            pop();
    }

    void sluitPIn(uint32_t extra) {
        if (inScope(p_, extra)) popTot(top(p_));
    }

    // A new li (dd, dt) closes the open one unless a special element other
    // than address, div or p stands between them.
    void sluitItem(int id) {
        int plek = id == li_ ? top(li_) : std::max(top(dd_), top(dt_));
        if (plek >= 0 && plek >= topKlasse(itemGrens)) popTot(plek);  // the item itself may be the topmost
        sluitPIn(knopScope);
    }

    // The end tag of a formatting element closes it, and with it what was
    // opened inside. When a block stands inside it the block stays open (it
    // holds the rest of its content); a formatting element that hides
    // its content stops hiding there.
    void sluitOpmaak(int id) {
        vergeet(id);
        int plek = top(id);
        if (plek < 0 || plek < topKlasse(scope)) return;
        if (plek >= topKlasse(speciaal)) {
            popTot(plek);
            return;
        }
        Open& o = stapel_[static_cast<size_t>(plek)];
        if (o.verbergt) {
            o.verbergt = false;
            --verborgen_;
        }
    }

    // Table parts count only inside a table; a cell without a row gets one.
    bool tabelPart(int id) {
        int tabel = top(table_);
        if (tabel < 0) return false;
        if (id == td_ || id == th_) {
            int cel = std::max(top(td_), top(th_));
            if (cel > tabel) popTot(cel);
            if (top(tr_) <= tabel) duw(tr_, false, false);
        } else if (id == tr_) {
            int rij = top(tr_);
            if (rij > tabel) popTot(rij);
        } else {
            popTot(tabel + 1);
        }
        return true;
    }

    // The head: its content is left out; the first thing that cannot stand
    // in it begins the body.
    bool kopKlaar(int id, uint32_t v) {
        if (modus_ == Modus::body) return true;
        if (id == html_) return false;
        if (id == head_) {
            if (modus_ == Modus::begin) {
                duw(head_, false, false);
                modus_ = Modus::kop;
            }
            return false;
        }
        if (v & kopInhoud) return true;
        naarBody();
        return true;
    }

    void naarBody() {
        if (top(head_) >= 0) popTot(top(head_));
        modus_ = Modus::body;
    }

    // Formatting elements that hide their content are reopened, as browsers
    // reopen formatting after misnested markup; visible ones change no text
    // and are not followed. At most three per cell or object.
    struct Opmaak {
        int id;
        uint64_t volgnummer;
        int plek;
    };

    void onthoud() {
        size_t sinds = opmaak_.size();
        while (sinds > 0 && opmaak_[sinds - 1].id != kMarker) --sinds;
        if (opmaak_.size() - sinds >= 3) opmaak_.erase(opmaak_.begin() + static_cast<std::ptrdiff_t>(sinds));
        const Open& o = stapel_.back();
        opmaak_.push_back({o.id, o.volgnummer, static_cast<int>(stapel_.size()) - 1});
    }

    void vergeet(int id) {
        for (size_t k = opmaak_.size(); k-- > 0 && opmaak_[k].id != kMarker;)
            if (opmaak_[k].id == id) {
                opmaak_.erase(opmaak_.begin() + static_cast<std::ptrdiff_t>(k));
                return;
            }
    }

    void herstelOpmaak() {
        if (opmaak_.empty()) return;
        size_t sinds = opmaak_.size();
        while (sinds > 0 && opmaak_[sinds - 1].id != kMarker) --sinds;
        for (size_t k = sinds; k < opmaak_.size(); ++k) {
            Opmaak& f = opmaak_[k];
            bool open = f.plek < static_cast<int>(stapel_.size()) &&
                        stapel_[static_cast<size_t>(f.plek)].volgnummer == f.volgnummer;
            if (open) continue;
            duw(f.id, true, false);
            f.volgnummer = stapel_.back().volgnummer;
            f.plek = static_cast<int>(stapel_.size()) - 1;
        }
    }

    static constexpr uint32_t itemGrens = 1u << 31;  // special, but not address, div or p
    static constexpr std::array<uint32_t, 6> kKlassen = {speciaal, scope, knopScope, lijstScope, tabelScope, itemGrens};

    uint32_t klassen(int id, bool vreemd) const {
        if (vreemd && id != svg_ && id != math_) return 0;
        uint32_t v = Namen::vlaggen(id);
        if ((v & speciaal) && id != address_ && id != div_ && id != p_) v |= itemGrens;
        return v;
    }

    Omzetter& om_;
    Namen namen_;
    std::vector<Open> stapel_;
    std::vector<std::vector<int>> perNaam_;
    std::array<std::vector<int>, kKlassen.size()> perKlasse_;
    std::vector<int> htmlPlekken_;
    std::vector<Opmaak> opmaak_;
    Modus modus_ = Modus::begin;
    int verborgen_ = 0;
    int pre_ = 0;
    uint64_t volgnummer_ = 0;

    const int html_ = idVan("html"), head_ = idVan("head"), body_ = idVan("body"), p_ = idVan("p"), br_ = idVan("br"),
              li_ = idVan("li"), dd_ = idVan("dd"), dt_ = idVan("dt"), div_ = idVan("div"), address_ = idVan("address"),
              button_ = idVan("button"), option_ = idVan("option"), optgroup_ = idVan("optgroup"),
              ruby_ = idVan("ruby"), rb_ = idVan("rb"), rp_ = idVan("rp"), rt_ = idVan("rt"), rtc_ = idVan("rtc"),
              table_ = idVan("table"), tr_ = idVan("tr"), td_ = idVan("td"), th_ = idVan("th"),
              template_ = idVan("template"), svg_ = idVan("svg"), math_ = idVan("math"), pre_id_ = idVan("pre"),
              listing_ = idVan("listing");
    const std::array<int, 6> koppen_ = {idVan("h1"), idVan("h2"), idVan("h3"), idVan("h4"), idVan("h5"), idVan("h6")};
};

// ----- reading the HTML: the tokenizer -----

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char klein(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads the input once, front to back, and hands tags and text to the
// document as the HTML tokenizer would produce them.
class Lezer {
  public:
    Lezer(std::string_view html, Document& doc) : html_(html), doc_(doc) {}

    void Lees() {
        while (i_ < html_.size()) {
            size_t stop = html_.find_first_of("<&\r", i_);
            if (stop == std::string_view::npos) stop = html_.size();
            tekstTot(stop);
            if (i_ >= html_.size()) break;
            char c = html_[i_];
            if (c == '&') {
                verwijzing(false);
            } else if (c == '\r') {
                regeleinde();
            } else {
                haakje();
            }
        }
        doc_.Tekst(tekst_);
        doc_.Klaar();
    }

  private:
    // Plain text up to `stop`; NUL characters are dropped, as browsers drop them.
    void tekstTot(size_t stop) {
        for (size_t k = i_; k < stop; ++k) {
            if (slaLfOver_) {
                slaLfOver_ = false;
                if (html_[k] == '\n') continue;
            }
            if (html_[k] != '\0') tekst_ += html_[k];
        }
        i_ = stop;
    }

    void regeleinde() {
        ++i_;
        if (i_ < html_.size() && html_[i_] == '\n') ++i_;
        if (slaLfOver_)
            slaLfOver_ = false;
        else
            tekst_ += '\n';
    }

    void verwijzing(bool inAttribuut) {
        slaLfOver_ = false;
        size_t n = tmpl::DecodeReference(html_, i_, inAttribuut, tekst_);
        if (n == 0) {
            tekst_ += '&';
            n = 1;
        }
        i_ += n;
    }

    void haakje() {
        std::string_view rest = html_.substr(i_ + 1);
        if (!rest.empty() && letter(rest[0])) return tag(false);
        if (rest.size() >= 2 && rest[0] == '/' && letter(rest[1])) return tag(true);
        if (rest.starts_with("/>")) {
            i_ += 3;  // "</>" is nothing
            return;
        }
        if (rest == "/") {
            tekst_ += "</";  // at the end of the input "</" is text
            i_ += 2;
            return;
        }
        if (rest.starts_with("!--")) return opmerking();
        if (rest.starts_with("![CDATA[") && doc_.InVreemd()) return cdata();
        if (rest.starts_with("!") || rest.starts_with("?") || rest.starts_with("/")) {
            // A declaration or a bogus comment: up to the next ">".
            doc_.Tekst(tekst_);
            size_t eind = html_.find('>', i_ + 1);
            i_ = eind == std::string_view::npos ? html_.size() : eind + 1;
            return;
        }
        tekst_ += '<';
        ++i_;
    }

    void opmerking() {
        doc_.Tekst(tekst_);
        size_t begin = i_ + 4;
        std::string_view rest = html_.substr(begin);
        if (rest.starts_with(">") || rest.starts_with("->")) {
            i_ = begin + (rest[0] == '>' ? 1 : 2);  // "<!-->" and "<!--->" end at once
            return;
        }
        size_t eind = std::min(html_.find("-->", begin), html_.find("--!>", begin));
        i_ = eind == std::string_view::npos ? html_.size() : eind + (html_[eind + 2] == '!' ? 4 : 3);
    }

    void cdata() {
        size_t begin = i_ + 9;
        size_t eind = html_.find("]]>", begin);
        size_t stop = eind == std::string_view::npos ? html_.size() : eind;
        tekst_.append(html_.substr(begin, stop - begin));
        i_ = eind == std::string_view::npos ? html_.size() : eind + 3;
    }

    // A start or end tag from its "<". A tag cut off by the end of the input is dropped.
    void tag(bool eind) {
        size_t k = i_ + (eind ? 2 : 1);
        std::string naam;
        while (k < html_.size() && !asciiRuimte(html_[k]) && html_[k] != '/' && html_[k] != '>')
            naam += html_[k] == '\0' ? '?' : klein(html_[k]), ++k;
        bool verborgen = false;
        bool zelfSluitend = false;
        std::string stijl;
        bool heeftStijl = false;
        // Attributes: names up to white space, "/", ">" or "="; values quoted or bare.
        while (true) {
            while (k < html_.size() && (asciiRuimte(html_[k]) || html_[k] == '/')) {
                zelfSluitend = html_[k] == '/' && k + 1 < html_.size() && html_[k + 1] == '>';
                ++k;
            }
            if (k >= html_.size()) {
                i_ = html_.size();
                return;
            }
            if (html_[k] == '>') break;
            zelfSluitend = false;
            size_t naamBegin = k++;  // the first character may be "="
            while (k < html_.size() && !asciiRuimte(html_[k]) && html_[k] != '/' && html_[k] != '>' && html_[k] != '=')
                ++k;
            std::string attr;
            for (size_t a = naamBegin; a < k; ++a) attr += klein(html_[a]);
            while (k < html_.size() && asciiRuimte(html_[k])) ++k;
            std::string waarde;
            if (k < html_.size() && html_[k] == '=') {
                ++k;
                while (k < html_.size() && asciiRuimte(html_[k])) ++k;
                if (k >= html_.size()) continue;
                size_t wBegin = k, wEind;
                if (html_[k] == '"' || html_[k] == '\'') {
                    size_t q = html_.find(html_[k], k + 1);
                    if (q == std::string_view::npos) {
                        i_ = html_.size();
                        return;
                    }
                    wBegin = k + 1;
                    wEind = q;
                    k = q + 1;
                } else {
                    while (k < html_.size() && !asciiRuimte(html_[k]) && html_[k] != '>') ++k;
                    wEind = k;
                }
                if (attr == "style" && !heeftStijl)
                    waarde = tmpl::DecodeReferences(html_.substr(wBegin, wEind - wBegin), true);
            }
            if (attr == "hidden") verborgen = true;
            if (attr == "style" && !heeftStijl) {
                heeftStijl = true;
                stijl = std::move(waarde);
            }
        }
        i_ = k + 1;
        doc_.Tekst(tekst_);
        if (eind) {
            doc_.Einde(doc_.Nummer(naam));
            return;
        }
        if (heeftStijl && verbergendeStijl(stijl)) verborgen = true;
        int id = doc_.Nummer(naam);
        doc_.Begin(id, verborgen, zelfSluitend);
        if (naam == "pre" || naam == "listing" || naam == "textarea") slaLfOver_ = true;
        if (doc_.RuweInhoud(id)) ruweInhoud(id, naam);
    }

    // Finds "</naam" followed by white space, "/" or ">", from `vanaf`.
    size_t eindTag(size_t vanaf, std::string_view naam) const {
        for (size_t k = html_.find("</", vanaf); k != std::string_view::npos; k = html_.find("</", k + 2)) {
            size_t na = k + 2 + naam.size();
            if (na >= html_.size()) return std::string_view::npos;
            bool gelijk = true;
            for (size_t j = 0; j < naam.size() && gelijk; ++j) gelijk = klein(html_[k + 2 + j]) == naam[j];
            if (gelijk && (asciiRuimte(html_[na]) || html_[na] == '/' || html_[na] == '>')) return k;
        }
        return std::string_view::npos;
    }

    // Where a script ends: at "</script", except inside "<!--" ... "-->"
    // after a "<script" there, where browsers read on.
    size_t scriptEinde(size_t vanaf) const {
        size_t k = vanaf;
        while (true) {
            size_t eind = eindTag(k, "script");
            size_t open = html_.find("<!--", k);
            if (open == std::string_view::npos || eind == std::string_view::npos || eind < open) return eind;
            size_t sluit = html_.find("-->", open + 4);
            size_t binnen = html_.find("<script", open + 4);
            if (binnen != std::string_view::npos && binnen < eind &&
                (sluit == std::string_view::npos || binnen < sluit)) {
                // Double escaped: the next "</script" belongs to the inner one.
                size_t binnenEind = eindTag(binnen, "script");
                if (binnenEind == std::string_view::npos) return binnenEind;
                k = binnenEind + 8;
                continue;
            }
            if (sluit == std::string_view::npos || sluit > eind) return eind;
            k = sluit + 3;
        }
    }

    void ruweInhoud(int id, const std::string& naam) {
        size_t eind = naam == "plaintext" ? std::string_view::npos
                      : naam == "script"  ? scriptEinde(i_)
                                          : eindTag(i_, naam);
        size_t stop = eind == std::string_view::npos ? html_.size() : eind;
        if (doc_.MetVerwijzingen(id)) {
            while (i_ < stop) {
                size_t amp = html_.find_first_of("&\r", i_);
                if (amp == std::string_view::npos || amp > stop) amp = stop;
                tekstTot(amp);
                if (i_ >= stop) break;
                if (html_[i_] == '&') {
                    verwijzing(false);
                } else {
                    regeleinde();
                }
            }
        } else {
            tekstTot(stop);
        }
        doc_.Tekst(tekst_);
        i_ = stop;
    }

    std::string_view html_;
    Document& doc_;
    size_t i_ = 0;
    std::string tekst_;
    bool slaLfOver_ = false;  // a line feed right after <pre>, <listing> or <textarea> is no content
};

// Bytes that are no UTF-8 become U+FFFD, as a browser shows them.
std::string geldigUtf8(std::string tekst) {
    if (text::ValidUtf8(tekst)) return tekst;
    std::string uit;
    uit.reserve(tekst.size() + tekst.size() / 8);
    for (size_t i = 0; i < tekst.size();) {
        size_t begin = i;
        char32_t c = text::DecodeAt(tekst, i);
        if (c == 0xFFFD && i - begin == 1)
            uit += "\xEF\xBF\xBD";
        else
            uit.append(tekst, begin, i - begin);
    }
    return uit;
}

}  // namespace

std::string Tekst(std::string_view html) {
    Omzetter om;
    Document doc(om);
    Lezer(html, doc).Lees();
    return geldigUtf8(om.Klaar());
}

std::string VanMarkdown(std::string_view md) {
    return std::string(text::Trim(text::WithoutBidiControls(Tekst(markdown::Zet(md).HTML))));
}

}  // namespace orvanta::htmltekst
