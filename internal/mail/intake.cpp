#include "mail/intake.h"

#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "crypto/crypto.h"
#include "log/log.h"
#include "mail/adres.h"
#include "mail/afzender.h"
#include "mail/graphpostbus.h"
#include "mail/smtp.h"
#include "mail/store_omgeving.h"
#include "mail/verbinding.h"
#include "mail/woorden.h"
#include "net/outside.h"
#include "platform/system.h"
#include "store/adressen.h"
#include "store/audit.h"
#include "store/bijlagen.h"
#include "store/gebruikers.h"
#include "store/postvakken.h"
#include "store/reacties.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "text/text.h"

namespace orvanta::mail {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGeenOnderwerp = "(geen onderwerp)";
constexpr std::size_t kMaxBounce = 4000;

// ---- readers and the hook ---------------------------------------------------------------

class ServerLezer : public Lezer {
  public:
    Uitkomst<Ophaling> Haal(store::Store& st, const store::MailAccount& p, const std::string& wachtwoord,
                            store::Moment) const override {
        const int poort = static_cast<int>(p.Poort);
        if (p.Protocol == "pop3") {
            auto bekend = [&st, id = p.ID](std::string_view sleutel) {
                return store::BerichtBekend(st, id, sleutel).value_or(false);
            };
            return Pop3{p.Host, poort, p.SSL, p.Gebruiker, wachtwoord, p.CertOverslaan, bekend}.Haal();
        }
        return Imap{p.Host, poort, p.SSL, p.Gebruiker, wachtwoord, p.CertOverslaan}.Haal();
    }
    Leeg Test(const store::MailAccount& p, const std::string& wachtwoord) const override {
        const int poort = static_cast<int>(p.Poort);
        if (p.Protocol == "pop3")
            return Pop3{p.Host, poort, p.SSL, p.Gebruiker, wachtwoord, p.CertOverslaan, {}}.Test();
        return Imap{p.Host, poort, p.SSL, p.Gebruiker, wachtwoord, p.CertOverslaan}.Test();
    }
};

std::mutex lezersSlot;
std::map<std::string, std::shared_ptr<const Lezer>, std::less<>> lezers;  // guarded by lezersSlot

std::shared_ptr<const Lezer> lezerVoor(std::string_view protocol) {
    {
        std::lock_guard slot(lezersSlot);
        if (auto it = lezers.find(protocol); it != lezers.end()) return it->second;
    }
    static const auto graph = std::make_shared<const GraphLezer>();
    static const auto server = std::make_shared<const ServerLezer>();
    if (protocol == "graph") return graph;
    return server;
}

// Passes never overlap; the worker and the "fetch now" button both try this lock.
std::mutex rondeSlot;

// ---- small rules ------------------------------------------------------------------------

std::string kleinGetrimd(std::string_view s) {
    return text::ToLower(text::Trim(s));
}

const RE2& nummerPatroon() {
    static const RE2 p(R"(\[([^\[\]]{3,40})\])");
    return p;
}

// The domain of an address, lower case; empty without "@".
std::string domeinVan(std::string_view adres) {
    auto at = adres.rfind('@');
    if (at == std::string_view::npos) return {};
    return kleinGetrimd(adres.substr(at + 1));
}

bool binnenDomein(std::string_view kandidaat, std::string_view domein) {
    std::string k = kleinGetrimd(kandidaat);
    if (auto at = k.rfind('@'); at != std::string::npos) k = k.substr(at + 1);
    return !domein.empty() &&
           (k == domein || (k.size() > domein.size() && k.ends_with(domein) && k[k.size() - domein.size() - 1] == '.'));
}

// ---- one pass of one mailbox ------------------------------------------------------------

struct Omgeving {
    store::Store& st;
    const store::MailAccount& postbus;
    std::vector<store::MailFilter> filters;
    std::vector<std::string> eigenDomeinen;
    std::vector<std::string> eigenAdressen;  // smtp_van and every mailbox, lower case
    std::string ontvanger;                   // the authserv-id whose verdict counts
    // The attachment files of the mail in hand, removed again when its transaction rolls
    // back; and whether the pass wrote any, to flush them to disk once before settling.
    mutable std::vector<std::filesystem::path> geschreven;
    mutable bool bestandenInRonde = false;
};

// The message as the intake sees it: the parsed mail and the receiving server's verdict.
struct Binnen {
    Bericht b;
    std::string echtheid;
};

std::vector<std::string> eigenDomeinen(store::Store& st, const store::MailAccount& postbus) {
    std::vector<std::string> uit;
    std::string regels = st.Instelling(store::inst::InternDomeinen);
    std::size_t begin = 0;
    while (begin <= regels.size()) {
        auto eind = regels.find('\n', begin);
        if (eind == std::string::npos) eind = regels.size();
        uit.push_back(regels.substr(begin, eind - begin));
        begin = eind + 1;
    }
    for (const std::string& adres : {postbus.Adres, st.Instelling(store::inst::OrganisatieEmail)}) {
        if (auto at = adres.find('@'); at != std::string::npos) uit.push_back(adres.substr(at + 1));
    }
    return uit;
}

// Files are written under a new name each (nanoseconds since 1970 in front), so two
// attachments of one name never meet. A failed write or row skips that file, logged. The
// files go to disk with the pass's one flush, before the mailbox is settled.
void bewaarBijlagen(const Omgeving& o, const store::Ticket& t, const std::vector<Bijlage>& bijlagen) {
    store::Store& st = o.st;
    if (bijlagen.empty()) return;
    auto map = store::UploadMap(st, t.Nummer);
    if (!map) {
        log::Line("bijlagen van een mail bij " + t.Nummer + ": " + map.error().tekst());
        return;
    }
    if (auto m = platform::MakeDirectories(*map, 0700); !m) {
        log::Line("bijlagen van een mail bij " + t.Nummer + ": " + m.error().tekst());
        return;
    }
    for (const Bijlage& b : bijlagen) {
        const std::string naam = veiligeBijlageNaam(b.Naam);
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const std::string bestand = std::to_string(ns) + "-" + naam;
        const auto pad = std::filesystem::path(*map) / bestand;
        if (auto w = platform::WriteFileAtomic(pad, b.Data, 0600, platform::Flush::later); !w) {
            log::Line("bijlage " + naam + " bij " + t.Nummer + " bewaren: " + w.error().tekst());
            continue;
        }
        o.geschreven.push_back(pad);
        o.bestandenInRonde = true;
        auto rij = store::VoegTicketBijlage(st, t.ID, naam, "uploads/" + t.Nummer + "/" + bestand, b.Mime,
                                            static_cast<int64_t>(b.Data.size()));
        if (!rij) {
            log::Line("bijlage " + naam + " bij " + t.Nummer + " vastleggen: " + rij.error().tekst());
            std::error_code ec;
            std::filesystem::remove(pad, ec);
        }
    }
}

// The attachments and, when some were too large to come along, a note that names them.
Leeg bijlagenBijTicket(const Omgeving& o, const store::Ticket& t, const Bericht& b) {
    store::Store& st = o.st;
    bewaarBijlagen(o, t, b.Bijlagen);
    if (b.TeGroteBijlagen.empty()) return {};
    std::string namen;
    for (const auto& n : b.TeGroteBijlagen) namen += (namen.empty() ? "" : ", ") + veiligeBijlageNaam(n);
    auto r = store::VoegComment(st, t.ID, 0, "Orvanta",
                                "Deze bijlagen van de mail waren groter dan 10 MB en zijn niet bewaard: " + namen +
                                    ".\nVraag de afzender ze op een andere manier te sturen.",
                                true);
    if (!r) return fout(r.error());
    return {};
}

bool eigenAfzender(const Omgeving& o, std::string_view van) {
    const std::string a = kleinGetrimd(van);
    if (a.empty()) return false;
    return std::find(o.eigenAdressen.begin(), o.eigenAdressen.end(), a) != o.eigenAdressen.end();
}

// Whether a note was added.
bool bounceNotitie(store::Store& st, const Bericht& b) {
    const std::string nummer = ticketNummerUit(b.Onderwerp);
    if (nummer.empty()) return false;
    auto t = store::Haal(st, nummer);
    if (!t) {
        if (!t.error().is(FoutSoort::geenRijen)) log::Line("bounce bij " + nummer + ": " + t.error().tekst());
        return false;
    }
    std::string notitie =
        "Mail kon niet worden afgeleverd (bericht van " + b.Van + ").\n\n" + std::string(text::Trim(b.Tekst));
    if (text::Length(notitie) > kMaxBounce) notitie = text::Truncate(notitie, kMaxBounce) + "…";
    auto r = store::VoegComment(st, t->ID, 0, "Mailserver", notitie, true);
    if (!r) log::Line("bounce bij " + nummer + " noteren: " + r.error().tekst());
    return r.has_value();
}

// Whether the sender belongs to the ticket. A staff account is taken at its word only when
// the receiving server vouches for the sender's domain: a From header is easily forged.
Uitkomst<bool> hoortBijTicket(store::Store& st, const Binnen& in, const store::Ticket& t) {
    const std::string adres = kleinGetrimd(in.b.Van);
    if (adres.empty()) return false;
    auto gebruiker = store::GebruikerVoorEmail(st, adres);
    if (!gebruiker && !gebruiker.error().is(FoutSoort::geenRijen)) return std::unexpected(gebruiker.error());
    const bool personeel = gebruiker && gebruiker->MagInloggen();
    if (personeel && !AfzenderBevestigd(in.echtheid, adres)) return false;
    if (adres == kleinGetrimd(t.MelderEmail)) return true;
    for (const auto& cc : CCAdressen(t.CC))
        if (kleinGetrimd(cc) == adres) return true;
    if (!gebruiker) return false;
    if (t.MelderID > 0 && t.MelderID == gebruiker->ID) return true;
    return gebruiker->Actief && personeel;
}

// A reply to an existing ticket: a public comment of the sender when he belongs to it,
// else the warning note.
Leeg antwoord(const Omgeving& o, const Binnen& in, const store::Ticket& t) {
    store::Store& st = o.st;
    const Bericht& b = in.b;
    auto hoort = PROBEER(hoortBijTicket(st, in, t));
    if (hoort) {
        auto melder = PROBEER(store::ZoekOfMaakMelder(st, b.VanNaam, b.Van));
        PROBEER(store::VoegComment(st, t.ID, melder, b.VanNaam, b.Tekst, false));
    } else {
        const std::string notitie =
            "Mail van een afzender die niet bij dit ticket hoort: " + std::string(text::Trim(b.VanNaam)) + " <" +
            b.Van + ">.\n" + "Controleer de afzender voordat je erop vertrouwt.\n\n" + std::string(text::Trim(b.Tekst));
        PROBEER(store::VoegComment(st, t.ID, 0, "Orvanta", notitie, true));
    }
    PROBEER(bijlagenBijTicket(o, t, b));
    if (!b.Automatisch) PROBEER(store::HervatTicket(st, t.ID));
    return {};
}

// What handling a message left behind.
struct Afloop {
    bool gemaakt = false;                   // a ticket, comment or note was made of it
    std::optional<store::Ticket> bevestig;  // the new ticket to confirm
};

// A new ticket, a comment by the flood rule, or a reply.
Uitkomst<Afloop> verwerk(const Omgeving& o, Binnen in) {
    store::Store& st = o.st;
    Bericht& b = in.b;
    std::string s(text::Trim(b.Onderwerp));
    if (s.empty()) s = kGeenOnderwerp;

    if (const std::string nummer = ticketNummerUit(s); !nummer.empty()) {
        auto t = store::Haal(st, nummer);
        if (t) {
            PROBEER(antwoord(o, in, *t));
            return Afloop{true, {}};
        }
        if (!t.error().is(FoutSoort::geenRijen)) return std::unexpected(t.error());
    }

    std::string beschrijving = b.Tekst;
    Melder echt = EchteMelder(o.eigenDomeinen, b);
    if (!echt.Adres.empty()) {
        b.Van = echt.Adres;
        b.VanNaam = echt.Naam;
        beschrijving = echt.Notitie + "\n\n" + b.Tekst;
        b.Automatisch = b.KopAutomatisch || machineAdres(b.Van);
    }

    const auto nu = st.NuMoment();
    auto [aantal, laatste] = PROBEER(store::RecenteMailTickets(st, b.Van, nu - 15min));
    if (aantal > 4) {
        if (auto t = store::Haal(st, laatste)) {
            auto melder = PROBEER(store::ZoekOfMaakMelder(st, b.VanNaam, b.Van));
            PROBEER(store::VoegComment(st, t->ID, melder, b.VanNaam, s + "\n\n" + beschrijving, false));
            PROBEER(bijlagenBijTicket(o, *t, b));
            return Afloop{true, {}};
        }
    }

    store::NieuwTicket n;
    n.MelderID = PROBEER(store::ZoekOfMaakMelder(st, b.VanNaam, b.Van));
    n.Soort = o.postbus.Soort;
    n.Onderwerp = ticketOnderwerp(s);
    n.Beschrijving = beschrijving;
    n.MelderNaam = b.VanNaam;
    n.MelderEmail = b.Van;
    n.TeamID = o.postbus.TeamID;
    n.Prioriteit = 2;
    n.Kanaal = "mail";
    n.MailAccountID = o.postbus.ID;
    auto t = PROBEER(store::Maak(st, n));
    PROBEER(bijlagenBijTicket(o, t, b));
    if (b.Automatisch || !GeldigAdres(b.Van)) return Afloop{true, {}};
    return Afloop{true, std::move(t)};
}

// What the message becomes, decided in the order: own mail, bounce, filter, then verwerk.
Uitkomst<Afloop> behandel(const Omgeving& o, Binnen in) {
    const Bericht& b = in.b;
    if (eigenAfzender(o, b.Van)) return Afloop{};
    if (b.Bounce) return Afloop{bounceNotitie(o.st, b), {}};
    const Melder echt = EchteMelder(o.eigenDomeinen, b);
    for (const std::string& adres : {b.Van, echt.Adres}) {
        if (adres.empty()) continue;
        for (const auto& f : o.filters) {
            if (FilterRaakt(adres, b.Onderwerp, f)) {
                store::TelTreffer(o.st, f.ID);
                return Afloop{};
            }
        }
    }
    return verwerk(o, std::move(in));
}

// Records the mailbox's outcome: empty, or a notice of the desk's own. Gives the failure to
// record it (the pass then did not end well, whatever it read).
std::optional<Fout> zetStatus(store::Store& st, int64_t id, std::string_view tekst) {
    auto r = store::ZetPostbusStatus(st, id, tekst);
    if (r) return std::nullopt;
    log::Line("status van mailbox " + std::to_string(id) + " bewaren: " + r.error().tekst());
    return std::move(r).error();
}

// A failure of the mailbox: its kind's catalogue code on the page, its text in the log.
std::optional<Fout> zetFout(store::Store& st, const store::MailAccount& postbus, const Fout& f) {
    log::Line("mailbox " + postbus.Adres + ": " + f.tekst());
    if (auto niet = zetStatus(st, postbus.ID, FoutCode(f))) return niet;
    return f;
}

Omgeving omgevingVoor(store::Store& st, const store::MailAccount& postbus,
                      const std::vector<store::MailAccount>& alle) {
    Omgeving o{st, postbus, {}, eigenDomeinen(st, postbus), {}, VerwachteOntvanger(st, postbus)};
    auto filters = store::LijstMailFilters(st);
    if (filters) {
        o.filters = std::move(*filters);
    } else {
        log::Line("mailfilters lezen: " + filters.error().tekst() + "; de ronde gaat zonder filters verder");
    }
    if (std::string van = kleinGetrimd(SmtpUitInstellingen(StoreInstellingen(st)).Van); !van.empty())
        o.eigenAdressen.push_back(van);
    for (const auto& p : alle)
        if (std::string a = kleinGetrimd(p.Adres); !a.empty()) o.eigenAdressen.push_back(a);
    return o;
}

// The key under which a mail that cannot be read is recorded: its Message-ID as written,
// else a digest of its bytes, else (not downloaded) its key or number on the server.
std::string onleesbareSleutel(const RuwBericht& ruw) {
    if (ruw.Data.empty()) {
        if (!ruw.Sleutel.empty()) return ruw.Sleutel;
        return (ruw.TeGroot ? "te-groot:" : "niet-gelezen:") + std::to_string(ruw.Nummer);
    }
    if (std::string id = eersteKop(ruw.Data, "Message-Id"); !id.empty()) return alsUtf8(id);
    return "sha256:" + crypto::HexEncode(crypto::Sha256(ruw.Data));
}

std::string megabytes(std::size_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// A mail set aside: its key, why (a catalogue code) and the detail for the log.
struct Opzij {
    std::string sleutel;
    std::string_view reden;
    std::string detail;
};

// How the pass went, message by message.
struct Pasverloop {
    std::vector<std::uint32_t> afgehandeld;  // settled: marked seen, deleted or kept
    std::vector<std::uint32_t> bewaren;      // settled without a ticket or comment: kept on a POP3 server
    std::vector<Opzij> overgeslagen;         // mails that could not be read
    store::ToestandWaarden pogingenVoor;     // failed mails of the passes before (MailPogingen)
    store::ToestandWaarden pogingen;         // failed mails of this pass and mailbox
    std::vector<store::Ticket> bevestigen;
    std::optional<Fout> mislukt;
};

// The record of a message that was settled, inside the transaction of what it became; the
// server's own key (POP3 UIDL) too, so that a mail left on the server is not fetched again.
Leeg legVast(store::Store& st, int64_t postbusID, const RuwBericht& ruw, std::string_view sleutel) {
    PROBEER(store::LegBerichtVast(st, postbusID, sleutel));
    if (!ruw.Sleutel.empty() && ruw.Sleutel != sleutel) PROBEER(store::LegBerichtVast(st, postbusID, ruw.Sleutel));
    return {};
}

// A mail that cannot be read, or is too large, is settled once: recorded, marked seen or
// left on the server, and named in the pass's notice; it never holds up the mail behind it.
void zetOpzij(store::Store& st, const store::MailAccount& postbus, const RuwBericht& ruw, std::string_view reden,
              std::string detail, Pasverloop& ronde, std::string sleutel = {}) {
    if (sleutel.empty()) sleutel = onleesbareSleutel(ruw);
    auto r = st.Transactie([&](sqlite::Database&) { return legVast(st, postbus.ID, ruw, sleutel); });
    if (!r) {
        ronde.mislukt = wikkel(r.error(), "onleesbare mail vastleggen");
        return;
    }
    ronde.afgehandeld.push_back(ruw.Nummer);
    ronde.bewaren.push_back(ruw.Nummer);
    ronde.overgeslagen.push_back({sleutel, reden, std::move(detail)});
}

std::string pogingNaam(const store::MailAccount& postbus, std::string_view sleutel) {
    return std::to_string(postbus.ID) + " " + std::string(sleutel);
}

// A mail whose handling failed stays for the next pass; but one that failed the same way (an
// error of the same kind) in the two passes before is set aside, so that it stops coming back.
// A full disk is the desk's trouble, not the mail's: it never sets mail aside.
void telMislukking(store::Store& st, const store::MailAccount& postbus, const RuwBericht& ruw,
                   const std::string& sleutel, Fout f, Pasverloop& ronde) {
    const std::string code(FoutCode(f));
    const std::string naam = pogingNaam(postbus, sleutel);
    std::size_t keer = 1;
    if (auto eerder = ronde.pogingenVoor.find(naam); eerder != ronde.pogingenVoor.end()) {
        const std::string& w = eerder->second;
        const auto spatie = w.find(' ');
        if (spatie != std::string::npos && w.substr(spatie + 1) == code)
            keer += static_cast<std::size_t>(text::ParseInt(w.substr(0, spatie)).value_or(0));
    }
    if (keer >= 3 && !f.is(FoutSoort::schijfVol))
        return zetOpzij(st, postbus, ruw, OpzijHerhaald, "drie rondes dezelfde fout: " + f.tekst(), ronde, sleutel);
    ronde.pogingen.insert_or_assign(naam, std::to_string(keer) + " " + code);
    ronde.mislukt = std::move(f);
}

// Keeps this pass's failed mails of the mailbox for the next pass, in place of the earlier ones.
void bewaarPogingen(store::Store& st, const store::MailAccount& postbus, const Pasverloop& ronde) {
    const std::string voorvoegsel = std::to_string(postbus.ID) + " ";
    auto vanPostbus = [&](const auto& paar) { return paar.first.starts_with(voorvoegsel); };
    if (ronde.pogingen.empty() && std::none_of(ronde.pogingenVoor.begin(), ronde.pogingenVoor.end(), vanPostbus))
        return;
    store::LogBijFout(store::WijzigToestandWaarden(st, store::toestand::MailPogingen,
                                                   [&](store::ToestandWaarden& w) {
                                                       std::erase_if(w, vanPostbus);
                                                       for (const auto& p : ronde.pogingen) w.insert(p);
                                                   }),
                      "mislukte mail van mailbox " + std::to_string(postbus.ID) + " bewaren");
}

void behandelBericht(const Omgeving& o, const Lezer& lezer, const RuwBericht& ruw, store::Moment vanaf,
                     Pasverloop& ronde) {
    store::Store& st = o.st;
    const store::MailAccount& postbus = o.postbus;
    if (ruw.Onderbroken) return telMislukking(st, postbus, ruw, onleesbareSleutel(ruw), *ruw.Onderbroken, ronde);
    if (ruw.TeGroot) return zetOpzij(st, postbus, ruw, OpzijTeGroot, "groter dan " + megabytes(kMaxBericht), ronde);
    if (ruw.RegelTeLang)
        return zetOpzij(st, postbus, ruw, OpzijRegelTeLang, "een regel langer dan " + megabytes(kMaxRegel), ronde);
    auto gelezen = lezer.Lees(ruw);
    if (!gelezen) return zetOpzij(st, postbus, ruw, OpzijOnleesbaar, gelezen.error().tekst(), ronde);
    const std::string sleutel = berichtSleutel(*gelezen, ruw.Data);
    auto bekend = store::BerichtBekend(st, postbus.ID, sleutel);
    if (!bekend) {
        ronde.mislukt = wikkel(bekend.error(), "verwerkte mail opzoeken");
        return;
    }
    const bool teOud = gelezen->Datum != std::chrono::system_clock::time_point{} && gelezen->Datum < vanaf;
    Binnen in{std::move(*gelezen), lezer.Echtheid(ruw, o.ontvanger)};
    // What the mail becomes and its record are kept together or not at all, its files too.
    o.geschreven.clear();
    auto uitkomst = st.Transactie([&](sqlite::Database&) -> Uitkomst<Afloop> {
        Afloop a;
        if (!*bekend && !teOud) a = PROBEER(behandel(o, std::move(in)));
        PROBEER(legVast(st, postbus.ID, ruw, sleutel));
        return a;
    });
    if (!uitkomst) {
        for (const auto& pad : o.geschreven) {
            std::error_code ec;
            std::filesystem::remove(pad, ec);
        }
        return telMislukking(st, postbus, ruw, sleutel, std::move(uitkomst).error(), ronde);
    }
    ronde.afgehandeld.push_back(ruw.Nummer);
    if (!uitkomst->gemaakt) ronde.bewaren.push_back(ruw.Nummer);
    if (uitkomst->bevestig) ronde.bevestigen.push_back(std::move(*uitkomst->bevestig));
}

// One notice per pass for the mails set aside: their count per reason as the mailbox's status on
// the integrations page (see OpzijMelding), each mail by its key and detail in the log and the
// audit log.
std::string meldOvergeslagen(store::Store& st, const store::MailAccount& postbus,
                             const std::vector<Opzij>& overgeslagen) {
    store::ToestandWaarden melding{{"code", std::string(OpzijMelding)}, {"n", std::to_string(overgeslagen.size())}};
    std::map<std::string_view, std::size_t> perReden;
    std::string namen;
    for (const auto& o : overgeslagen) {
        namen += (namen.empty() ? "" : "; ") + o.sleutel + " (" + o.detail + ")";
        ++perReden[o.reden];
    }
    for (const auto& [reden, aantal] : perReden) melding.emplace(std::string(reden), std::to_string(aantal));
    const std::string regel = std::to_string(overgeslagen.size()) + " mail(s) opzijgezet: " + namen;
    log::Line("mailbox " + postbus.Adres + ": " + regel);
    store::SchrijfAudit(st, "mail.opzij", 0, "Orvanta", "", "mailbox", postbus.ID, text::Truncate(regel, 4000));
    return store::SchrijfWaarden(melding);
}

// Reads one mailbox; gives its failure, if any.
std::optional<Fout> haalRonde(store::Store& st, const store::MailAccount& postbus,
                              const std::vector<store::MailAccount>& alle, const NieuwTicketHaak& bevestig) {
    auto lezer = lezerVoor(postbus.Protocol);
    auto wachtwoord = store::MailWachtwoord(st, postbus.ID);
    if (!wachtwoord) return zetFout(st, postbus, wachtwoord.error());
    const store::Moment vanaf = Vanaf(st, postbus.ID);
    auto ophaling = lezer->Haal(st, postbus, *wachtwoord, vanaf);
    if (!ophaling) return zetFout(st, postbus, ophaling.error());
    if (ophaling->Berichten.empty()) {
        ophaling->Sluiten();
        return zetStatus(st, postbus.ID, "");
    }

    const Omgeving o = omgevingVoor(st, postbus, alle);
    Pasverloop ronde;
    ronde.pogingenVoor = store::HaalToestandWaarden(st, store::toestand::MailPogingen);
    for (const RuwBericht& ruw : ophaling->Berichten) behandelBericht(o, *lezer, ruw, vanaf, ronde);
    bewaarPogingen(st, postbus, ronde);
    // The attachment files on disk before the mails they came with leave the server.
    if (o.bestandenInRonde) {
        if (auto r = platform::SyncFilesystem(st.Data()); !r) {
            ophaling->Sluiten();
            return zetFout(st, postbus, wikkel(r.error(), "bijlagen bewaren"));
        }
    }

    if (auto r = ophaling->Afronden(ronde.afgehandeld, ronde.bewaren); !r)
        log::Line("mailbox " + postbus.Adres + " afronden: " + r.error().tekst());
    std::optional<Fout> uitslag;
    if (ronde.mislukt) {
        uitslag = zetFout(st, postbus, wikkel(*ronde.mislukt, "een mail kon geen ticket worden"));
        if (!ronde.overgeslagen.empty()) meldOvergeslagen(st, postbus, ronde.overgeslagen);
    } else if (!ronde.overgeslagen.empty()) {
        uitslag = zetStatus(st, postbus.ID, meldOvergeslagen(st, postbus, ronde.overgeslagen));
    } else {
        uitslag = zetStatus(st, postbus.ID, "");
    }

    // Confirmations go out once the tickets are stored, outside any transaction.
    if (!bevestig) return uitslag;
    for (const auto& t : ronde.bevestigen) {
        if (!MagBevestigen(t.MelderEmail, st.NuMoment())) continue;
        if (auto opnieuw = store::Haal(st, t.Nummer)) bevestig(*opnieuw);
    }
    return uitslag;
}

}  // namespace

std::string Lezer::Echtheid(const RuwBericht& ruw, std::string_view ontvanger) const {
    return OordeelVanOntvanger(alleKoppen(ruw.Data, "Authentication-Results"), ontvanger);
}

Leeg Lezer::Test(const store::MailAccount&, const std::string&) const {
    return fout("deze soort mailbox kan niet vooraf getest worden", FoutSoort::ongeldig);
}

Leeg TestPostbus(const store::MailAccount& postbus, const std::string& wachtwoord) {
    return lezerVoor(postbus.Protocol)->Test(postbus, wachtwoord);
}

void ZetLezer(std::string_view protocol, std::shared_ptr<const Lezer> lezer) {
    std::lock_guard slot(lezersSlot);
    if (lezer) {
        lezers[std::string(protocol)] = std::move(lezer);
    } else if (auto it = lezers.find(protocol); it != lezers.end()) {
        lezers.erase(it);
    }
}

RondeUitslag Ronde(store::Store& st, const NieuwTicketHaak& bevestig) {
    std::unique_lock slot(rondeSlot, std::try_to_lock);
    if (!slot.owns_lock()) return {};
    RondeUitslag uitslag{.gedaan = true};
    auto postbussen = store::LijstMailAccounts(st);
    if (!postbussen) {
        log::Line("mailboxen lezen: " + postbussen.error().tekst());
        uitslag.fout = std::move(postbussen).error();
        return uitslag;
    }
    for (const auto& p : *postbussen) {
        if (!p.Actief) continue;
        if (auto f = haalRonde(st, p, *postbussen, bevestig); f && !uitslag.fout) uitslag.fout = std::move(f);
    }
    return uitslag;
}

store::Moment Vanaf(store::Store& st, int64_t accountID) {
    const std::string sleutel = store::inst::MailVanaf.lid(accountID);
    if (auto t = store::LeesTijd(st.Instelling(sleutel))) return *t;
    const store::Moment vanaf = st.NuMoment() - 10min;
    if (auto r = st.ZetInstelling(sleutel, store::TijdTekst(vanaf)); !r)
        log::Line("begin van mailbox " + std::to_string(accountID) + " bewaren: " + r.error().tekst());
    return vanaf;
}

Intake::Intake(store::Store& st, std::chrono::nanoseconds interval, NieuwTicketHaak bevestig) {
    if (interval <= std::chrono::nanoseconds::zero()) interval = 60s;
    draad_ = std::jthread([&st, interval, bevestig = std::move(bevestig)](std::stop_token stop) {
        net::StopOutsideCalls eindigt(stop);
        std::mutex m;
        std::condition_variable_any wacht;
        auto volgende = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            Ronde(st, bevestig);
            volgende += interval;
            if (volgende < std::chrono::steady_clock::now()) volgende = std::chrono::steady_clock::now();
            std::unique_lock slot(m);
            wacht.wait_until(slot, stop, volgende, [] { return false; });
        }
    });
}

