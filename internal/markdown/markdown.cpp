#include "markdown/markdown.h"

#include <map>
#include <span>
#include <string>
#include <utility>

#include "text/text.h"

namespace orvanta::markdown {

namespace {

bool begintMet(std::string_view s, std::string_view voor) {
    return s.substr(0, voor.size()) == voor;
}

void escapeNaar(std::string& uit, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&':
                uit += "&amp;";
                break;
            case '<':
                uit += "&lt;";
                break;
            case '>':
                uit += "&gt;";
                break;
            case '"':
                uit += "&#34;";
                break;
            case '\'':
                uit += "&#39;";
                break;
            default:
                uit += c;
        }
    }
}

std::string escape(std::string_view s) {
    std::string uit;
    uit.reserve(s.size() + s.size() / 8);
    escapeNaar(uit, s);
    return uit;
}

// Undoes `escape`: the text it is used on was escaped whole, so these five
// references are the only ones in it.
std::string unescape(std::string_view s) {
    static constexpr std::pair<std::string_view, char> refs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}, {"&#39;", '\''}};
    std::string uit;
    for (size_t i = 0; i < s.size();) {
        bool vervangen = false;
        if (s[i] == '&') {
            for (const auto& [ref, teken] : refs) {
                if (begintMet(s.substr(i), ref)) {
                    uit += teken;
                    i += ref.size();
                    vervangen = true;
                    break;
                }
            }
        }
        if (!vervangen) uit += s[i++];
    }
    return uit;
}

// Links may only lead to an anchor, a path of this site, or a web address.
// A path that starts "/\" is refused too: browsers read it as "//", another host.
bool veiligAdres(std::string_view adres) {
    if (begintMet(adres, "#")) return true;
    if (begintMet(adres, "/")) return !begintMet(adres, "//") && !begintMet(adres, "/\\");
    return begintMet(adres, "https://") || begintMet(adres, "http://");
}

// The inline patterns are read by hand, left to right, each in one pass: a
// search that fails at one place is not repeated from every later place, so
// any text takes time in proportion to its length.

// Finds `c` at or after `vanaf`. The places asked for only grow, so an answer
// that still lies ahead is reused and each part of the text is read once.
class Zoeker {
  public:
    Zoeker(std::string_view s, char c) : s_(s), c_(c) {}
    size_t na(size_t vanaf) {
        if (!gezocht_ || (plek_ != std::string_view::npos && plek_ < vanaf)) {
            plek_ = s_.find(c_, vanaf);
            gezocht_ = true;
        }
        return plek_;
    }

  private:
    std::string_view s_;
    char c_;
    size_t plek_ = std::string_view::npos;
    bool gezocht_ = false;
};

// White space as the inline patterns read it: tab, line feed, form feed,
// carriage return and space.
bool inlineRuimte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// "**text**" (vet) or "*text*" become strong or em elements; the text holds
// no "*", and in italic does not begin with white space.
std::string nadruk(std::string s, bool vet) {
    if (s.find('*') == std::string::npos) return s;
    const size_t teken = vet ? 2 : 1;
    std::string uit;
    uit.reserve(s.size());
    Zoeker ster(s, '*');
    size_t gekopieerd = 0;
    for (size_t p = s.find('*'); p != std::string_view::npos; p = s.find('*', p + 1)) {
        size_t begin = p + teken;
        if (begin >= s.size() || (vet && s[p + 1] != '*') || s[begin] == '*' || (!vet && inlineRuimte(s[begin])))
            continue;
        size_t eind = ster.na(begin);
        if (eind == std::string_view::npos) break;
        if (vet && (eind + 1 >= s.size() || s[eind + 1] != '*')) continue;
        uit.append(s, gekopieerd, p - gekopieerd);
        uit += vet ? "<strong>" : "<em>";
        uit.append(s, begin, eind - begin);
        uit += vet ? "</strong>" : "</em>";
        gekopieerd = eind + teken;
        p = gekopieerd - 1;
    }
    uit.append(s, gekopieerd);
    return uit;
}

