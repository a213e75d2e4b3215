#include "mail/bericht.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "htmltekst/htmltekst.h"
#include "mail/adres.h"
#include "mail/afzender.h"
#include "mail/parameter.h"
#include "mail/woorden.h"
#include "text/format.h"

#include "text/text.h"

namespace orvanta::mail {

namespace {

struct Ontref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, Ontref>;

// A header of this object by name (any case): its raw value unfolded and
// trimmed, encoded words and all; empty when absent.
std::string kop(GMimeObject* object, std::string_view naam) {
    GMimeHeaderList* lijst = g_mime_object_get_header_list(object);
    GMimeHeader* h = lijst ? g_mime_header_list_get_header(lijst, std::string(naam).c_str()) : nullptr;
    const char* ruw = h ? g_mime_header_get_raw_value(h) : nullptr;
    if (ruw == nullptr) return {};
    std::string uit;
    for (const char* p = ruw; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n') uit += *p;
    }
    return std::string(text::Trim(uit));
}

bool heeftKop(GMimeObject* object, std::string_view naam) {
    GMimeHeaderList* lijst = g_mime_object_get_header_list(object);
    return lijst && g_mime_header_list_contains(lijst, std::string(naam).c_str());
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7f ||
            std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

// "type/subtype" of the part's Content-Type in lower case; empty when absent or not of that form.
std::string mediaType(GMimeObject* deel) {
    std::string waarde = kop(deel, "Content-Type");
    std::string_view soort = text::Trim(std::string_view(waarde).substr(0, waarde.find(';')));
    auto streep = soort.find('/');
    if (streep == std::string_view::npos) return {};
    if (!isToken(text::Trim(soort.substr(0, streep))) || !isToken(text::Trim(soort.substr(streep + 1)))) return {};
    return kleinAscii(std::string(text::Trim(soort.substr(0, streep))) + "/" +
                      std::string(text::Trim(soort.substr(streep + 1))));
}

std::string tekensetVan(GMimeObject* deel) {
    GMimeContentType* ct = g_mime_object_get_content_type(deel);
    const char* cs = ct ? g_mime_content_type_get_parameter(ct, "charset") : nullptr;
    return cs ? std::string(text::Trim(cs)) : std::string();
}

// Why the part cannot be read: a transfer encoding other than the five that
// exist, or a text part in a character set no converter knows. The MIME
// reader would silently take such content as it is; here it is refused first.
std::optional<std::string> onleesbaar(GMimeObject* deel) {
    static constexpr std::array<std::string_view, 5> coderingen = {"7bit", "8bit", "binary", "base64",
                                                                   "quoted-printable"};
    std::string codering = kleinAscii(kop(deel, "Content-Transfer-Encoding"));
    if (!codering.empty() && std::find(coderingen.begin(), coderingen.end(), codering) == coderingen.end())
        return "onbekende overdrachtscodering " + text::Quote(codering);
    if (GMIME_IS_PART(deel) && mediaType(deel).starts_with("text/")) {
        std::string cs = tekensetVan(deel);
        if (!cs.empty() && !naarUtf8("", cs, Omzetting::streng)) return "onbekende tekenset " + text::Quote(cs);
    }
    return std::nullopt;
}

// Header bytes that are not UTF-8, read in the character set the message
// declares for its text: many mail programs write headers raw in that set.
// Unchanged when they are UTF-8 already, when no set is declared, or when
// they are not valid in it; alsUtf8 takes over from there.
std::string inVerklaardeSet(std::string_view bytes, std::string_view tekenset) {
    if (tekenset.empty() || text::ValidUtf8(bytes)) return std::string(bytes);
    return naarUtf8(bytes, tekenset, Omzetting::streng).value_or(std::string(bytes));
}

// The character set the message declares for its text: that of the top part,
// else of the first text part in document order that names one. US-ASCII and
// ISO-8859-1 count as none, so that stray bytes keep being read as windows-1252.
std::string verklaardeTekenset(GMimeObject* top) {
    auto bruikbaar = [](std::string cs) {
        std::string klein = kleinAscii(cs);
        bool latijn = klein == "us-ascii" || klein == "ascii" || klein == "iso-8859-1" || klein == "latin1";
        return latijn ? std::string() : cs;
    };
    if (std::string cs = bruikbaar(tekensetVan(top)); !cs.empty()) return cs;
    std::vector<GMimeObject*> stapel{top};
    for (int bezocht = 0; !stapel.empty() && bezocht < 1000; ++bezocht) {
        GMimeObject* deel = stapel.back();
        stapel.pop_back();
        if (GMIME_IS_MULTIPART(deel)) {
            GMimeMultipart* mp = GMIME_MULTIPART(deel);
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                stapel.push_back(g_mime_multipart_get_part(mp, i));
        } else if (mediaType(deel).starts_with("text/")) {
            if (std::string cs = bruikbaar(tekensetVan(deel)); !cs.empty()) return cs;
        }
    }
    return {};
}

// The file name of a part: "filename" of Content-Disposition, else "name" of
// Content-Type, in any of the forms mail programs write (RFC 2231 extended
// values and continuations, RFC 2047 encoded words, raw bytes in the
// message's set), reduced to its last path element.
std::string bestandsnaam(GMimeObject* deel, std::string_view verklaard) {
    std::optional<ParameterWaarde> waarde;
    for (auto [kopNaam, param] : {std::pair{"Content-Disposition", "filename"}, {"Content-Type", "name"}}) {
        waarde = LeesParameter(kop(deel, kopNaam), param);
        if (waarde && !waarde->bytes.empty()) break;
    }
    if (!waarde) return {};
    std::string naam;
    if (waarde->uitgebreid && !waarde->tekenset.empty()) {
        naam = naarUtf8(waarde->bytes, waarde->tekenset, Omzetting::vervangend).value_or(alsUtf8(waarde->bytes));
    } else {
        naam = decodeWoorden(inVerklaardeSet(waarde->bytes, verklaard));
    }
    std::string_view n(naam);
    if (auto laatste = n.find_last_of("/\\"); laatste != std::string_view::npos) n.remove_prefix(laatste + 1);
    return std::string(n);
}

// Cuts `s` to at most `max` bytes without leaving half a UTF-8 sequence at the end.
void knipUtf8(std::string& s, std::size_t max) {
    if (s.size() <= max) return;
    std::size_t eind = max;
    std::size_t terug = 0;
    while (eind > 0 && terug < 3 && (static_cast<unsigned char>(s[eind]) & 0xC0) == 0x80) {
        --eind;
        ++terug;
    }
    s.resize(eind);
}

struct Inhoud {
    std::string data;
    bool teLang = false;  // the content went on past `max`; data holds its first `max` bytes
};

// The decoded content of a leaf, read in pieces and kept up to `max` bytes;
// empty on a read error.
std::optional<Inhoud> leesInhoud(GMimeObject* deel, std::size_t max) {
    Inhoud uit;
    if (GMIME_IS_MESSAGE_PART(deel)) {
        // An attached message is kept as the message text it was.
        GMimeMessage* binnen = g_mime_message_part_get_message(GMIME_MESSAGE_PART(deel));
        if (binnen == nullptr) return uit;
        GPtr<GMimeStream> stream(g_mime_stream_mem_new());
        if (g_mime_object_write_to_stream(GMIME_OBJECT(binnen), nullptr, stream.get()) < 0) return std::nullopt;
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
        uit.data.assign(reinterpret_cast<const char*>(bytes->data), std::min<std::size_t>(bytes->len, max));
        uit.teLang = bytes->len > max;
        return uit;
    }
    if (!GMIME_IS_PART(deel)) return uit;
    GMimeDataWrapper* wikkel = g_mime_part_get_content(GMIME_PART(deel));
    if (wikkel == nullptr) return uit;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(wikkel);
    if (stream == nullptr) return uit;
    GMimeContentEncoding codering = g_mime_data_wrapper_get_encoding(wikkel);
    bool decodeer = codering == GMIME_CONTENT_ENCODING_BASE64 || codering == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    GMimeEncoding staat;
    if (decodeer) g_mime_encoding_init_decode(&staat, codering);
    if (g_mime_stream_reset(stream) < 0) return std::nullopt;
    std::array<char, 16384> in;
    std::string buf(in.size() + 64, '\0');  // decoding never lengthens its input
    while (!uit.teLang) {
        gssize n = g_mime_stream_read(stream, in.data(), in.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (decodeer) {
            std::size_t m = g_mime_encoding_step(&staat, in.data(), static_cast<std::size_t>(n), buf.data());
            uit.data.append(buf.data(), m);
        } else {
            uit.data.append(in.data(), static_cast<std::size_t>(n));
        }
        if (uit.data.size() > max) uit.teLang = true;
    }
    if (decodeer && !uit.teLang) {
        std::size_t m = g_mime_encoding_flush(&staat, in.data(), 0, buf.data());
        uit.data.append(buf.data(), m);
        uit.teLang = uit.data.size() > max;
    }
    if (uit.teLang) uit.data.resize(max);
    // Text parts are UTF-8 from here on, whatever set they were written in.
    if (mediaType(deel).starts_with("text/")) {
        auto utf8 = naarUtf8(uit.data, tekensetVan(deel), Omzetting::vervangend);
        if (!utf8) return std::nullopt;
        uit.data = std::move(*utf8);
        if (uit.data.size() > max) {
            uit.teLang = true;
            knipUtf8(uit.data, max);
        }
    }
    return uit;
}

void leesBlad(GMimeObject* deel, Bericht& b, std::string_view verklaard) {
    std::string soort = mediaType(deel);
    if (std::string naam = bestandsnaam(deel, verklaard); !naam.empty()) {
        auto inhoud = leesInhoud(deel, kMaxBijlage);
        if (!inhoud || inhoud->data.empty()) return;
        if (inhoud->teLang) {
            b.TeGroteBijlagen.push_back(std::move(naam));
            return;
        }
        b.Bijlagen.push_back({std::move(naam), std::move(soort), std::move(inhoud->data)});
        return;
    }
    if (!b.Tekst.empty()) return;
    bool html = soort.starts_with("text/html");
    if (!html && !soort.empty() && !soort.starts_with("text/plain")) return;
    auto inhoud = leesInhoud(deel, kMaxTekst);
    if (!inhoud) return;
    if (inhoud->teLang) knipUtf8(inhoud->data, kMaxTekst);
    inhoud->data = alsUtf8(inhoud->data);  // a body without a media type has no declared set
    b.Tekst = html ? htmltekst::Tekst(inhoud->data) : schoon(inhoud->data);
}

bool isMultipart(GMimeObject* deel) {
    return GMIME_IS_MULTIPART(deel) && mediaType(deel).starts_with("multipart/");
}

// The body from the top-level part down, in document order. The walk keeps
// its own stack, so however deep the nesting, the call stack stays flat.
void leesDelen(GMimeObject* top, Bericht& b, std::string_view verklaard) {
    if (!isMultipart(top)) {
        leesBlad(top, b, verklaard);
        return;
    }
    struct Niveau {
        GMimeMultipart* multipart;
        int volgende;
    };
    std::vector<Niveau> stapel{{GMIME_MULTIPART(top), 0}};
    while (!stapel.empty()) {
        Niveau& n = stapel.back();
        if (n.volgende >= g_mime_multipart_get_count(n.multipart)) {
            stapel.pop_back();
            continue;
        }
        GMimeObject* deel = g_mime_multipart_get_part(n.multipart, n.volgende++);
        if (onleesbaar(deel)) {
            stapel.pop_back();  // the rest of this multipart is not read
        } else if (isMultipart(deel)) {
            stapel.push_back({GMIME_MULTIPART(deel), 0});
        } else {
            leesBlad(deel, b, verklaard);
        }
    }
}

std::chrono::system_clock::time_point leesDatum(const std::string& waarde) {
    if (waarde.empty()) return {};
    GDateTime* dt = g_mime_utils_header_decode_date(waarde.c_str());
    if (dt == nullptr) return {};
    // A year the clock cannot hold (beyond about 1678 to 2262) counts as unreadable.
    const gint64 seconden = g_date_time_to_unix(dt);
    if (seconden < -9'000'000'000LL || seconden > 9'000'000'000LL) {
        g_date_time_unref(dt);
        return {};
    }
    auto tijd = std::chrono::system_clock::time_point(std::chrono::seconds(seconden) +
                                                      std::chrono::microseconds(g_date_time_get_microsecond(dt)));
    g_date_time_unref(dt);
    return tijd;
}

GelezenAdres leesVan(const std::string& ruw) {
    if (auto a = leesAdres(decodeWoorden(ruw)); !a.Adres.empty()) return a;
    return leesAdres(ruw);
}

// Every text of the record as valid UTF-8, whatever the headers held.
void maakGeldig(Bericht& b) {
    for (std::string* t :
         {&b.MessageID, &b.Van, &b.VanNaam, &b.Onderwerp, &b.Tekst, &b.References, &b.ReplyTo, &b.ReplyToNaam})
        *t = alsUtf8(*t);
    for (Bijlage& bijlage : b.Bijlagen) bijlage.Naam = alsUtf8(bijlage.Naam);
    for (std::string& naam : b.TeGroteBijlagen) naam = alsUtf8(naam);
}

}  // namespace

std::string schoon(std::string_view tekst) {
    std::string uit;
    uit.reserve(tekst.size());
    std::size_t lfOpRij = 0;
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        char c = tekst[i];
        if (c == '\r' && i + 1 < tekst.size() && tekst[i + 1] == '\n') continue;
        lfOpRij = c == '\n' ? lfOpRij + 1 : 0;
        if (lfOpRij <= 2) uit += c;
    }
    return std::string(text::Trim(uit));
}

Uitkomst<Bericht> Parse(std::string_view ruw) {
    auto onleesbareMail = [](std::string oorzaak) { return fout(wikkel(Fout(std::move(oorzaak)), "onleesbare mail")); };
    if (ruw.empty()) return onleesbareMail("het bericht is leeg");
    gmimeKlaar();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(ruw.data(), ruw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> bericht(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!bericht) return onleesbareMail("geen bericht gevonden");
    GMimeObject* top = g_mime_message_get_mime_part(bericht.get());
    if (top == nullptr) return onleesbareMail("geen inhoud gevonden");
    if (auto waarom = onleesbaar(top)) return onleesbareMail(*waarom);

    GMimeObject* object = GMIME_OBJECT(bericht.get());
    // Top-level headers: those of the message, then those of its top part (the content headers).
    KopLezer kopLezer = [object, top](std::string_view naam) {
        return heeftKop(object, naam) ? kop(object, naam) : kop(top, naam);
    };
    Bericht b;
    b.MessageID = kopLezer("Message-Id");
    b.References = kopLezer("References");
    b.Datum = leesDatum(kopLezer("Date"));
    // A subject with a word in a set nobody knows is shown as written, so no part of it is hidden.
    const std::string verklaard = verklaardeTekenset(top);
    const std::string onderwerp = inVerklaardeSet(kopLezer("Subject"), verklaard);
    bool onbekendeSet = false;
    b.Onderwerp = decodeWoorden(onderwerp, &onbekendeSet);
    if (onbekendeSet) b.Onderwerp = alsUtf8(onderwerp);
    if (auto replyTo = leesAdres(decodeWoorden(inVerklaardeSet(kopLezer("Reply-To"), verklaard)));
        !replyTo.Adres.empty()) {
        b.ReplyTo = std::move(replyTo.Adres);
        b.ReplyToNaam = std::move(replyTo.Naam);
    }
    auto van = leesVan(inVerklaardeSet(kopLezer("From"), verklaard));
    b.Van = std::move(van.Adres);
    b.VanNaam = std::move(van.Naam);

    leesDelen(top, b, verklaard);

    b.Automatisch = IsAutomatisch(kopLezer, b.Van);
    b.KopAutomatisch = KopAutomatisch(kopLezer);
    b.Bounce = IsBounce(&kopLezer, b.Van, b.Onderwerp);
    maakGeldig(b);
    return b;
}

}  // namespace orvanta::mail