Intake::~Intake() {
    draad_.request_stop();
    if (draad_.joinable()) draad_.join();
}

std::unique_ptr<Intake> StartWorker(store::Store& st, std::chrono::nanoseconds interval, NieuwTicketHaak bevestig) {
    return std::make_unique<Intake>(st, interval, std::move(bevestig));
}

// ---- rules --------------------------------------------------------------------------------

std::string veiligeBijlageNaam(std::string_view naam) {
    std::string los(text::BaseName(naam));
    std::string uit;
    for (std::size_t i = 0; i < los.size(); ++i) {
        const auto c = static_cast<unsigned char>(los[i]);
        if (c < 0x20 || c == 0x7f) continue;
        if (los[i] == '.' && i + 1 < los.size() && los[i + 1] == '.') {
            uit += '_';
            ++i;
            continue;
        }
        uit += los[i];
    }
    uit = std::string(text::Trim(uit));
    if (!text::ValidUtf8(uit)) return "bijlage";
    uit = text::Truncate(uit, 120);
    if (uit.empty() || uit == ".") return "bijlage";
    return uit;
}

std::string ticketNummerUit(std::string_view onderwerp) {
    std::string nummer;
    if (!RE2::PartialMatch(onderwerp, nummerPatroon(), &nummer)) return {};
    return nummer;
}

