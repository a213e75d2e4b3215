// The template functions. Ready HTML is made here only from escaped parts.
#include "web/functies.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "sla/sla.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/ticket.h"
#include "store/ticketstatus.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "text/text.h"

namespace orvanta::web {

namespace {

// The form of a refused settings save while its page is rendered (IngevuldFormulier).
thread_local const http::Values* ingevuldFormulier = nullptr;

// What the user typed for a setting, trimmed, while a refused save is shown again. Nullopt tells
// the caller to use the stored value; a field posted empty comes back as an empty text, so a
// cleared field stays cleared on the page.
std::optional<std::string> ingevuld(std::string_view sleutel) {
    if (!ingevuldFormulier || !ingevuldFormulier->Has(sleutel)) return std::nullopt;
    const std::string_view waarde = text::Trim(ingevuldFormulier->Get(sleutel));
    // A text refused for its length is not sent back: the page keeps its normal size.
    // Nor is a secret.
    const store::InstellingDef* def = store::ZoekInstelling(sleutel);
    // A key outside the catalogue has no definition, so neither check applies and its text goes
    // back as typed.
    if (def && (text::Length(waarde) > def->maxLengte || def->soort == store::InstellingSoort::geheim))
        return std::nullopt;
    return std::string(waarde);
}

using tmpl::Value;
using Args = std::span<const Value>;

// Lets a template leave out trailing arguments: a missing one reads as an empty value. That value
// is static because the function returns a reference.
const Value& arg(Args a, std::size_t i) {
    static const Value leeg;
    return i < a.size() ? a[i] : leeg;
}

std::string escape(std::string_view s) {
    return tmpl::EscapeHtml(s);
}

// A template value as an argument of the catalogue: integers stay integers, so
// that "n" picks the plural form.
text::Arg alsArg(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::integer:
            return text::Arg(v.AsInt());
        case Value::Kind::floating:
            return text::Arg(v.AsFloat());
        case Value::Kind::boolean:
            return text::Arg(v.AsBool());
        default:
            return text::Arg(v.ToText());
    }
}

// An integer argument: integers and floating-point numbers as such, a text of
// decimal digits read, anything else 0.
int64_t alsGetal(const Value& v) {
    if (v.IsNumber()) return v.AsInt();
    if (v.IsTextual()) {
        std::string_view s = v.AsText();
        int64_t n = 0;
        bool neg = !s.empty() && s.front() == '-';
        if (neg) s.remove_prefix(1);
        // Eighteen digits fit in an int64_t, so the loop below cannot overflow. The sign is
        // already off and does not count; a lone "-" is empty here and gives 0.
        if (s.empty() || s.size() > 18) return 0;
        for (char c : s) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + (c - '0');
        }
        return neg ? -n : n;
    }
    return 0;
}

double alsDouble(const Value& v) {
    if (v.IsNumber()) return v.AsFloat();
    // Text goes through the integer reader, so "2" gives 2.0 but "1.5" gives 0.
    return static_cast<double>(alsGetal(v));
}

// The name and value pairs from position `vanaf` on; an odd last element is dropped.
struct Paren {
    std::vector<std::string> namen;
    // Runs parallel to `namen`. The pointers refer to the caller's arguments, so a Paren may not
    // outlive the call that built it.
    std::vector<const Value*> waarden;
};
Paren paren(Args a, std::size_t vanaf) {
    Paren p;
    // With `vanaf` 2 and five arguments, positions 2 and 3 form a pair and position 4 is dropped.
    for (std::size_t i = vanaf; i + 1 < a.size(); i += 2) {
        p.namen.push_back(a[i].ToText());
        p.waarden.push_back(&a[i + 1]);
    }
    return p;
}

// The functions behind the templates, around one FunctieBron. The store in it may be absent;
// methods that need it then fall back to a fixed or empty answer. `alle` wraps the methods in the
// table that templates call by name.
class Functies {
  public:
    explicit Functies(FunctieBron b) : b_(std::move(b)) {}