// The code spans of a text in order: a backtick, one or more characters that
// are not backticks, and a backtick.
class CodeSpans {
  public:
    explicit CodeSpans(std::string_view tekst) : tekst_(tekst) {}
    // The next span as [begin, end) of its backticks; false when there is none.
    bool volgende(size_t& begin, size_t& eind) {
        for (size_t p = tekst_.find('`', vanaf_); p != std::string_view::npos;) {
            size_t q = tekst_.find('`', p + 1);
            if (q == std::string_view::npos) break;
            if (q == p + 1) {  // "``" holds no code; the second one may open a span
                p = q;
                continue;
            }
            begin = p;
            eind = q + 1;
            vanaf_ = eind;
            return true;
        }
        vanaf_ = tekst_.size();
        return false;
    }

  private:
    std::string_view tekst_;
    size_t vanaf_ = 0;
};

std::string inlineHTML(std::string_view tekst) {
    // 1. Code spans are taken out first, so nothing inside them is formatted;
    // each becomes a mark of NUL, its number and NUL.
    size_t aantalCodes = 0;
    std::string zonderCode;
    zonderCode.reserve(tekst.size() + tekst.size() / 2);
    {
        CodeSpans spans(tekst);
        size_t vanaf = 0, begin = 0, eind = 0;
        while (spans.volgende(begin, eind)) {
            zonderCode.append(tekst.substr(vanaf, begin - vanaf));
            zonderCode += '\0';
            zonderCode += std::to_string(aantalCodes++);
            zonderCode += '\0';
            vanaf = eind;
        }
        zonderCode.append(tekst.substr(vanaf));
    }

    // 2. Everything else is escaped.
    std::string s = escape(zonderCode);

    // 3. Links: "[text](address)", the text without "]", the address
    // without ")" and white space.
    if (s.find("](") != std::string::npos) {
        std::string uit;
        Zoeker sluit(s, ']');
        size_t gekopieerd = 0;
        size_t adresStop = 0;  // the first ")" or white space at or after the last address start
        for (size_t p = s.find('['); p != std::string::npos; p = s.find('[', p + 1)) {
            size_t eind = sluit.na(p + 1);
            if (eind == std::string::npos) break;
            size_t adresBegin = eind + 2;
            if (eind == p + 1 || adresBegin >= s.size() || s[eind + 1] != '(') {
                p = eind;  // every "[" before this "]" ends at it and fails the same way
                continue;
            }
            if (adresStop < adresBegin) {
                adresStop = adresBegin;
                while (adresStop < s.size() && s[adresStop] != ')' && !inlineRuimte(s[adresStop])) ++adresStop;
            }
            if (adresStop == adresBegin || adresStop >= s.size() || s[adresStop] != ')') {
                p = eind;
                continue;
            }
            uit.append(s, gekopieerd, p - gekopieerd);
            std::string_view linkTekst(s.data() + p + 1, eind - p - 1);
            std::string adres = unescape(std::string_view(s.data() + adresBegin, adresStop - adresBegin));
            if (!veiligAdres(adres)) {
                uit += linkTekst;
            } else {
                uit += "<a href=\"";
                uit += escape(adres);
                uit += '"';
                if (begintMet(adres, "http")) uit += " target=\"_blank\" rel=\"noopener\"";
                uit += '>';
                uit += linkTekst;
                uit += "</a>";
            }
            gekopieerd = adresStop + 1;
            p = adresStop;
        }
        uit.append(s, gekopieerd);
        s = std::move(uit);
    }

    // 4 and 5. Bold, then italic.
    s = nadruk(nadruk(std::move(s), true), false);
    if (aantalCodes == 0) return s;

    // 6. The code spans go back in one pass. Zet replaces NUL characters in the
    // input, so every NUL here belongs to a mark; each mark occurs at most once
    // and in order (an unsafe link drops the marks in its address), so the
    // spans are read again from the text as the marks come.
    CodeSpans spans(tekst);
    size_t gelezen = 0;  // spans read so far
    std::string uit;
    uit.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t merk = s.find('\0', i);
        size_t eind = merk == std::string::npos ? std::string::npos : s.find('\0', merk + 1);
        if (eind == std::string::npos) {
            uit.append(s, i);
            break;
        }
        uit.append(s, i, merk - i);
        size_t nummer = 0;
        for (size_t k = merk + 1; k < eind; ++k) nummer = nummer * 10 + static_cast<size_t>(s[k] - '0');
        size_t begin = 0, spanEind = 0;
        while (gelezen <= nummer && spans.volgende(begin, spanEind)) ++gelezen;
        if (gelezen == nummer + 1) {
            uit += "<code>";
            escapeNaar(uit, tekst.substr(begin + 1, spanEind - begin - 2));
            uit += "</code>";
        }
        i = eind + 1;
    }
    return uit;
}

