/*
 * Turns the bytes of a document into plain text, and cuts such text into chunks. Tekst picks a
 * reader by extension: plain text is only trimmed and HTML is read in place, while zip-based files
 * and PDFs are read inside Afgeschermd. The zip readers work on the archive in memory, walk its
 * entries in stored order and hand the XML they want to xmlNaarTekst. Brokken is a separate step,
 * which the caller runs on the text it got back.
 */
#include "knowledge/tekst.h"

#include <archive.h>
#include <archive_entry.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <re2/re2.h>

#include <array>
#include <map>
#include <memory>
#include <set>

#include "knowledge/afgeschermd.h"
#include "template/entities.h"
#include "text/text.h"

namespace orvanta::knowledge {
namespace {

constexpr size_t maxLid = 2u << 20;  // bytes read of one zip member or slide
constexpr int maxDia = 200;
constexpr size_t maxBrok = 900;
constexpr size_t minRegelknip = 450;  // a cut at a line feed needs more bytes than this before it

// Gives the extension with its dot, so "Handleiding.PDF" yields ".pdf". Only ASCII letters are
// lowered. The result is empty when there is no dot or a path separator follows the last one.
std::string kleineExtensie(std::string_view naam) {
    size_t punt = naam.rfind('.');
    if (punt == std::string_view::npos || naam.find_first_of("/\\", punt) != std::string_view::npos) return {};
    std::string ext(naam.substr(punt));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Builds the result in a second string in one pass, so inserted text is not searched again and the
// cost stays linear. `wat` must not be empty: the search would then match at the same place
// forever.
void vervangAlle(std::string& s, std::string_view wat, std::string_view door) {
    std::string uit;
    uit.reserve(s.size());
    size_t van = 0;
    for (size_t i = s.find(wat); i != std::string::npos; i = s.find(wat, van)) {
        uit.append(s, van, i - van);
        uit.append(door);
        van = i + wat.size();
    }
    uit.append(s, van, std::string::npos);
    s = std::move(uit);
}

std::string getrimd(std::string_view s) {
    return std::string(text::Trim(s));
}

// The values index the pattern array in patroon, so their order must match that of `bronnen`.
enum Patroon { blokken, regeleinden, tags, witruimte, rondRegel, legeRegels };

// The patterns work on bytes (Latin-1), so that input that is not valid UTF-8
// is still cleaned; RE2 keeps every match linear in the input's size.
const RE2& patroon(Patroon welk) {
    static const std::array<std::unique_ptr<RE2>, 6> patronen = [] {
        const char* bronnen[] = {
            "(?is)<(script|style|nav|footer|svg|noscript|template)\\b[^>]*>.*?"
            "</(script|style|nav|footer|svg|noscript|template)>|<!--.*?-->",
            "(?i)</(p|div|li|ul|ol|h[1-6]|tr|table|section|article|header|blockquote|dd|dt)>|<br\\s*/?>",
            "<[^>]+>",
            "(?:[ \\t\\r\\f\\v]|\\xC2\\xA0)+",
            " ?\\n ?",
            "\\n{3,}",
        };
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        o.set_log_errors(false);
        o.set_max_mem(64 << 20);
        std::array<std::unique_ptr<RE2>, 6> a;
        for (size_t i = 0; i < a.size(); ++i) a[i] = std::make_unique<RE2>(bronnen[i], o);
        return a;
    }();
    return *patronen[welk];
}

// The five XML entities and the no-break space, decoded in one pass so that an
// escaped ampersand stays an ampersand ("&amp;lt;" is the text "&lt;").
std::string xmlEntiteiten(std::string_view s) {
    static constexpr std::pair<std::string_view, std::string_view> vervangingen[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"\xC2\xA0", " "}};
    std::string uit;
    uit.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        bool vervangen = false;
        // Only these two bytes can start an entry of the table; other bytes are copied without
        // trying it.
        if (s[i] == '&' || s[i] == '\xC2') {
            for (const auto& [wat, door] : vervangingen) {
                if (s.substr(i).starts_with(wat)) {
                    uit += door;
                    i += wat.size();
                    vervangen = true;
                    break;
                }
            }
        }
        // An unlisted reference such as "&#38;" stays in the text as written.
        if (!vervangen) uit += s[i++];
    }
    return uit;
}

using Archief = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The archive reads straight from the caller's buffer, so `bytes` must outlive the returned
// handle.
Uitkomst<Archief> openZip(std::string_view bytes) {
    Archief a(archive_read_new(), archive_read_free);
    if (!a) return fout("zip-lezer kan niet starten");
    archive_read_support_format_zip(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        const char* why = archive_error_string(a.get());
        return fout(why ? why : "geen zip-archief", FoutSoort::ongeldig);
    }
    return a;
}

// Reads the current entry up to the member cap; what lies beyond is left unread.
Uitkomst<std::string> leesLid(archive* a) {
    std::string uit;
    std::array<char, 65536> buf;
    while (uit.size() < maxLid) {
        // A read may return less than asked, hence the loop. The minimum keeps the total from
        // passing the cap, which is 32 full buffers of 64 KiB.
        la_ssize_t n = archive_read_data(a, buf.data(), std::min(buf.size(), maxLid - uit.size()));
        if (n == 0) break;
        if (n < 0) {
            const char* why = archive_error_string(a);
            return fout(why ? why : "zip-lid onleesbaar", FoutSoort::ongeldig);
        }
        uit.append(buf.data(), static_cast<size_t>(n));
    }
    return uit;
}

// The slide number of "ppt/slides/slide<n>.xml" (decimal, no leading zero), or 0.
int diaNummer(std::string_view naam) {
    constexpr std::string_view voor = "ppt/slides/slide", na = ".xml";
    if (!naam.starts_with(voor) || !naam.ends_with(na)) return 0;
    // The prefix and the suffix cannot overlap, so this subtraction does not wrap;
    // "ppt/slides/slide.xml" leaves no digits and is refused below.
    std::string_view cijfers = naam.substr(voor.size(), naam.size() - voor.size() - na.size());
    if (cijfers.empty() || cijfers.size() > 3 || cijfers[0] == '0') return 0;
    int n = 0;
    for (char c : cijfers) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= maxDia ? n : 0;
}

// Poppler's error handler is global to the process and prints to stderr by default. The static
// makes the replacement happen once, even when threads arrive together.
void stillePoppler() {
    static const bool klaar = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)klaar;
}

}  // namespace