    std::string taal(const Value& v) const {
        // Only a non-empty plain text counts as a language; anything else, a missing argument
        // included, gives the desk's language setting, or an empty preference without a store.
        if (v.kind() == Value::Kind::text && !v.AsText().empty()) return std::string(v.AsText());
        return i18n::StandaardTaal(*b_.talen, b_.db ? b_.db->Instelling(store::inst::Taal) : std::string());
    }

    // Arguments are the language, the key, and then name and value pairs for the text's
    // placeholders.
    std::string t(Args a) const {
        Paren p = paren(a, 2);
        std::vector<i18n::Paar> args;
        for (std::size_t i = 0; i < p.namen.size(); ++i) args.push_back({p.namen[i], alsArg(*p.waarden[i])});
        return b_.talen->T(taal(arg(a, 0)), arg(a, 1).ToText(), args);
    }

    // Like `t`, but the result is HTML and a value may itself be markup, such as a link inside a
    // sentence. The catalogue text is escaped first and the values go in afterwards, because
    // escaping at the end would also destroy the tags of the inserted values.
    std::string zin(Args a) const {
        Paren p = paren(a, 2);
        std::vector<i18n::Paar> nArgs;
        for (std::size_t i = 0; i < p.namen.size(); ++i)
            if (p.namen[i] == "n") nArgs.push_back({p.namen[i], alsArg(*p.waarden[i])});
        std::string tekst = escape(b_.talen->T(taal(arg(a, 0)), arg(a, 1).ToText(), nArgs));
        // One pass over the text, so that an inserted value is never searched again.
        std::string uit;
        uit.reserve(tekst.size());
        std::size_t i = 0;
        while (i < tekst.size()) {
            std::size_t open = tekst.find('{', i);
            if (open == std::string::npos) break;
            std::size_t sluit = tekst.find('}', open + 1);
            if (sluit == std::string::npos) break;
            std::string_view naam(tekst.data() + open + 1, sluit - open - 1);
            const Value* waarde = nullptr;
            // The first pair with a name wins when a name is given twice.
            for (std::size_t k = 0; k < p.namen.size() && !waarde; ++k)
                if (p.namen[k] == naam) waarde = p.waarden[k];
            uit.append(tekst, i, open - i);
            if (!waarde) {
                // Not a pair of ours: keep the brace and look again right after it.
                uit.push_back('{');
                // Continuing just after the brace finds a placeholder further on: in "{a {naam}"
                // the first try reads the name "a {naam", fails, and the next one starts at the
                // inner brace and finds "naam".
                i = open + 1;
                continue;
            }
            // Markup goes in as it is; every other kind is escaped here, once.
            if (waarde->kind() == Value::Kind::html)
                uit.append(waarde->AsText());
            else
                uit.append(escape(waarde->ToText()));
            i = sluit + 1;
        }
        // Copies what follows the last placeholder. After an opening brace without a closing one,
        // that is the whole remainder, brace included.
        uit.append(tekst, i, std::string::npos);
        return uit;
    }

    // The desk's zone; UTC for functions used without a store.
    sla::Zone zone() const { return b_.db ? store::Tijdzone(*b_.db) : sla::Zone::UTC(); }

    std::string datum(const Value& v, store::Patroon p) const {
        std::string s = v.ToText();
        // An empty moment shows as nothing and never reaches the formatter.
        if (s.empty()) return {};
        return store::Formatteer(s, p, zone());
    }

    std::string rest(const Value& v) const {
        std::string s = v.ToText();
        if (text::Trim(s).empty()) return {};
        auto m = store::LeesTijd(text::Trim(s));
        // A text that is not a readable moment shows nothing, like an empty one.
        if (!m) return {};
        // The source can supply its own clock; without one the system clock counts.
        auto nu = b_.nu ? b_.nu() : std::chrono::system_clock::now();
        // Moment minus now, so a passed deadline gives a negative duration: for 14:00 it is 30
        // minutes at 13:30 and minus 10 minutes at 14:10.
        return sla::RestTekst(std::chrono::duration_cast<std::chrono::nanoseconds>(*m - nu));
    }