// The indentation and the end of the marker with its white space, when the
// line is a list item.
struct ItemRegel {
    bool isItem = false;
    bool genummerd = false;
    size_t diepte = 0;
    size_t tekstBegin = 0;
};

ItemRegel lijstItem(std::string_view regel) {
    ItemRegel r;
    size_t i = 0;
    while (i < regel.size() && text::IsAsciiSpace(regel[i])) ++i;
    r.diepte = i;
    size_t markerEind;
    if (i < regel.size() && (regel[i] == '-' || regel[i] == '*' || regel[i] == '+')) {
        markerEind = i + 1;
    } else {
        size_t j = i;
        while (j < regel.size() && regel[j] >= '0' && regel[j] <= '9') ++j;
        if (j == i || j >= regel.size() || (regel[j] != '.' && regel[j] != ')')) return r;
        markerEind = j + 1;
        r.genummerd = true;
    }
    size_t k = markerEind;
    while (k < regel.size() && text::IsAsciiSpace(regel[k])) ++k;
    if (k == markerEind) return ItemRegel{};
    r.isItem = true;
    r.tekstBegin = k;
    return r;
}

size_t inspringing(std::string_view regel) {
    size_t i = 0;
    while (i < regel.size() && (regel[i] == ' ' || regel[i] == '\t')) ++i;
    return i;
}

// Writes the list of `regels` (blank lines are passed over) to `uit`. Each
// item is written when the next one begins, so a long list needs no more
// memory than its output.
void lijstHTML(std::span<const std::string_view> regels, std::string& uit) {
    struct Item {
        size_t diepte = 0;
        std::string_view soort;
        std::string tekst;
    };
    std::vector<std::pair<size_t, std::string_view>> stapel;
    auto schrijf = [&](const Item& item) {
        while (!stapel.empty() && item.diepte < stapel.back().first) {
            uit += "</li></";
            uit += stapel.back().second;
            uit += '>';
            stapel.pop_back();
        }
        if (!stapel.empty() && stapel.back().first == item.diepte) {
            uit += "</li>";
        } else {
            uit += '<';
            uit += item.soort;
            uit += '>';
            stapel.emplace_back(item.diepte, item.soort);
        }
        uit += "<li>";
        uit += inlineHTML(item.tekst);
    };
    Item item;
    bool heeftItem = false;
    for (auto regel : regels) {
        if (text::TrimUnicode(regel).empty()) continue;
        ItemRegel r = lijstItem(regel);
        if (r.isItem) {
            if (heeftItem) schrijf(item);
            item.diepte = r.diepte;
            item.soort = r.genummerd ? "ol" : "ul";
            item.tekst = text::TrimUnicode(regel.substr(r.tekstBegin));
            heeftItem = true;
        } else if (heeftItem) {
            item.tekst += ' ';
            item.tekst += text::TrimUnicode(regel);
        }
    }
    if (heeftItem) schrijf(item);
    while (!stapel.empty()) {
        uit += "</li></";
        uit += stapel.back().second;
        uit += '>';
        stapel.pop_back();
    }
    uit += '\n';
}