std::string ticketOnderwerp(std::string_view onderwerp) {
    std::string s = text::Truncate(SchoonOnderwerp(onderwerp), 120);
    if (text::Trim(s).empty()) return std::string(kGeenOnderwerp);
    return s;
}

std::vector<std::string> alleKoppen(std::string_view ruw, std::string_view naam) {
    const std::string gezocht = kleinAscii(naam);
    std::vector<std::string> uit;
    std::size_t pos = 0;
    while (pos < ruw.size()) {
        auto eind = ruw.find('\n', pos);
        if (eind == std::string_view::npos) eind = ruw.size();
        std::string_view regel = ruw.substr(pos, eind - pos);
        if (regel.ends_with('\r')) regel.remove_suffix(1);
        if (regel.empty()) break;  // end of the header block
        pos = eind + 1;
        auto dubbelepunt = regel.find(':');
        if (regel.front() == ' ' || regel.front() == '\t' || dubbelepunt == std::string_view::npos) continue;
        if (kleinAscii(text::Trim(regel.substr(0, dubbelepunt))) != gezocht) continue;
        std::string waarde(regel.substr(dubbelepunt + 1));
        // Folded continuation lines belong to this header.
        while (pos < ruw.size() && (ruw[pos] == ' ' || ruw[pos] == '\t')) {
            auto volgend = ruw.find('\n', pos);
            if (volgend == std::string_view::npos) volgend = ruw.size();
            std::string_view vervolg = ruw.substr(pos, volgend - pos);
            if (vervolg.ends_with('\r')) vervolg.remove_suffix(1);
            waarde += " ";
            waarde += text::Trim(vervolg);
            pos = volgend + 1;
        }
        uit.emplace_back(text::Trim(waarde));
    }
    return uit;
}