    // The priority's name in the language of the second argument (the desk's when absent).
    std::string prioriteit(Args a) const {
        if (!b_.db) return "Normaal";
        return prioriteitNaam(*b_.db, *b_.talen, taal(arg(a, 1)), alsGetal(arg(a, 0)));
    }

    tmpl::Functions alle() const {
        tmpl::Functions f;
        // The lambdas share this copy and keep it alive. They cannot hold `this`, because
        // sjabloonFuncties calls `alle` on a temporary that is gone once the table is returned.
        auto self = std::make_shared<const Functies>(*this);
        auto tekst = [](std::string s) { return Uitkomst<Value>(Value(std::move(s))); };
        // Marks a string as ready markup, so a function may use it only when every part from
        // outside has been escaped.
        auto html = [](std::string s) { return Uitkomst<Value>(Value::Html(std::move(s))); };

        f["datum"] = [self, tekst](Args a) { return tekst(self->datum(arg(a, 0), store::Patroon::datum)); };
        f["datumtijd"] = [self, tekst](Args a) { return tekst(self->datum(arg(a, 0), store::Patroon::datumTijd)); };
        f["datumkort"] = [self, tekst](Args a) { return tekst(self->datum(arg(a, 0), store::Patroon::kort)); };
        f["datumTijdInvoer"] = [self, tekst](Args a) {
            // A moment that cannot be read leaves the input field empty.
            auto m = store::parseTicketTijd(arg(a, 0).ToText());
            return tekst(m ? store::InvoerTijd(*m, self->zone()) : std::string());
        };
        // Works on the stored text and converts no zone, so around midnight the day can differ
        // from what `datum` shows.
        f["datumISO"] = [tekst](Args a) { return tekst(text::Truncate(arg(a, 0).ToText(), 10)); };
        f["rest"] = [self, tekst](Args a) { return tekst(self->rest(arg(a, 0))); };
        f["t"] = [self, tekst](Args a) { return tekst(self->t(a)); };
        f["zin"] = [self, html](Args a) { return html(self->zin(a)); };
        f["tl"] = [self, tekst](Args a) {
            std::string sleutel = arg(a, 1).ToText();
            // The catalogue answers an unknown key with the key itself. That is recognised here,
            // and the third argument is shown in its place.
            std::string r = self->b_.talen->T(self->taal(arg(a, 0)), sleutel);
            return tekst(r == sleutel ? arg(a, 2).ToText() : r);
        };
        f["statusTekst"] = [self, tekst](Args a) {
            return tekst(statusTekst(*self->b_.talen, self->taal(arg(a, 0)), arg(a, 1).ToText()));
        };
        f["soortTekst"] = [self, tekst](Args a) {
            return tekst(soortTekst(*self->b_.talen, self->taal(arg(a, 0)), arg(a, 1).ToText()));
        };
        f["soorten"] = [](Args) {
            tmpl::List l;
            for (auto s : store::TicketSoorten) l.emplace_back(store::SoortTekst(s));
            return Uitkomst<Value>(Value(std::move(l)));
        };
        f["prioriteitTekst"] = [self, tekst](Args a) { return tekst(self->prioriteit(a)); };
        // Copies the entry made just above, so that one has to be set first.
        f["prioriteit"] = f["prioriteitTekst"];
        f["link"] = [html](Args a) {
            // Both steps are needed: veiligAdres limits where the link may lead, and escaping
            // keeps a quote in the address from ending the attribute.
            return html("<a class=\"underline\" href=\"" + escape(veiligAdres(arg(a, 0).ToText())) + "\">" +
                        escape(arg(a, 1).ToText()) + "</a>");
        };
        f["linkUit"] = [html](Args a) {
            // With "noopener" the page in the new tab gets no handle on the window it came from.
            return html("<a class=\"underline\" href=\"" + escape(veiligAdres(arg(a, 0).ToText())) +
                        "\" target=\"_blank\" rel=\"noopener\">" + escape(arg(a, 1).ToText()) + "</a>");
        };
        f["vet"] = [html](Args a) { return html("<strong>" + escape(arg(a, 0).ToText()) + "</strong>"); };
        f["mono"] = [html](Args a) {
            return html("<span class=\"font-mono\">" + escape(arg(a, 0).ToText()) + "</span>");
        };
        f["dict"] = [](Args a) {
            tmpl::Map m;
            // Pairs whose name is not a plain text are skipped, as is an odd last argument. A
            // repeated name keeps its last value: "a", 1, "a", 2 gives a = 2.
            for (std::size_t i = 0; i + 1 < a.size(); i += 2)
                if (a[i].kind() == Value::Kind::text) m.insert_or_assign(std::string(a[i].AsText()), a[i + 1]);
            return Uitkomst<Value>(Value(std::move(m)));
        };
        f["uren"] = [self, tekst](Args a) {
            return tekst(urenTekst(*self->b_.talen, self->taal(arg(a, 0)), alsDouble(arg(a, 1))));
        };
        f["procent"] = [tekst](Args a) { return tekst(procentTekst(alsGetal(arg(a, 0)), alsGetal(arg(a, 1)))); };
        f["heeftLogo"] = [self](Args) { return Uitkomst<Value>(Value(self->b_.db && self->b_.db->HeeftLogo())); };
        f["instelling"] = [self, tekst](Args a) {
            const std::string sleutel = arg(a, 0).ToText();
            // The typed value comes before the stored one, so a refused form shows what the user
            // entered.
            if (auto getypt = ingevuld(sleutel)) return tekst(std::move(*getypt));
            // Only a setting of the catalogue, through its typed reader; a sealed secret is
            // never put on a page, sealed or not.
            const store::InstellingDef* def = store::ZoekInstelling(sleutel);
            if (!self->b_.db || !def || def->soort == store::InstellingSoort::geheim) return tekst({});
            return tekst(self->b_.db->Instelling(*def));
        };
        // A worker's or integration's last outcome (store/toestand.h): the text of its
        // failure code in the given language (empty unless it failed), its code's text,
        // the moment of its last success, and the value the desk kept with it.
        f["toestandFout"] = [self, tekst](Args a) {
            if (!self->b_.db) return tekst({});
            const std::string code = store::ToestandFoutCode(*self->b_.db, arg(a, 1).ToText());
            // Without a failure the empty code is returned directly, so that no empty key is
            // looked up.
            return tekst(code.empty() ? code : self->b_.talen->T(self->taal(arg(a, 0)), code));
        };
        // The record's code in the given language with the record's values filled in,
        // whatever its kind; empty without a record or a code.
        f["toestandTekst"] = [self, tekst](Args a) {
            auto t = self->b_.db ? store::HaalToestand(*self->b_.db, arg(a, 1).ToText()) : std::nullopt;
            if (!t || t->Code.empty()) return tekst({});
            std::vector<i18n::Paar> paren;
            const store::ToestandWaarden waarden = store::LeesWaarden(t->Waarde);
            for (const auto& [naam, waarde] : waarden) paren.push_back({naam, waarde});
            return tekst(self->b_.talen->T(self->taal(arg(a, 0)), t->Code, paren));
        };
        f["toestandGelukt"] = [self, tekst](Args a) {
            auto t = self->b_.db ? store::HaalToestand(*self->b_.db, arg(a, 0).ToText()) : std::nullopt;
            // The moment as stored, not yet formatted for the reader.
            return tekst(t ? t->GeluktOp : std::string());
        };
        // A line kept as a code (store::CodeRegel), read through the keys under a prefix.
        f["codeTekst"] = [self, tekst](Args a) {
            return tekst(codeTekst(*self->b_.talen, self->taal(arg(a, 0)), arg(a, 1).ToText(), arg(a, 2).ToText()));
        };
        f["toestandWaarde"] = [self, tekst](Args a) {
            auto t = self->b_.db ? store::HaalToestand(*self->b_.db, arg(a, 0).ToText()) : std::nullopt;
            return tekst(t ? t->Waarde : std::string());
        };
        f["instellingInt"] = [self, tekst](Args a) {
            const std::string sleutel = arg(a, 0).ToText();
            // Returned as typed even when it is no number, so that the user sees the input that
            // was refused.
            if (auto getypt = ingevuld(sleutel)) return tekst(std::move(*getypt));
            const store::InstellingDef* def = store::ZoekInstelling(sleutel);
            if (!self->b_.db || !def) return tekst("0");
            // A setting of the kind `getal` has its own reader; any other is read from its text,
            // with 0 when that holds no whole number.
            return tekst(std::to_string(def->soort == store::InstellingSoort::getal
                                            ? self->b_.db->Getal(*def)
                                            : store::LeesGeheelGetal(self->b_.db->Instelling(*def)).value_or(0)));
        };
        f["avatar"] = [self, tekst](Args a) {
            if (!self->b_.db) return tekst({});
            return tekst(avatarURL(*self->b_.db, self->b_.dataMap, alsGetal(arg(a, 0))));
        };
        f["persoon"] = [self, html](Args a) {
            // Without a store no photo can be looked up, so the icon with the letter is drawn
            // directly.
            if (!self->b_.db) return html(persoonIcoonZonderFoto(arg(a, 1).ToText(), alsGetal(arg(a, 2))));
            return html(persoonIcoon(*self->b_.db, self->b_.dataMap, alsGetal(arg(a, 0)), arg(a, 1).ToText(),
                                     alsGetal(arg(a, 2))));
        };
        f["letter"] = [tekst](Args a) { return tekst(eersteLetter(arg(a, 0).ToText())); };
        return f;
    }