bool Kan(std::string_view naam) {
    // An extension added here also needs a branch in Tekst, or Kan accepts names that Tekst
    // refuses.
    static const std::set<std::string, std::less<>> leesbaar = {".md",  ".markdown", ".txt", ".html", ".htm", ".docx",
                                                                ".odt", ".odp",      ".ods", ".pptx", ".pdf"};
    return leesbaar.contains(kleineExtensie(naam));
}

Uitkomst<std::string> Tekst(std::string_view naam, std::string_view bytes) {
    std::string ext = kleineExtensie(naam);
    if (ext == ".md" || ext == ".markdown" || ext == ".txt") return getrimd(bytes);
    if (ext == ".html" || ext == ".htm") return htmlNaarTekst(bytes);
    // Archives and PDFs go through parsers that a hostile file can make loop, swell or
    // crash: they run in a child process with limits, and their text is capped.
    const Grenzen grenzen{.maxUit = maxDocumentTekst};
    if (ext == ".docx") return Afgeschermd([&] { return uitZip(bytes, "word/document.xml"); }, grenzen);
    // OpenDocument texts, sheets and presentations all keep their content in the same member.
    if (ext == ".odt" || ext == ".ods" || ext == ".odp")
        return Afgeschermd([&] { return uitZip(bytes, "content.xml"); }, grenzen);
    if (ext == ".pptx") return Afgeschermd([&] { return uitPptx(bytes); }, grenzen);
    if (ext == ".pdf") return Afgeschermd([&] { return uitPdf(bytes); }, grenzen);
    return fout("dit bestandstype kan ik niet lezen", FoutSoort::ongeldig);
}

// Paragraph ends become line feeds first, because the tag removal would delete them. Entities are
// decoded last, so that "&lt;b&gt;" survives as the text "<b>" instead of being removed as a tag.
std::string xmlNaarTekst(std::string_view xml) {
    std::string s(xml);
    vervangAlle(s, "</text:p>", "\n");
    vervangAlle(s, "</text:h>", "\n");
    vervangAlle(s, "</a:p>", "\n");
    // Every Word paragraph ends a line, whether or not its start tag has attributes.
    vervangAlle(s, "</w:p>", "\n");
    // Tags leave no space behind, so a word split over two runs, as in
    // "<w:t>Han</w:t><w:t>den</w:t>", comes out whole as "Handen".
    RE2::GlobalReplace(&s, patroon(tags), "");
    return getrimd(xmlEntiteiten(s));
}

std::string htmlNaarTekst(std::string_view html) {
    std::string s(html);
    // Whole blocks go first, while their tags are still there to mark them; removing the tags
    // earlier would leave scripts and menus in the text.
    RE2::GlobalReplace(&s, patroon(blokken), " ");
    RE2::GlobalReplace(&s, patroon(regeleinden), "\n");
    RE2::GlobalReplace(&s, patroon(tags), " ");
    s = tmpl::DecodeReferences(s, false);
    // Runs after decoding, so that no-break spaces written as references are folded too.
    RE2::GlobalReplace(&s, patroon(witruimte), " ");
    // One optional space on each side is enough, since the step above left no longer runs. Without
    // this step "\n \n \n" would not count as three line feeds in a row below.
    RE2::GlobalReplace(&s, patroon(rondRegel), "\n");
    RE2::GlobalReplace(&s, patroon(legeRegels), "\n\n");
    return getrimd(s);
}

