/*
 * Brings Microsoft 365 mail into the intake in two steps and sends mail through the same link.
 * Haal fetches the messages and packs each into a JSON record; Lees and Echtheid later work from
 * that record alone, without going back to the mailbox. The intake knows a message by its number,
 * a position counted from 1 in a list of Graph ids that the finishing callback shares. Reading and
 * sending both start from GraphConfig, which supplies the delegated token.
 */
#include "mail/graphpostbus.h"

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "graph/graph.h"
#include "mail/adres.h"
#include "mail/afzender.h"
#include "mstoken/mstoken.h"
#include "text/text.h"

namespace orvanta::mail {

namespace {

using json = nlohmann::json;

// Attachment bytes go in as base64 because a JSON string can hold only text. The keys must match
// those that Lees and Echtheid read.
json alsJson(const graph::Bericht& b) {
    json bijlagen = json::array();
    for (const auto& a : b.Bijlagen)
        bijlagen.push_back({{"naam", a.Naam}, {"mime", a.Mime}, {"data", crypto::Base64Encode(a.Data)}});
    return {{"id", b.ID},           {"messageId", b.MessageID}, {"van", b.Van},
            {"vanNaam", b.VanNaam}, {"onderwerp", b.Onderwerp}, {"tekst", b.Tekst},
            {"koppen", b.Koppen},   {"bijlagen", bijlagen}};
}

// A missing key or a value that is not a string gives an empty text, so an incomplete record does
// not throw.
std::string veld(const json& j, const char* naam) {
    auto it = j.find(naam);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

graph::Config GraphConfig(store::Store& st, std::string_view adres) {
    graph::Config c = graph::VoorPostbus(st, adres);
    // Login and tenant are copied because `c` is returned and leaves this scope. The store is held
    // by reference and must outlive the configuration.
    c.Delegatie = [&st, login = c.Login, tenant = c.Tenant] {
        return mstoken::Haal(st, login, tenant, graph::MailScope());
    };
    return c;
}

Uitkomst<Ophaling> GraphLezer::Haal(store::Store& st, const store::MailAccount& postbus, const std::string&,
                                    store::Moment vanaf) const {
    auto gelezen = PROBEER(GraphConfig(st, postbus.Adres).HaalVanaf(postbus.Adres, vanaf));
    std::vector<RuwBericht> ruw;
    // Shared ownership keeps the ids alive for the finishing callback, which runs after Haal has
    // returned.
    auto ids = std::make_shared<std::vector<std::string>>();
    for (const auto& b : gelezen.berichten) {
        ids->push_back(b.ID);
        // With `replace`, invalid UTF-8 in a field becomes a replacement character; the default
        // would throw and end the whole pass.
        std::string data = alsJson(b).dump(-1, ' ', false, json::error_handler_t::replace);
        // Taken before the move below empties `data`. It is the size of the JSON record, not of
        // the original mail.
        const std::size_t grootte = data.size();
        ruw.push_back({static_cast<std::uint32_t>(ids->size()), std::move(data), false, grootte, {}});
    }
    // The message whose attachments could not be read comes last, without its bytes, so that the
    // intake can set it aside once it stopped the reading in three passes.
    if (gelezen.onderbroken) {
        ids->push_back(gelezen.onderbroken->first);
        RuwBericht b{static_cast<std::uint32_t>(ids->size()), {}, false, 0, "graph:" + gelezen.onderbroken->first};
        b.Onderbroken = gelezen.onderbroken->second;
        ruw.push_back(std::move(b));
    }
    auto markeer = gelezen.markeerGelezen;
    return Ophaling(
        std::move(ruw),
        [ids, markeer](std::span<const std::uint32_t> klaar, std::span<const std::uint32_t>) -> Leeg {
            std::vector<std::string> gekozen;
            // Number 2 stands for (*ids)[1]. Numbers outside the list are ignored, and 0 would
            // otherwise wrap around in the subtraction.
            for (auto n : klaar)
                if (n >= 1 && n <= ids->size()) gekozen.push_back((*ids)[n - 1]);
            if (gekozen.empty()) return {};
            return markeer(gekozen);
        },
        [] {});
}

Uitkomst<Bericht> GraphLezer::Lees(const RuwBericht& ruw) const {
    // Parsing without exceptions gives a discarded value on bad input, so the object check also
    // catches the empty data of an interrupted message.
    json j = json::parse(ruw.Data, nullptr, false);
    if (!j.is_object()) return fout("onleesbare mail van Microsoft 365", FoutSoort::extern_);
    Bericht b;
    b.MessageID = veld(j, "messageId");
    b.Van = veld(j, "van");
    b.VanNaam = veld(j, "vanNaam");
    b.Onderwerp = veld(j, "onderwerp");
    b.Tekst = veld(j, "tekst");
    for (const auto& a : j.value("bijlagen", json::array())) {
        // An attachment whose base64 cannot be decoded is left out; the rest of the mail still
        // counts.
        auto data = crypto::Base64Decode(veld(a, "data"));
        if (data) b.Bijlagen.push_back({veld(a, "naam"), text::ToLower(veld(a, "mime")), std::move(*data)});
    }
    const json koppen = j.value("koppen", json::object());
    // Lookups are lower-cased, so the record must hold its header names in lower case.
    KopLezer kop = [koppen](std::string_view naam) {
        auto it = koppen.find(text::ToLower(naam));
        return it != koppen.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    GelezenAdres antwoord = leesAdres(kop("reply-to"));
    b.ReplyTo = antwoord.Adres;
    b.ReplyToNaam = antwoord.Naam;
    b.KopAutomatisch = KopAutomatisch(kop);
    // These rules look at the sender and subject too, so both must be filled in first.
    b.Automatisch = IsAutomatisch(kop, b.Van);
    b.Bounce = IsBounce(&kop, b.Van, b.Onderwerp);
    return b;
}

// Graph hands over the topmost header of each name, which for a mail from outside is
// the one Exchange Online added.
std::string GraphLezer::Echtheid(const RuwBericht& ruw, std::string_view ontvanger) const {
    json j = json::parse(ruw.Data, nullptr, false);
    if (!j.is_object()) return {};
    std::string bovenste = veld(j.value("koppen", json::object()), "authentication-results");
    if (bovenste.empty()) return {};
    return OordeelVanOntvanger({std::move(bovenste)}, ontvanger);
}

Leeg VerstuurViaGraph(store::Store& st, const Postbus& postbus, const GraphMail& mail) {
    graph::Config c = GraphConfig(st, postbus.Adres);
    // The attachments travel in this call's own configuration, so they cannot end up in a later
    // mail.
    for (const auto& b : mail.Bijlagen) c.Bijlagen.push_back({b.Naam, b.Mime, b.Data});
    if (mail.logo)
        return c.VerstuurMetLogo(postbus.Adres, mail.Aan, mail.Onderwerp, mail.Inhoud, mail.CC, mail.logo->Base64(),
                                 mail.logo->Mime, mail.logo->Naam);
    return c.verstuur(postbus.Adres, mail.Aan, mail.Onderwerp, mail.Inhoud, mail.CC, mail.IsHtml ? "HTML" : "", "", "",
                      "");
}

}  // namespace orvanta::mail