std::string tabelHTML(const std::vector<std::string_view>& regels) {
    auto cellen = [](std::string_view rij) {
        if (begintMet(rij, "|")) rij.remove_prefix(1);
        if (!rij.empty() && rij.back() == '|') rij.remove_suffix(1);
        std::vector<std::string_view> uit;
        size_t begin = 0;
        while (true) {
            size_t streep = rij.find('|', begin);
            uit.push_back(text::TrimUnicode(
                rij.substr(begin, streep == std::string_view::npos ? std::string_view::npos : streep - begin)));
            if (streep == std::string_view::npos) break;
            begin = streep + 1;
        }
        return uit;
    };
    auto isScheiding = [](std::string_view rij) {
        auto hoort = [](char c) { return c == '|' || c == '-' || c == ':' || c == ' '; };
        while (!rij.empty() && hoort(rij.front())) rij.remove_prefix(1);
        return rij.empty();
    };
    std::string uit = "<table>";
    bool inBody = false;
    for (size_t i = 0; i < regels.size(); ++i) {
        if (i == 1 && isScheiding(regels[i])) continue;
        const char* cel = i == 0 ? "th" : "td";
        if (i == 0)
            uit += "<thead>";
        else if (!inBody) {
            uit += "<tbody>";
            inBody = true;
        }
        uit += "<tr>";
        for (auto c : cellen(regels[i])) {
            uit += '<';
            uit += cel;
            uit += '>';
            uit += inlineHTML(c);
            uit += "</";
            uit += cel;
            uit += '>';
        }
        uit += "</tr>";
        if (i == 0) uit += "</thead>";
    }
    if (inBody) uit += "</tbody>";
    uit += "</table>\n";
    return uit;
}

}  // namespace

std::string PlatteTekst(std::string_view tekst) {
    std::string uit;
    for (char c : tekst)
        if (c != '*' && c != '`') uit += c;
    return uit;
}

std::string Anker(std::string_view kop) {
    std::string klein = text::ToLower(PlatteTekst(kop));
    std::string uit;
    for (size_t i = 0; i < klein.size();) {
        size_t begin = i;
        char32_t c = text::DecodeAt(klein, i);
        if (c == 0xFFFD && i - begin == 1) continue;  // a byte that is no character
        if (text::IsLetter(c) || text::IsDigit(c))
            uit.append(klein, begin, i - begin);
        else if (c == ' ')
            uit += '-';
        else if (c == '-' || c == '_')
            uit += static_cast<char>(c);
    }
    return uit;
}

std::string_view HandleidingBestand(std::string_view taal) {
    return begintMet(taal, "nl") ? "talen/handleiding/nl.md" : "talen/handleiding/en.md";
}

std::string_view ZonderVoorwerk(std::string_view handleiding) {
    size_t plek = handleiding.find("\n---\n");
    if (plek == std::string_view::npos) return handleiding;
    return handleiding.substr(plek + 5);
}