    static std::string persoonIcoonZonderFoto(std::string_view naam, int64_t grootte);

  private:
    FunctieBron b_;
};

std::string Functies::persoonIcoonZonderFoto(std::string_view naam, int64_t grootte) {
    // A size left out in the template arrives as 0 and becomes 20 pixels.
    if (grootte <= 0) grootte = 20;
    // A name of only spaces counts as empty and shows a question mark.
    std::string letter = text::Trim(naam).empty() ? "?" : eersteLetter(text::Trim(naam));
    // The letter takes 45 percent of the size, rounded down: 20 gives 9 pixels, 32 gives 14.
    return "<span aria-hidden=\"true\" class=\"persoon\" style=\"width:" + std::to_string(grootte) +
           "px;height:" + std::to_string(grootte) + "px;font-size:" + std::to_string(grootte * 45 / 100) + "px\">" +
           escape(letter) + "</span>";
}

}  // namespace

std::string statusTekst(const i18n::Catalogus& talen, std::string_view taal, std::string_view status) {
    static constexpr std::array<std::string_view, 5> statussen{"nieuw", "in_behandeling", "wacht", "opgelost",
                                                               "gesloten"};
    // Only these codes are looked up. Another status comes back as stored, so the page does not
    // show a bare catalogue key.
    for (auto st : statussen)
        if (status == st) return talen.T(taal, "status." + std::string(status));
    return std::string(status);
}

