// The CSV reader: the character set decided from the bytes, separator from the first
// line, lenient quotes.
#include <optional>

#include "csvimport/csvimport.h"
#include "text/codepage.h"
#include "text/text.h"

namespace orvanta::csvimport {

namespace {

// Reads the file's records into the table and refuses the file as soon as it passes a
// cap, so that no file costs more memory or time than the caps allow. Only the header
// and the first rows are kept; the others are counted.
class Opbouw {
  public:
    Opbouw(Tabel& tabel, const Grenzen& grenzen) : tabel_(tabel), grenzen_(grenzen) {}

    // Called after every cell of the record being read.
    Leeg cel(const std::vector<std::string>& record) const {
        if (record.size() <= grenzen_.kolommen) return {};
        const std::string waar = kop_ ? "het bestand heeft" : "regel " + std::to_string(tabel_.Regels + 2) + " heeft";
        return fout(waar + " meer dan " + std::to_string(grenzen_.kolommen) +
                        " kolommen; zo'n bestand komt niet uit een servicedesk of inventaris",
                    FoutSoort::ongeldig);
    }

    Leeg record(std::vector<std::string>&& record) {
        if (kop_) {
            for (const auto& c : record) tabel_.Koppen.emplace_back(text::TrimUnicode(c));
            kop_ = false;
            return {};
        }
        if (tabel_.Regels >= grenzen_.regels)
            return fout("het bestand heeft meer dan " + std::to_string(grenzen_.regels) +
                            " regels; splits het in kleinere bestanden",
                        FoutSoort::ongeldig);
        // What the row would cost in memory: its list, and each cell's text with its own record.
        bewaard_ += sizeof(record) + record.size() * sizeof(std::string);
        for (const auto& c : record) bewaard_ += c.size() > 15 ? c.size() + 1 : 0;
        if (bewaard_ > grenzen_.bewaard)
            return fout("het bestand heeft te veel cellen om in te lezen; splits het in kleinere bestanden",
                        FoutSoort::ongeldig);
        if (tabel_.Voorbeeld.size() < kVoorbeeldRijen) tabel_.Voorbeeld.push_back(std::move(record));
        ++tabel_.Regels;
        return {};
    }

  private:
    Tabel& tabel_;
    const Grenzen& grenzen_;
    bool kop_ = true;
    std::size_t bewaard_ = 0;
};

// Hands every data record of a table that was read already to a caller.
class Doorloop {
  public:
    explicit Doorloop(const std::function<void(const std::vector<std::string>&)>& rij) : rij_(rij) {}

    Leeg cel(const std::vector<std::string>&) const { return {}; }

    Leeg record(std::vector<std::string>&& record) {
        if (kop_)
            kop_ = false;
        else
            rij_(record);
        return {};
    }

  private:
    const std::function<void(const std::vector<std::string>&)>& rij_;
    bool kop_ = true;
};

// Splits `s` into records in one pass. Every record ends at an LF outside quotes (a CR
// before it belongs to the line end); empty lines are no records. A field that starts
// with a quote is quoted: "" is one quote, a quote followed by the separator or a line
// end closes it, any other quote is text, and CR LF inside it reads as LF.
template <typename Verwerker>
Leeg records(std::string_view s, char sep, Verwerker& opbouw) {
    std::vector<std::string> record;
    size_t i = 0;
    const size_t n = s.size();
    auto eindeRegel = [&](size_t j) {
        return j >= n || s[j] == '\n' || (s[j] == '\r' && j + 1 < n && s[j + 1] == '\n');
    };
    auto slaRegeleindeOver = [&](size_t& j) {
        if (j < n && s[j] == '\r') ++j;
        if (j < n && s[j] == '\n') ++j;
    };
    while (i < n) {
        if (record.empty() && eindeRegel(i)) {  // an empty line
            slaRegeleindeOver(i);
            continue;
        }
        bool opScheiding = false;  // the field ended at a separator: another field follows
        if (s[i] == '"') {
            std::string veld;
            ++i;
            while (i < n) {
                // Copy the run up to the next quote or CR in one go.
                size_t j = i;
                while (j < n && s[j] != '"' && s[j] != '\r') ++j;
                veld.append(s, i, j - i);
                i = j;
                if (i >= n) break;
                if (s[i] == '\r') {
                    const bool crlf = i + 1 < n && s[i + 1] == '\n';
                    veld.push_back(crlf ? '\n' : '\r');
                    i += crlf ? 2 : 1;
                } else if (i + 1 < n && s[i + 1] == '"') {
                    veld.push_back('"');
                    i += 2;
                } else if (i + 1 < n && s[i + 1] == sep) {
                    i += 2;
                    opScheiding = true;
                    break;
                } else if (eindeRegel(i + 1)) {
                    ++i;
                    slaRegeleindeOver(i);
                    break;
                } else {
                    veld.push_back('"');  // a stray quote is text
                    ++i;
                }
            }
            record.push_back(std::move(veld));
        } else {
            const size_t begin = i;
            while (i < n && s[i] != sep && !eindeRegel(i)) ++i;
            record.emplace_back(s.substr(begin, i - begin));
            if (i < n && s[i] == sep) {
                ++i;
                opScheiding = true;
            } else {
                slaRegeleindeOver(i);
            }
        }
        if (opScheiding && i >= n) record.emplace_back();  // "a," at the very end: an empty last field
        PROBEER(opbouw.cel(record));
        if (!opScheiding || i >= n) {
            const size_t breedte = record.size();
            PROBEER(opbouw.record(std::move(record)));
            record.clear();
            record.reserve(breedte);
        }
    }
    if (!record.empty()) PROBEER(opbouw.record(std::move(record)));
    return {};
}

// The bytes as UTF-8 text, decided from the evidence of the whole file: valid
// multi-byte sequences speak for UTF-8 (Windows-1252 text hardly ever forms one),
// bytes that fit no sequence for Windows-1252. A file with at least as many of the
// first is UTF-8 whose stray bytes become U+FFFD (counted in `vervangen`); any other
// file with stray bytes is Windows-1252, as spreadsheet programs on Windows save it.
std::string alsUtf8(std::string bytes, bool& windows1252, int64_t& vervangen) {
    int64_t geldig = 0, ongeldig = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        const char32_t c = text::DecodeAt(bytes, i);
        // DecodeAt moves one byte past an invalid one; a real U+FFFD takes three.
        if (c == 0xFFFD && i - begin == 1)
            ++ongeldig;
        else
            ++geldig;
    }
    if (ongeldig == 0) return bytes;
    if (geldig < ongeldig) {
        windows1252 = true;
        return text::FromWindows1252(bytes);
    }
    std::string uit;
    uit.reserve(bytes.size() + 2 * static_cast<std::size_t>(ongeldig));
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t begin = i;
        const char32_t c = text::DecodeAt(bytes, i);
        if (c == 0xFFFD && i - begin == 1) {
            uit += "\xEF\xBF\xBD";
            ++vervangen;
        } else {
            uit.append(bytes, begin, i - begin);
        }
    }
    return uit;
}

