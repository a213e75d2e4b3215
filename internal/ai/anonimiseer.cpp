#include "ai/anonimiseer.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "store/aiindex.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/tickets.h"
#include "text/text.h"

namespace orvanta::ai {
namespace {

constexpr std::string_view kNaam = "[naam]";

struct Patronen {
    RE2 email{R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"};
    RE2 ticket{R"(\b[A-Z]{3}-\d{4}-\d{6}\b)"};
    RE2 rekening{R"(\b[A-Z]{2}\d{2}[A-Z0-9]{10,30}\b)"};
    // The word boundary stands before the digits only: before "+" it would demand a
    // letter or digit in front, and "+31 6 12345678" after a space would pass unseen.
    RE2 telefoon{R"((?:\+31|\b0031|\b0)\s?\d{1,3}[\s\-]?\d{6,8}\b)"};
    RE2 negenCijfers{R"(\b(\d{9})\b)"};
};

const Patronen& patronen() {
    static const Patronen p;
    return p;
}

bool isWoordteken(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The pattern of ticket numbers in the desk's configured format; null when the
// format gives nothing to look for.
std::shared_ptr<const RE2> nummerPatroon(const store::NummerFormaat& f) {
    std::string vast;
    if (!f.Prefix.empty()) vast += RE2::QuoteMeta(f.Prefix) + RE2::QuoteMeta(f.Scheiding);
    if (f.Datum == "jaar") vast += R"(\d{4})" + RE2::QuoteMeta(f.Scheiding);
    if (f.Datum == "dag") vast += R"(\d{8})" + RE2::QuoteMeta(f.Scheiding);
    // Without a fixed part a number is its digits alone: only exactly that many.
    const std::string volg = "\\d{" + std::to_string(f.Lengte) + (vast.empty() ? "}" : ",}");
    const bool woordBegin = f.Prefix.empty() || isWoordteken(f.Prefix.front());
    const std::string bron = "(" + std::string(woordBegin ? "\\b" : "") + vast + volg + "\\b)";
    static std::mutex mu;
    static std::shared_ptr<const RE2> laatste;  // guarded by mu
    std::lock_guard slot(mu);
    if (!laatste || laatste->pattern() != bron) laatste = std::make_shared<const RE2>(bron);
    return laatste->ok() ? laatste : nullptr;
}

// Whether a match of the format's pattern is one of the desk's ticket numbers. With a
// prefix the format alone says so. Without one, "2026-000123" is just as well an order
// or invoice number, so it counts only when a ticket has that number (or when that
// cannot be looked up: then hiding it is the safe side).
bool isTicketNummer(store::Store& st, const store::NummerFormaat& f, std::string_view kandidaat) {
    if (!f.Prefix.empty()) return true;
    auto bestaat = store::TicketNummerBestaat(st, kandidaat);
    store::LogBijFout(bestaat, "ticketnummer opzoeken");
    return bestaat.value_or(true);
}

// `tekst` with each of the desk's own ticket numbers replaced by "[ticket]".
std::string vervangTicketNummers(store::Store& st, std::string_view tekst) {
    const store::NummerFormaat f = store::HaalNummerFormaat(st);
    const auto patroon = nummerPatroon(f);
    if (!patroon) return std::string(tekst);
    std::string uit;
    re2::StringPiece rest(tekst.data(), tekst.size()), nummer;
    const char* gekopieerd = tekst.data();
    while (RE2::FindAndConsume(&rest, *patroon, &nummer)) {
        if (!isTicketNummer(st, f, std::string_view(nummer.data(), nummer.size()))) continue;
        uit.append(gekopieerd, static_cast<size_t>(nummer.data() - gekopieerd));
        uit += "[ticket]";
        gekopieerd = nummer.data() + nummer.size();
    }
    uit.append(gekopieerd, static_cast<size_t>(tekst.data() + tekst.size() - gekopieerd));
    return uit;
}

// The compiled pattern of a list of names. Compiling the Unicode classes costs far more
// than a search, and the same callers and agents come back ticket after ticket, so the
// patterns of recent lists are kept (all dropped when 64 are kept). Each kept pattern
// holds the search states it built, some hundreds of kilobytes: a thousand of them,
// as the start-up rebuild of the solved-ticket index makes, outgrew the service's memory.
std::shared_ptr<const RE2> namenPatroon(const std::vector<std::string>& namen) {
    std::string bron = R"((?:^|[^\pL\pN\pM_])()";
    for (size_t i = 0; i < namen.size(); ++i) bron += (i ? "|" : "") + RE2::QuoteMeta(namen[i]);
    bron += R"()(?:[^\pL\pN\pM_]|$))";
    static std::mutex mu;
    static std::unordered_map<std::string, std::shared_ptr<const RE2>> bewaard;  // guarded by mu
    {
        std::lock_guard slot(mu);
        if (auto it = bewaard.find(bron); it != bewaard.end()) return it->second;
    }
    RE2::Options o;
    o.set_case_sensitive(false);
    o.set_max_mem(64 << 20);
    auto re = std::make_shared<const RE2>(bron, o);
    if (!re->ok()) return nullptr;
    std::lock_guard slot(mu);
    if (bewaard.size() >= 64) bewaard.clear();
    bewaard.emplace(std::move(bron), re);
    return re;
}

// Every whole-word occurrence of the names (any case) replaced by "[naam]", in one pass.
// The names come longest first, so where names overlap at one place the longest wins.
// Whole word: no letter, digit, combining mark or "_" of any script on either side; the
// pattern takes the neighbour in front, and the search goes on from the end of each name
// so that the character after it can stand in front of the next.
std::string vervangNamen(const std::string& tekst, const std::vector<std::string>& namen) {
    if (namen.empty()) return tekst;
    auto patroon = namenPatroon(namen);
    if (!patroon) return tekst;
    const RE2& re = *patroon;
    std::string uit;
    size_t pos = 0, gekopieerd = 0;
    re2::StringPiece treffer[2];
    while (pos < tekst.size() && re.Match(tekst, pos, tekst.size(), RE2::UNANCHORED, treffer, 2)) {
        const size_t begin = static_cast<size_t>(treffer[1].data() - tekst.data());
        uit.append(tekst, gekopieerd, begin - gekopieerd);
        uit += kNaam;
        gekopieerd = pos = begin + treffer[1].size();
    }
    uit.append(tekst, gekopieerd);
    return uit;
}

// The user names with a set that tells in one pass which of them occur in a text,
// kept while the users stay as they were.
struct Namenlijst {
    const store::Store* st = nullptr;
    uint64_t versie = 0;
    std::vector<std::string> namen;
    std::unique_ptr<RE2::Set> set;  // null when it could not be built: every name is tried
};

std::shared_ptr<const Namenlijst> namenlijst(store::Store& st) {
    static std::mutex mu;
    static std::shared_ptr<const Namenlijst> laatste;  // guarded by mu
    const uint64_t versie = store::TicketVersie(st);
    {
        std::lock_guard slot(mu);
        if (laatste && laatste->st == &st && laatste->versie == versie) return laatste;
    }
    auto lijst = std::make_shared<Namenlijst>();
    lijst->st = &st;
    lijst->versie = versie;
    lijst->namen = gebruikerNamen(st);
    RE2::Options o;
    o.set_case_sensitive(false);
    o.set_literal(true);
    // The set keeps the search states it builds up to this budget and then starts afresh;
    // a set of many names never gives up for that, it only runs slower. It lives as long
    // as the users stay as they were, so its budget stays with the program.
    o.set_max_mem(16 << 20);
    auto set = std::make_unique<RE2::Set>(o, RE2::UNANCHORED);
    bool goed = true;
    for (const std::string& n : lijst->namen) goed = goed && set->Add(n, nullptr) >= 0;
    if (goed && set->Compile()) lijst->set = std::move(set);
    std::lock_guard slot(mu);
    laatste = lijst;
    return lijst;
}

// The user names that occur in the text (as substrings, any case).
std::vector<std::string> gevondenNamen(const Namenlijst& lijst, const std::string& tekst) {
    if (!lijst.set) return lijst.namen;
    std::vector<int> treffers;
    RE2::Set::ErrorInfo fout{};
    if (!lijst.set->Match(tekst, &treffers, &fout))
        return fout.kind == RE2::Set::kNoError ? std::vector<std::string>{} : lijst.namen;
    std::vector<std::string> uit;
    for (int i : treffers) uit.push_back(lijst.namen[static_cast<size_t>(i)]);
    return uit;
}

bool langerEerst(const std::string& a, const std::string& b) {
    return a.size() > b.size();
}

bool isNaam(std::string_view naam) {
    return text::Length(naam) >= 3 && naam != "[verwijderd]";
}

}  // namespace

bool geldigBSN(std::string_view d) {
    if (d.size() != 9) return false;
    int som = 0;
    for (size_t i = 0; i < 9; ++i) {
        if (d[i] < '0' || d[i] > '9') return false;
        som += (i == 8 ? -1 : static_cast<int>(9 - i)) * (d[i] - '0');
    }
    return som != 0 && som % 11 == 0;
}

Persoonsgegevens ZoekPersoonsgegevens(store::Store& st, std::string_view tekst) {
    const Patronen& p = patronen();
    Persoonsgegevens g;
    g.email = RE2::PartialMatch(tekst, p.email);
    g.telefoon = RE2::PartialMatch(tekst, p.telefoon);
    g.ticket = RE2::PartialMatch(tekst, p.ticket) || vervangTicketNummers(st, tekst) != tekst;
    g.rekening = RE2::PartialMatch(tekst, p.rekening);
    re2::StringPiece rest(tekst), cijfers;
    while (!g.bsn && RE2::FindAndConsume(&rest, p.negenCijfers, &cijfers)) g.bsn = geldigBSN(cijfers);
    return g;
}

std::vector<std::string> gebruikerNamen(store::Store& st) {
    std::vector<std::string> namen;
    auto gebruikers = store::LijstGebruikers(st);
    store::LogBijFout(gebruikers, "gebruikers voor het anonimiseren");
    for (const auto& g : gebruikers.value_or(std::vector<store::Gebruiker>{}))
        if (std::string naam(text::Trim(g.Naam)); text::Length(naam) >= 3) namen.push_back(std::move(naam));
    std::stable_sort(namen.begin(), namen.end(), langerEerst);
    return namen;
}

std::string Anonimiseer(store::Store& st, std::string_view invoer, const std::vector<std::string>& extraNamen) {
    const Patronen& p = patronen();
    std::string tekst(invoer);
    RE2::GlobalReplace(&tekst, p.email, "[email]");
    RE2::GlobalReplace(&tekst, p.ticket, "[ticket]");
    tekst = vervangTicketNummers(st, tekst);
    RE2::GlobalReplace(&tekst, p.rekening, "[rekening]");
    RE2::GlobalReplace(&tekst, p.telefoon, "[telefoon]");

    std::string zonderBSN;
    re2::StringPiece rest(tekst), cijfers;
    const char* gekopieerd = tekst.data();
    while (RE2::FindAndConsume(&rest, p.negenCijfers, &cijfers)) {
        if (!geldigBSN(cijfers)) continue;
        zonderBSN.append(gekopieerd, static_cast<size_t>(cijfers.data() - gekopieerd));
        zonderBSN += "[bsn]";
        gekopieerd = cijfers.data() + cijfers.size();
    }
    zonderBSN.append(gekopieerd, static_cast<size_t>(tekst.data() + tekst.size() - gekopieerd));
    tekst = std::move(zonderBSN);

    std::vector<std::string> namen = gevondenNamen(*namenlijst(st), tekst);
    for (const std::string& extra : extraNamen)
        if (std::string naam(text::Trim(extra)); isNaam(naam)) namen.push_back(std::move(naam));
    std::stable_sort(namen.begin(), namen.end(), langerEerst);
    return vervangNamen(tekst, namen);
}

}  // namespace orvanta::ai