std::string eersteKop(std::string_view ruw, std::string_view naam) {
    auto waarden = alleKoppen(ruw, naam);
    return waarden.empty() ? std::string() : std::move(waarden.front());
}

namespace {

// The authserv-id of an Authentication-Results value: the first word of its first
// part (a version number may follow it), lower case; empty when that part is already a
// method result, as in Exchange Online's headers.
std::string authservId(std::string_view waarde) {
    std::string_view eerste = text::Trim(waarde.substr(0, waarde.find(';')));
    if (eerste.find('=') != std::string_view::npos) return {};
    return kleinAscii(eerste.substr(0, eerste.find_first_of(" \t(")));
}

}  // namespace

std::string OordeelVanOntvanger(const std::vector<std::string>& waarden, std::string_view ontvanger) {
    if (ontvanger.empty()) {
        if (waarden.empty() || !authservId(waarden.front()).empty()) return {};
        return waarden.front();
    }
    const std::string gezocht = kleinAscii(text::Trim(ontvanger));
    for (const auto& w : waarden)
        if (authservId(w) == gezocht) return w;
    return {};
}

std::string VerwachteOntvanger(store::Store& st, const store::MailAccount& postbus) {
    std::string genoemd(text::Trim(st.Instelling(store::inst::MailAuthserv.lid(postbus.ID))));
    if (!genoemd.empty()) return genoemd;
    return postbus.Protocol == "graph" ? std::string() : std::string(text::Trim(postbus.Host));
}