std::string statusInWoorden(const i18n::Catalogus& talen, std::string_view taal, std::string_view status) {
    // Only `wacht` reads differently here: its text comes from a separate key,
    // "status.wacht_op_melder".
    if (store::LeesTicketStatus(status) == store::TicketStatus::wacht) return talen.T(taal, "status.wacht_op_melder");
    return statusTekst(talen, taal, status);
}

std::string geschiedenisTekst(const i18n::Catalogus& talen, std::string_view taal, std::string_view tekst) {
    return codeTekst(talen, taal, "geschiedenis.", tekst);
}

std::string codeTekst(const i18n::Catalogus& talen, std::string_view taal, std::string_view prefix,
                      std::string_view tekst) {
    const auto regel = store::LeesCodeRegel(tekst);
    // A line that is not in the code form is plain text and is shown unchanged.
    if (!regel) return std::string(tekst);
    // A value that names a code of the desk reads as that code's name.
    auto waarde = [&](const std::string& naam, const std::string& w) -> std::string {
        if (naam == "status") return statusInWoorden(talen, taal, w);
        if (naam == "soort") return soortTekst(talen, taal, w);
        // The channel a ticket came by is named as stored ("portaal", "mail"), as everywhere it is kept.
        if (naam == "kanaal") return w;
        if (naam == "bron") {
            // The source "algemeen" shares the text of "import"; others use their own name in the
            // key.
            const std::string sleutel = "ticket.kanaal." + (w == "algemeen" ? std::string("import") : w);
            const std::string t = talen.T(taal, sleutel);
            // Without a text in the catalogue the stored source is shown, not the key.
            return t == sleutel ? w : t;
        }
        return w;
    };
    if (regel->code == "gewijzigd") {
        // One part per changed field, each its own text, in the order stored.
        std::string uit;
        for (const auto& [naam, w] : regel->waarden) {
            if (!uit.empty()) uit += ", ";
            // The field's name serves both as the end of the key and as the placeholder: with
            // prefix "geschiedenis.", a changed status uses "geschiedenis.deel.status" and fills
            // {status} with the status in words.
            uit += talen.T(taal, std::string(prefix) + "deel." + naam, {{naam, waarde(naam, w)}});
        }
        return uit;
    }
    // A count ("n") is kept as decimals; as a whole number it picks the text's one or other form.
    auto arg = [&](const std::string& naam, const std::string& w) -> text::Arg {
        std::int64_t getal = 0;
        const auto [eind, ec] = std::from_chars(w.data(), w.data() + w.size(), getal);
        // The whole value has to be a number: "3" becomes the integer 3, while "3x" or a number
        // too large for 64 bits stays text.
        if (naam == "n" && !w.empty() && ec == std::errc() && eind == w.data() + w.size()) return getal;
        return waarde(naam, w);
    };
    std::vector<i18n::Paar> paren;
    paren.reserve(regel->waarden.size());
    for (const auto& [naam, w] : regel->waarden) paren.emplace_back(naam, arg(naam, w));
    // Prefix and code together form the key, so one stored code can have different texts under
    // different prefixes.
    return talen.T(taal, std::string(prefix) + regel->code, paren);
}