// A spreadsheet saved as "Unicode text" is UTF-16 behind its byte-order mark: as
// UTF-8, or nothing when its units do not form text (a lone surrogate, an odd byte).
std::optional<std::string> vanUtf16(std::string_view bytes, bool groteEindian) {
    std::string uit;
    uit.reserve(bytes.size());
    auto eenheid = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return groteEindian ? (a << 8 | b) : (b << 8 | a);
    };
    if (bytes.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = eenheid(i);
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            const char32_t laag = eenheid(i + 2);
            if (laag < 0xDC00 || laag > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (laag - 0xDC00);
            i += 2;
        }
        uit += text::Encode(c);
    }
    return uit;
}

// Stops at the first character that is not white space, so a large file costs nothing here.
bool alleenWit(std::string_view s) {
    for (size_t i = 0; i < s.size();)
        if (!text::IsSpace(text::DecodeAt(s, i))) return false;
    return true;
}

}  // namespace

char scheidingsteken(std::string_view bytes) {
    const std::string_view eerste = bytes.substr(0, bytes.find('\n'));
    size_t puntkomma = 0, komma = 0, tab = 0;
    for (char c : eerste) {
        puntkomma += c == ';';
        komma += c == ',';
        tab += c == '\t';
    }
    if (puntkomma > komma) return ';';
    if (tab > komma) return '\t';
    return ',';
}

Uitkomst<Tabel> LeesTekst(std::string bytes, const Grenzen& grenzen) {
    Tabel tabel;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        auto tekst = vanUtf16(std::string_view(bytes).substr(2), bytes[0] == '\xFE');
        if (!tekst) return fout(std::string(kOnleesbaarUtf16Tekst), FoutSoort::ongeldig);
        bytes = std::move(*tekst);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    // A NUL is no text any spreadsheet writes: a file holding one is another kind of file.
    if (bytes.find('\0') != std::string::npos) return fout(std::string(kNulTekensTekst), FoutSoort::ongeldig);
    if (!text::ValidUtf8(bytes)) bytes = alsUtf8(std::move(bytes), tabel.Windows1252, tabel.Vervangen);
    if (alleenWit(bytes)) return fout("het bestand is leeg", FoutSoort::ongeldig);
    Opbouw opbouw(tabel, grenzen);
    tabel.Scheiding = scheidingsteken(bytes);
    PROBEER(records(bytes, tabel.Scheiding, opbouw));
    if (tabel.Regels == 0) return fout("er staan geen regels onder de kopregel", FoutSoort::ongeldig);
    tabel.Tekst = std::move(bytes);
    return tabel;
}

void Tabel::ElkeRij(const std::function<void(const std::vector<std::string>&)>& rij) const {
    Doorloop doorloop(rij);
    // The text passed every cap when it was read, so this pass refuses nothing.
    (void)records(Tekst, Scheiding, doorloop);
}

Uitkomst<Tabel> Lees(std::istream& invoer, const Grenzen& grenzen) {
    std::string bytes;
    // A file stream knows its size: one allocation instead of many growing copies.
    if (const auto begin = invoer.tellg(); begin != std::istream::pos_type(-1) && invoer.seekg(0, std::ios::end)) {
        const auto eind = invoer.tellg();
        invoer.seekg(begin);
        if (eind > begin) bytes.reserve(static_cast<size_t>(eind - begin));
    }
    invoer.clear(invoer.rdstate() & ~std::ios::failbit);
    char blok[1 << 16];
    while (invoer.read(blok, sizeof blok) || invoer.gcount() > 0) bytes.append(blok, invoer.gcount());
    if (invoer.bad()) return fout("bestand lezen mislukt");
    return LeesTekst(std::move(bytes), grenzen);
}

}  // namespace orvanta::csvimport