Resultaat Zet(std::string_view md) {
    std::string bron;
    bron.reserve(md.size());
    for (size_t i = 0; i < md.size();) {
        size_t k = md.find_first_of(std::string_view("\r\0", 2), i);
        if (k == std::string_view::npos) k = md.size();
        bron.append(md.substr(i, k - i));
        if (k == md.size()) break;
        if (md[k] == '\0')
            bron += "\xEF\xBF\xBD";  // U+FFFD, as browsers read it; NUL marks code spans
        else if (k + 1 == md.size() || md[k + 1] != '\n')
            bron += '\r';  // only the CR of a CR LF goes
        i = k + 1;
    }
    std::vector<std::string_view> regels;
    {
        std::string_view rest = bron;
        while (true) {
            size_t nl = rest.find('\n');
            regels.push_back(rest.substr(0, nl));
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }

    Resultaat res;
    std::string& uit = res.HTML;
    uit.reserve(2 * bron.size());
    std::map<std::string, int> ankers;
    auto isItem = [](std::string_view r) { return lijstItem(r).isItem; };

    size_t i = 0;
    while (i < regels.size()) {
        std::string_view t = text::TrimUnicode(regels[i]);
        if (t.empty()) {
            ++i;
            continue;
        }
        if (begintMet(t, "```")) {
            std::string code;
            size_t j = i + 1;
            for (; j < regels.size() && !begintMet(text::TrimUnicode(regels[j]), "```"); ++j) {
                if (j > i + 1) code += '\n';
                code += regels[j];
            }
            uit += "<pre><code>" + escape(code) + "</code></pre>\n";
            i = j + 1;
            continue;
        }
        if (t == "---" || t == "***") {
            uit += "<hr>\n";
            ++i;
            continue;
        }
        if (begintMet(t, "#")) {
            size_t hekjes = 0;
            while (hekjes < t.size() && t[hekjes] == '#') ++hekjes;
            int niveau = hekjes > 6 ? 6 : static_cast<int>(hekjes);
            std::string_view kopTekst = text::TrimUnicode(t.substr(hekjes));
            std::string id = Anker(kopTekst);
            int eerder = ankers[id]++;
            if (eerder > 0) id += "-" + std::to_string(eerder);
            std::string h = "h" + std::to_string(niveau);
            uit += "<" + h + " id=\"" + escape(id) + "\">" + inlineHTML(kopTekst) + "</" + h + ">\n";
            if (hekjes == 2 || hekjes == 3) res.Koppen.push_back({niveau, PlatteTekst(kopTekst), id});
            ++i;
            continue;
        }
        if (begintMet(t, ">")) {
            std::string samen;
            size_t j = i;
            for (; j < regels.size(); ++j) {
                std::string_view r = text::TrimUnicode(regels[j]);
                if (!begintMet(r, ">")) break;
                if (j > i) samen += ' ';
                samen += text::TrimUnicode(r.substr(1));
            }
            uit += "<blockquote><p>" + inlineHTML(samen) + "</p></blockquote>\n";
            i = j;
            continue;
        }
        if (begintMet(t, "|")) {
            std::vector<std::string_view> rijen;
            size_t j = i;
            for (; j < regels.size(); ++j) {
                std::string_view r = text::TrimUnicode(regels[j]);
                if (!begintMet(r, "|")) break;
                rijen.push_back(r);
            }
            uit += tabelHTML(rijen);
            i = j;
            continue;
        }
        if (isItem(regels[i])) {
            size_t j = i;
            for (; j < regels.size(); ++j) {
                std::string_view r = regels[j];
                if (text::TrimUnicode(r).empty()) {
                    // An empty line inside a list is passed over only when
                    // the list goes on after it.
                    if (j + 1 < regels.size() && (isItem(regels[j + 1]) || inspringing(regels[j + 1]) >= 2)) continue;
                    break;
                }
                if (!isItem(r) && inspringing(r) < 2) break;
            }
            lijstHTML(std::span(regels).subspan(i, j - i), uit);
            i = j;
            continue;
        }
        std::string samen;
        size_t j = i;
        for (; j < regels.size(); ++j) {
            std::string_view r = text::TrimUnicode(regels[j]);
            if (j > i && (r.empty() || begintMet(r, "#") || begintMet(r, ">") || begintMet(r, "|") ||
                          begintMet(r, "```") || r == "---" || isItem(regels[j])))
                break;
            if (j > i) samen += ' ';
            samen += r;
        }
        uit += "<p>";
        uit += inlineHTML(samen);
        uit += "</p>\n";
        i = j;
    }
    return res;
}

}  // namespace orvanta::markdown