std::string soortTekst(const i18n::Catalogus& talen, std::string_view taal, std::string_view soort) {
    // A kind that is not known is shown as stored, the same way as an unknown status.
    if (store::IsTicketSoort(soort)) return talen.T(taal, "nieuw." + std::string(soort));
    return std::string(soort);
}

std::string prioriteitNaam(store::Store& db, const i18n::Catalogus& talen, std::string_view taal, int64_t prioriteit) {
    // Only priorities 1 to 3 have a name setting; an empty or unknown one is named as the
    // middle one ("Normaal").
    const store::InstellingDef* namen[] = {&store::inst::Prioriteit1, &store::inst::Prioriteit2,
                                           &store::inst::Prioriteit3};
    // The range check comes before the array is read, so a priority such as 0 or 7 gives an empty
    // name, not an index outside it.
    std::string naam = prioriteit >= 1 && prioriteit <= 3 ? db.Instelling(*namen[prioriteit - 1]) : std::string();
    // The key follows the name, not the number alone: priority 1 with an empty setting also uses
    // "prioriteit.naam_2".
    const std::string sleutel = "prioriteit.naam_" + std::to_string(naam.empty() ? 2 : prioriteit);
    // A name the administrator gave stays as given; the shipped one speaks the reader's language.
    if (naam.empty() || naam == talen.T("nl", sleutel)) return talen.T(taal, sleutel);
    return naam;
}

tmpl::Functions sjabloonFuncties(FunctieBron bron) {
    return Functies(std::move(bron)).alle();
}

std::string veiligAdres(std::string_view adres) {
    // Two slashes are kept out because a browser reads what follows as another host: "/tickets/5"
    // passes, "//elders" becomes "#".
    if (adres.starts_with("/") && !adres.starts_with("//")) return std::string(adres);
    if (adres.starts_with("#") || adres.starts_with("https://") || adres.starts_with("http://"))
        return std::string(adres);
    return "#";
}