Uitkomst<std::string> uitZip(std::string_view bytes, std::string_view lid) {
    auto zip = openZip(bytes);
    if (!zip) return fout(wikkel(zip.error(), "geen geldig Office-bestand"));
    archive* a = zip->get();
    archive_entry* e = nullptr;
    for (;;) {
        int rc = archive_read_next_header(a, &e);
        if (rc == ARCHIVE_EOF) return fout("dit bestand heeft geen tekst", FoutSoort::ongeldig);
        // A warning still delivers a usable entry; only codes below it end the reading.
        if (rc < ARCHIVE_WARN) {
            const char* why = archive_error_string(a);
            return fout(wikkel(Fout(why ? why : "zip onleesbaar", FoutSoort::ongeldig), "geen geldig Office-bestand"));
        }
        const char* naam = archive_entry_pathname(e);
        if (naam && lid == naam) break;
    }
    return xmlNaarTekst(PROBEER(leesLid(a)));
}

Uitkomst<std::string> uitPptx(std::string_view bytes) {
    auto zip = openZip(bytes);
    if (!zip) return fout(wikkel(zip.error(), "geen geldige presentatie"));
    archive* a = zip->get();
    // Slides go in the order of their numbers. Each slide is read once: an archive
    // that lists one slide many times (all pointing at the same packed data) would
    // otherwise unpack it again for every listing.
    std::map<int, std::string> dias;
    // Kept apart from `dias`, which holds no empty slides: a repeated slide without text would
    // otherwise be unpacked each time.
    std::set<int> gelezen;
    std::size_t totaal = 0;
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) >= ARCHIVE_WARN && totaal < maxDocumentTekst) {
        const char* naam = archive_entry_pathname(e);
        int n = naam ? diaNummer(naam) : 0;
        if (n == 0 || !gelezen.insert(n).second) continue;
        // A slide that cannot be read counts as empty, and the slides already gathered are kept.
        auto xml = leesLid(a);
        std::string tekst = xmlNaarTekst(xml ? *xml : std::string());
        // The total is compared only before the next entry, so the last slide may pass the limit.
        // With slides of 1 MiB of text, reading stops after the fourth.
        totaal += tekst.size();
        if (!tekst.empty()) dias.emplace(n, std::move(tekst));
    }
    std::string uit;
    for (const auto& [n, tekst] : dias) {
        if (!uit.empty()) uit += "\n\n";
        uit += tekst;
    }
    return uit;
}

Uitkomst<std::string> uitPdf(std::string_view bytes) {
    stillePoppler();
    // Poppler does not copy the data, so `bytes` must stay alive while `doc` does. The length
    // parameter is an int, hence the clamp.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
        bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX))));
    if (!doc || doc->is_locked())
        return fout(wikkel(Fout("het document kan niet worden geopend", FoutSoort::ongeldig), "geen geldige pdf"));
    std::string uit;
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> pagina(doc->create_page(i));
        if (!pagina) continue;
        poppler::byte_array tekst = pagina->text().to_utf8();
        uit.append(tekst.begin(), tekst.end());
        uit += '\n';
    }
    // Pages without text still add their line feeds, so trimming has to come before the test for
    // an empty result.
    uit = getrimd(uit);
    if (uit.empty()) return fout("dit pdf heeft geen leesbare tekst (waarschijnlijk een scan)", FoutSoort::ongeldig);
    return uit;
}

std::vector<std::string> Brokken(std::string_view tekst) {
    std::vector<std::string> brokken;
    std::string_view rest = text::Trim(tekst);
    while (rest.size() > maxBrok) {
        size_t knip = rest.substr(0, maxBrok).rfind('\n');
        if (knip == std::string_view::npos || knip <= minRegelknip) {
            // More than 900 bytes remain here, so rest[900] exists. If it is a UTF-8 continuation
            // byte, the cut moves back to the start of that character: a two-byte letter at 899
            // and 900 gives a cut at 899.
            knip = maxBrok;
            while (knip > 0 && (static_cast<unsigned char>(rest[knip]) & 0xC0) == 0x80) --knip;
            // Bytes that are no UTF-8 at all have no character start to go back to.
            if (knip == 0) knip = maxBrok;
        }
        brokken.emplace_back(text::Trim(rest.substr(0, knip)));
        // The cut is above zero, so `rest` shrinks each round and the loop ends. Trimming here
        // also makes the next piece start with a character that is not blank, which keeps chunks
        // from being empty.
        rest = text::Trim(rest.substr(knip));
    }
    if (!rest.empty()) brokken.emplace_back(rest);
    return brokken;
}

}  // namespace orvanta::knowledge