bool AfzenderBevestigd(std::string_view echtheid, std::string_view van) {
    const std::string domein = domeinVan(van);
    if (domein.empty() || echtheid.empty()) return false;
    // The value is "authserv-id; method=result prop=value ...; method=result ..."; Exchange
    // Online leaves the authserv-id out. A part without "=" is never a result.
    std::string_view rest = echtheid;
    while (!rest.empty()) {
        auto eind = rest.find(';');
        std::string_view stuk = text::Trim(rest.substr(0, eind));
        rest = eind == std::string_view::npos ? std::string_view() : rest.substr(eind + 1);
        const std::string s = kleinAscii(stuk);
        auto woord = [&](std::string_view prefix) -> std::string {
            auto p = s.find(prefix);
            if (p == std::string::npos) return {};
            auto w = s.substr(p + prefix.size());
            return w.substr(0, w.find_first_of(" \t()"));
        };
        if (s.starts_with("dmarc=pass")) {
            std::string d = woord("header.from=");
            if (d.empty() || binnenDomein(d, domein)) return true;
        } else if (s.starts_with("dkim=pass")) {
            std::string d = woord("header.d=");
            if (d.empty()) d = woord("header.i=");
            if (binnenDomein(d, domein)) return true;
        } else if (s.starts_with("spf=pass")) {
            if (binnenDomein(woord("smtp.mailfrom="), domein)) return true;
        }
    }
    return false;
}

std::string berichtSleutel(const Bericht& bericht, std::string_view ruw) {
    if (!bericht.MessageID.empty()) return bericht.MessageID;
    return "sha256:" + crypto::HexEncode(crypto::Sha256(ruw));
}

}  // namespace orvanta::mail