std::string urenTekst(const i18n::Catalogus& talen, std::string_view taal, double uren) {
    // Written as a negation so that NaN gets the dash too, along with zero and negative values.
    if (!(uren > 0)) return "—";
    if (uren < 1) {
        char buf[64];
        // Rounded to whole minutes: 0.5 gives "30 min", and a value just under an hour can show
        // "60 min".
        std::snprintf(buf, sizeof buf, "%.0f min", std::round(uren * 60));
        return buf;
    }
    // Hours up to two days, days from there on: 36 stays 36 hours, 60 becomes 2.5 days.
    if (uren < 48) return i18n::ZegfIn(talen, taal, i18n::tekst::KommaUur, {uren});
    return i18n::ZegfIn(talen, taal, i18n::tekst::KommaDagen, {uren / 24});
}

std::string procentTekst(int64_t deel, int64_t geheel) {
    // Nothing to take a share of gives a dash, which also avoids dividing by zero.
    if (geheel <= 0) return "—";
    // The product is formed in 128 bits because `deel` times 100 may not fit in 64. The division
    // cuts off: 2 of 3 gives 66%.
    __int128 p = static_cast<__int128>(deel) * 100 / geheel;
    return std::to_string(static_cast<int64_t>(p)) + "%";
}

std::string eersteLetter(std::string_view naam) {
    if (naam.empty()) return "?";
    std::size_t pos = 0;
    // Decodes a whole character, not a byte, so a name that begins with an accented letter is not
    // cut in half.
    char32_t c = text::DecodeAt(naam, pos);
    return text::ToUpper(text::Encode(c));
}

std::string avatarURL(store::Store& db, const std::string& dataMap, int64_t id) {
    if (id <= 0) return {};
    auto g = store::HaalGebruiker(db, id);
    // An empty address stands for no photo; persoonIcoon then draws the letter.
    if (!g || g->Foto.empty()) return {};
    struct stat st {};
    long long versie = 0;
    // The file's modification time goes into the address, so a replaced photo gets a new one and
    // the browser does not show its cached copy. When the file cannot be examined the address is
    // still given, with version 0.
    if (::stat((std::filesystem::path(dataMap) / g->Foto).c_str(), &st) == 0) versie = st.st_mtime;
    return "/avatar/" + std::to_string(id) + "?v=" + std::to_string(versie);
}

std::string persoonIcoon(store::Store& db, const std::string& dataMap, int64_t id, std::string_view naam,
                         int64_t grootte) {
    if (grootte <= 0) grootte = 20;
    // Without a user id the store is not asked and the letter icon is used.
    if (id > 0) {
        std::string url = avatarURL(db, dataMap, id);
        if (!url.empty())
            return "<img src=\"" + escape(url) + "\" alt=\"\" style=\"width:" + std::to_string(grootte) +
                   "px;height:" + std::to_string(grootte) + "px\" class=\"persoon\">";
    }
    return Functies::persoonIcoonZonderFoto(naam, grootte);
}

std::optional<std::string> IngevuldFormulier::Waarde(std::string_view veld) {
    // Follows the same rules as the template functions: nothing for a secret or a text over its
    // limit.
    return ingevuld(veld);
}

// Makes the form visible to the template functions for as long as this object lives. Only the
// address is kept, so `waarden` must outlive the object. The pointer is per thread, so the page
// has to be rendered on this same thread, and pages on other threads do not see the form.
IngevuldFormulier::IngevuldFormulier(const http::Values& waarden) : vorig_(ingevuldFormulier) {
    ingevuldFormulier = &waarden;
}

IngevuldFormulier::~IngevuldFormulier() {
    // Puts back the earlier form, not null, so that nested objects work when they end in reverse
    // order.
    ingevuldFormulier = vorig_;
}

tmpl::List prioriteiten(store::Store& db, const i18n::Catalogus& talen, std::string_view taal) {
    tmpl::List uit;
    // The three priorities that have a name setting, in order; the names come from prioriteitNaam,
    // so a choice list and the shown priority agree.
    for (int n = 1; n <= 3; ++n)
        uit.emplace_back(tmpl::Map{{"Waarde", n}, {"Naam", prioriteitNaam(db, talen, taal, n)}});
    return uit;
}

}  // namespace orvanta::web
