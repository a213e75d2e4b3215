#include "orvanta/vlaggen.h"

#include <limits>
#include <optional>

namespace orvanta::app {
namespace {

enum class Soort { getal, tekst, schakelaar };

struct Vlag {
    std::string_view naam;
    Soort soort;
    std::string_view hulp;
};

// In the order of registration, which is also the order of the flag list.
constexpr Vlag vlaggen[] = {
    {"port", Soort::getal, "poort waarop de app luistert"},
    {"data", Soort::tekst, "map met gegevens (standaard /var/lib/orvanta)"},
    {"install", Soort::schakelaar, "de Windows-service installeren en starten"},
    {"remove", Soort::schakelaar, "de Windows-service stoppen en verwijderen"},
    {"import", Soort::tekst, "gegevens overnemen uit een oude database (pad naar .db)"},
    {"wachtwoord", Soort::tekst, "zet een nieuw wachtwoord voor dit e-mailadres"},
    {"open", Soort::schakelaar, "Orvanta in de browser openen (voor de snelkoppeling)"},
    {"taal-export", Soort::tekst,
     "een volledig taalbestand schrijven als startpunt voor een vertaling (taalcode, zoals nl)"},
    {"taal-controle", Soort::tekst, "een taalbestand nakijken (pad naar <code>.json)"},
    {"service", Soort::tekst,
     "de service beheren vanuit het systeemvak: start, stop, herstart of bijwerken (als administrator)"},
    {"uit-vak", Soort::schakelaar,
     "bij -service: de uitkomst als melding in het systeemvak in plaats van een venster"},
};

std::optional<bool> leesWaarheid(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
    return std::nullopt;
}

// A whole number with an optional sign and base prefix (0x, 0o, 0b, or a
// leading 0 for octal). Gives the reason when it does not read.
std::optional<std::int64_t> leesGetal(std::string_view s, std::string& reden) {
    reden = "parse error";
    bool negatief = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negatief = s[0] == '-';
        s.remove_prefix(1);
    }
    int grondtal = 10;
    if (s.size() > 1 && s[0] == '0') {
        char p = static_cast<char>(s[1] | 0x20);
        if (p == 'x') {
            grondtal = 16;
            s.remove_prefix(2);
        } else if (p == 'o') {
            grondtal = 8;
            s.remove_prefix(2);
        } else if (p == 'b') {
            grondtal = 2;
            s.remove_prefix(2);
        } else {
            grondtal = 8;
            s.remove_prefix(1);
        }
    }
    if (s.empty()) return std::nullopt;
    unsigned __int128 waarde = 0;
    for (char c : s) {
        int cijfer;
        if (c >= '0' && c <= '9') {
            cijfer = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            cijfer = (c | 0x20) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        if (cijfer >= grondtal) return std::nullopt;
        waarde = waarde * grondtal + cijfer;
        if (waarde > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1) {
            reden = "value out of range";
            return std::nullopt;
        }
    }
    if (!negatief && waarde > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
        reden = "value out of range";
        return std::nullopt;
    }
    return negatief ? static_cast<std::int64_t>(-static_cast<__int128>(waarde)) : static_cast<std::int64_t>(waarde);
}

std::string quote(std::string_view s) {
    std::string uit = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') uit += '\\';
        uit += c;
    }
    return uit + "\"";
}

// Stores a checked value in its field.
void zet(Vlaggen& v, std::string_view naam, std::int64_t getal, std::string tekst, bool waar) {
    if (naam == "port") {
        v.port = getal;
        v.poortVast = true;
    } else if (naam == "data") {
        v.data = std::move(tekst);
    } else if (naam == "install") {
        v.install = waar;
    } else if (naam == "remove") {
        v.remove = waar;
    } else if (naam == "import") {
        v.import = std::move(tekst);
    } else if (naam == "wachtwoord") {
        v.wachtwoord = std::move(tekst);
    } else if (naam == "open") {
        v.open = waar;
    } else if (naam == "taal-export") {
        v.taalExport = std::move(tekst);
    } else if (naam == "taal-controle") {
        v.taalControle = std::move(tekst);
    } else if (naam == "service") {
        v.service = std::move(tekst);
    } else if (naam == "uit-vak") {
        v.uitVak = waar;
    }
}

}  // namespace

Ontleding ontleedVlaggen(std::span<const std::string> args) {
    Ontleding uit;
    auto mislukt = [&](std::string melding) {
        uit.soort = Ontleding::fout;
        uit.melding = std::move(melding);
        return uit;
    };
    size_t i = 0;
    while (i < args.size()) {
        std::string_view arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;
        size_t streepjes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) break;  // "--" ends the flags
            streepjes = 2;
        }
        std::string_view naam = arg.substr(streepjes);
        if (naam.empty() || naam[0] == '-' || naam[0] == '=') return mislukt("bad flag syntax: " + std::string(arg));
        ++i;
        std::optional<std::string_view> waarde;
        if (size_t is = naam.find('='); is != std::string_view::npos) {
            waarde = naam.substr(is + 1);
            naam = naam.substr(0, is);
        }
        const Vlag* vlag = nullptr;
        for (const Vlag& v : vlaggen)
            if (v.naam == naam) vlag = &v;
        if (!vlag) {
            if (naam == "h" || naam == "help") {
                uit.soort = Ontleding::hulp;
                return uit;
            }
            return mislukt("flag provided but not defined: -" + std::string(naam));
        }
        if (vlag->soort == Soort::schakelaar) {
            bool waar = true;
            if (waarde) {
                auto w = leesWaarheid(*waarde);
                if (!w) return mislukt("invalid boolean value " + quote(*waarde) + " for -" + std::string(naam) +
                                       ": parse error");
                waar = *w;
            }
            zet(uit.vlaggen, naam, 0, {}, waar);
            continue;
        }
        if (!waarde) {
            if (i >= args.size()) return mislukt("flag needs an argument: -" + std::string(naam));
            waarde = args[i++];
        }
        if (vlag->soort == Soort::getal) {
            std::string reden;
            auto getal = leesGetal(*waarde, reden);
            if (!getal)
                return mislukt("invalid value " + quote(*waarde) + " for flag -" + std::string(naam) + ": " + reden);
            zet(uit.vlaggen, naam, *getal, {}, false);
        } else {
            zet(uit.vlaggen, naam, 0, std::string(*waarde), false);
        }
    }
    return uit;
}

std::string gebruik(std::string_view programma) {
    std::string uit = "Usage of " + std::string(programma) + ":\n";
    for (const Vlag& v : vlaggen) {
        uit += "  -" + std::string(v.naam);
        if (v.soort == Soort::getal) uit += " int";
        if (v.soort == Soort::tekst) uit += " string";
        uit += "\n    \t" + std::string(v.hulp);
        if (v.naam == "port") uit += " (default 8484)";
        uit += "\n";
    }
    return uit;
}

}  // namespace orvanta::app
