// The kinds, their fields, and the recognition of columns onto them.
#include <algorithm>

#include "csvimport/csvimport.h"
#include "text/text.h"

namespace orvanta::csvimport {

// GeldigeSoort accepts exactly these spellings. The same strings are the keys of Velden and the
// cases in Verplicht, so a kind added or renamed here has to follow there; without an entry in
// Velden it has no fields for a column to map to.
const std::vector<Soort> Soorten = {"tickets", "gebruikers", "apparaten"};

// Each field holds its key, its label and the headings it also goes by. Aliases are normalised
// when compared, so melding_tekst also matches "Melding tekst". Order counts within a kind: an
// alias listed under two fields would go to the upper one. Between kinds a heading may differ in
// meaning: "title" is onderwerp for tickets but functie for gebruikers. Verplicht and heuristiek
// spell out some of these keys, so a renamed key must be changed there too.
const std::map<Soort, std::vector<Veld>> Velden = {
    {"tickets",
     {
         {"referentie",
          "Referentie",
          {"ticket", "ticketnumber", "ticketno", "ticketid", "id", "number", "nummer", "ticketnummer", "#", "reference",
           "externid", "externalid", "meldingnummer", "melding", "incidentnumber", "key", "issuekey"}},
         {"onderwerp",
          "Onderwerp",
          {"summary", "subject", "title", "onderwerp", "samenvatting", "titel", "ticketsummary", "kortomschrijving",
           "korteomschrijving"}},
         {"beschrijving",
          "Beschrijving",
          {"description", "details", "body", "beschrijving", "omschrijving", "ticketdescription", "verzoek",
           "melding_tekst", "tekst"}},
         {"status", "Status", {"status", "state", "ticketstatus", "verwerkingsstatus"}},
         {"prioriteit", "Prioriteit", {"priority", "prioriteit", "urgency", "urgentie", "impact"}},
         {"categorie", "Categorie", {"category", "categorie", "type", "tickettype", "ticketcategory", "subcategory"}},
         {"locatie", "Locatie", {"site", "location", "locatie", "vestiging", "gebouw"}},
         {"melder_naam",
          "Melder",
          {"creator", "createdby", "requester", "requestor", "contact", "submitter", "creatorname", "requestername",
           "contactname", "submittedby", "openedby", "reporter", "caller", "user", "melder", "aangemaaktdoor",
           "aanvrager", "aanmelder", "naamaanmelder"}},
         {"melder_email",
          "Melder e-mail",
          {"creatoremail", "requesteremail", "contactemail", "submitteremail", "email", "emailaddress", "useremail",
           "creatoremailaddress", "requestoremail", "reporteremail", "emailadres", "melderemail", "emailaanmelder",
           "melder_e_mail", "emailmelder"}},
         {"toegewezen",
          "Behandelaar",
          {"assignee", "assignedto", "assigneename", "owner", "technician", "agent", "toegewezenaan", "behandelaar",
           "eigenaar", "operator"}},
         {"toegewezen_email",
          "Behandelaar e-mail",
          {"assigneeemail", "assignedtoemail", "owneremail", "technicianemail", "agentemail", "assigneeemailaddress",
           "behandelaaremail", "emailbehandelaar"}},
         {"aangemaakt",
          "Aangemaakt",
          {"created", "createdat", "createdon", "opened", "openedat", "openedon", "datecreated", "createddate",
           "creationdate", "aangemaakt", "aangemaaktop", "datumaangemeld", "aanmelddatum", "datum", "aangemeldop"}},
         {"bijgewerkt",
          "Bijgewerkt",
          {"updated", "updatedat", "updatedon", "lastupdated", "lastactivity", "modified", "lastmodified", "bijgewerkt",
           "laatstgewijzigd", "gewijzigd", "gewijzigdop"}},
         {"gesloten",
          "Gesloten",
          {"closed", "closedat", "closedon", "dateclosed", "closeddate", "resolved", "resolvedat", "resolveddate",
           "gesloten", "geslotenop", "afgemeld", "datumafgemeld", "gereed", "afgemeldop"}},
     }},
    {"gebruikers",
     {
         {"email",
          "E-mail",
          {"email", "emailaddress", "mail", "emailadres", "primaryemail", "userprincipalname", "upn", "workemail",
           "zakelijkemail"}},
         {"naam", "Naam", {"name", "fullname", "displayname", "naam", "volledigenaam", "weergavenaam", "username"}},
         {"voornaam", "Voornaam", {"firstname", "givenname", "voornaam", "roepnaam"}},
         {"achternaam", "Achternaam", {"lastname", "surname", "familyname", "achternaam"}},
         {"afdeling", "Afdeling", {"department", "afdeling", "team", "sectie", "dept"}},
         {"functie", "Functie", {"title", "jobtitle", "functie", "position"}},
         {"kantoor", "Kantoor", {"office", "kantoor", "site", "location", "locatie", "vestiging", "officelocation"}},
         {"actief", "Actief", {"active", "enabled", "actief", "accountenabled", "status"}},
     }},
    {"apparaten",
     {
         {"naam",
          "Naam",
          {"name", "devicename", "hostname", "computername", "assetname", "naam", "apparaat", "apparaatnaam",
           "device"}},
         {"soort", "Soort", {"type", "devicetype", "assettype", "category", "soort", "categorie", "kind"}},
         {"serienummer", "Serienummer", {"serial", "serialnumber", "serialno", "serienummer", "servicetag", "sn"}},
         {"fabrikant", "Fabrikant", {"manufacturer", "vendor", "make", "fabrikant", "merk", "brand"}},
         {"model", "Model", {"model", "modelname", "product"}},
         {"os", "Besturingssysteem", {"os", "operatingsystem", "besturingssysteem", "osname", "platform"}},
         {"locatie", "Locatie", {"location", "site", "locatie", "room", "lokaal", "vestiging", "ruimte"}},
         {"eigenaar",
          "Eigenaar",
          {"owner", "assignedto", "user", "primaryuser", "eigenaar", "gebruiker", "owneremail", "useremail",
           "assigneduser"}},
         {"aankoop",
          "Aankoopdatum",
          {"purchasedate", "purchased", "aankoopdatum", "aankoop", "purchaseddate", "aangeschaft"}},
         {"garantie",
          "Garantie tot",
          {"warranty", "warrantyexpires", "warrantyend", "warrantyexpiration", "warrantydate", "garantie",
           "garantietot", "einddatumgarantie"}},
         {"notities", "Notities", {"notes", "description", "comments", "notities", "opmerkingen", "omschrijving"}},
     }},
};

// Being listed here is what allows a kind the role "extra". For gebruikers, which is absent,
// unrecognised columns become "overslaan" instead.
const std::map<Soort, std::string> ExtraNaar = {{"tickets", "beschrijving"}, {"apparaten", "notities"}};

namespace {

// An unknown kind gives an empty list rather than an error. That list is static because the caller
// receives a reference, which must outlive the call.
const std::vector<Veld>& veldenVan(std::string_view soort) {
    static const std::vector<Veld> geen;
    const auto it = Velden.find(std::string(soort));
    return it == Velden.end() ? geen : it->second;
}

bool heeftExtra(std::string_view soort) {
    return ExtraNaar.contains(std::string(soort));
}

// The role for a column that gets no field: its text is kept where the kind has room for it, and
// skipped otherwise.
std::string restRol(std::string_view soort) {
    return heeftExtra(soort) ? "extra" : "overslaan";
}

// Guesses from fragments of a heading that normaliseer has already reduced; an empty result means
// no guess.
std::string heuristiek(std::string_view soort, std::string_view n) {
    if (soort == "tickets") {
        // Tested before the requester's address, so "assignedcontactemail" goes to the assignee
        // although it also contains "contact" and "email".
        if (n.starts_with("assign") || n.starts_with("toegewezen"))
            return n.contains("mail") ? "toegewezen_email" : "toegewezen";
        // Both parts are needed: "requestcontactemail" is taken as melder_email, while
        // "contactperson" is left to the fallback role.
        if (n.contains("email") && (n.contains("creator") || n.contains("request") || n.contains("contact")))
            return "melder_email";
    } else if (soort == "apparaten" && n.contains("serial")) {
        return "serienummer";
    }
    return "";
}

// Decides whether a role chosen by hand may stand. "extra" is refused for a kind without room for
// it, and so is a field of another kind or an empty role.
bool geldigeKeuze(std::string_view soort, std::string_view rol) {
    return rol == "overslaan" || (rol == "extra" && heeftExtra(soort)) || IsVeld(soort, rol);
}

}  // namespace

// Reduces a heading to its lower-case letters and digits, so that "Melder e-mail" and
// "melder_e_mail" both become "melderemail". The result can be empty, as for "##".
std::string normaliseer(std::string_view kop) {
    // The byte-order mark goes first, so that white space behind it stands at the front when the
    // trimming starts.
    if (kop.starts_with("\xEF\xBB\xBF")) kop.remove_prefix(3);
    const std::string laag = text::ToLower(text::TrimUnicode(kop));
    // A lone "#" is an alias of referentie. The loop below would drop its only character and leave
    // nothing to match.
    if (laag == "#") return laag;
    std::string uit;
    for (size_t i = 0; i < laag.size();) {
        const size_t begin = i;
        // DecodeAt moves i past the character. Copying the bytes from begin to i keeps a
        // multi-byte letter such as "é" whole.
        const char32_t c = text::DecodeAt(laag, i);
        // An invalid byte decodes as U+FFFD, which is neither letter nor digit.
        if (text::IsLetter(c) || text::IsDigit(c)) uit.append(laag, begin, i - begin);
    }
    return uit;
}

// Goes from the most specific evidence to the least: the profile, the labels, the aliases, the
// fragments and last the fallback role. It looks at one heading only; Koppel settles what happens
// when two columns get the same field.
std::string herken(const Soort& soort, std::string_view kop, const Profiel& profiel) {
    const std::string n = normaliseer(kop);
    // The profile is searched with the normalised heading, so its keys must be stored in that
    // form: "submitter", not "Submitter". Its "extra" passes through restRol, because a kind may
    // have no room for extra text.
    if (const auto per = profiel.Kolommen.find(soort); per != profiel.Kolommen.end()) {
        if (const auto it = per->second.find(n); it != per->second.end())
            return it->second == "extra" ? restRol(soort) : it->second;
    }
    const auto& velden = veldenVan(soort);
    // Labels of all fields come before any alias, so the label of a lower field beats an equal
    // alias of a higher one.
    for (const auto& veld : velden)
        if (normaliseer(veld.Kop) == n) return veld.Sleutel;
    for (const auto& veld : velden)
        for (const auto& alias : veld.Aliassen)
            if (normaliseer(alias) == n) return veld.Sleutel;
    // Only reached when nothing matched exactly, so a broad fragment cannot overrule a listed
    // heading.
    if (auto rol = heuristiek(soort, n); !rol.empty()) return rol;
    return restRol(soort);
}

// Works in two passes: the valid choices first, then recognition from left to right for the
// columns still without a role. The result keeps the order of the headings, on which regelVan
// relies to pair cells with columns by index.
std::vector<Kolom> Koppel(const Tabel& tabel, const Soort& soort, const std::map<int, std::string>& keuzes,
                          const Profiel& profiel) {
    std::vector<Kolom> kolommen;
    for (const auto& kop : tabel.Koppen) kolommen.push_back({kop, ""});
    std::vector<std::string> bezet;
    for (const auto& [positie, rol] : keuzes) {
        // The test for a negative position must precede the cast, which would turn -1 into a huge
        // number. A refused choice leaves the role empty, so the column is recognised from its
        // heading as if nothing had been chosen.
        if (positie < 0 || static_cast<size_t>(positie) >= kolommen.size() || !geldigeKeuze(soort, rol)) continue;
        kolommen[positie].Rol = rol;
        // Only fields are claimed; "extra" and "overslaan" may be given to many columns. Two
        // choices may also name the same field, since bezet is not consulted here.
        if (IsVeld(soort, rol)) bezet.push_back(rol);
    }
    for (auto& kolom : kolommen) {
        if (!kolom.Rol.empty()) continue;
        std::string rol = herken(soort, kolom.Kop, profiel);
        if (IsVeld(soort, rol)) {
            // Recognition gives a field to one column at most. With "Subject" and "Title" the
            // first becomes onderwerp and the second extra, but a choice of onderwerp for the
            // second leaves extra for the first.
            if (std::ranges::find(bezet, rol) != bezet.end())
                rol = restRol(soort);
            else
                bezet.push_back(rol);
        }
        kolom.Rol = std::move(rol);
    }
    return kolommen;
}

// Every group must be met, and one field of a group is enough to meet it. An unknown kind requires
// nothing.
std::vector<std::vector<std::string>> Verplicht(std::string_view soort) {
    if (soort == "tickets") return {{"onderwerp", "beschrijving"}};
    if (soort == "gebruikers") return {{"email"}};
    if (soort == "apparaten") return {{"naam", "serienummer"}};
    return {};
}

// Names each unmet group by its first field: devices with neither naam nor serienummer report
// "naam". An empty result means that the mapping is complete; whether the cells hold anything is
// not examined.
std::vector<std::string> Ontbreekt(std::string_view soort, const std::vector<Kolom>& kolommen) {
    std::vector<std::string> missend;
    for (const auto& groep : Verplicht(soort)) {
        if (std::ranges::none_of(groep, [&](const std::string& sleutel) { return HeeftRol(kolommen, sleutel); }))
            missend.push_back(groep.front());
    }
    return missend;
}

// False for "extra" and "overslaan", which are roles but not fields, and for any key of an unknown
// kind.
bool IsVeld(std::string_view soort, std::string_view sleutel) {
    return std::ranges::any_of(veldenVan(soort), [&](const Veld& v) { return v.Sleutel == sleutel; });
}

bool HeeftRol(const std::vector<Kolom>& kolommen, std::string_view rol) {
    return std::ranges::any_of(kolommen, [&](const Kolom& k) { return k.Rol == rol; });
}

// The comparison is exact, so "Tickets" is refused. On refusal the name is empty and the second
// member false.
std::pair<Soort, bool> GeldigeSoort(std::string_view tekst) {
    for (const auto& soort : Soorten)
        if (soort == tekst) return {soort, true};
    return {"", false};
}

// An absent field reads as empty text, without being added to the map. The reference points either
// into this row or to the shared empty string, so it must not be kept longer than the row.
const std::string& Regel::waarde(const std::string& sleutel) const {
    static const std::string leeg;
    const auto it = velden.find(sleutel);
    return it == velden.end() ? leeg : it->second;
}

// Turns one record into fields and extra text, or nothing when no cell under a heading has
// content.
std::optional<Regel> regelVan(const std::vector<std::string>& rij, const std::vector<Kolom>& kolommen) {
    Regel regel;
    bool blanco = true;
    // Stops at the shorter of the two: a short record leaves its last fields absent, and cells
    // beyond the headings are ignored.
    for (size_t i = 0; i < rij.size() && i < kolommen.size(); ++i) {
        const std::string_view waarde = text::TrimUnicode(rij[i]);
        // Skipping empty cells before try_emplace makes the leftmost cell with content win when
        // columns share a field, so an empty first column lets the second one fill it.
        if (waarde.empty()) continue;
        // Set before the role is considered, so content in a skipped column still makes a row.
        blanco = false;
        const auto& kolom = kolommen[i];
        if (kolom.Rol == "extra")
            regel.extra.emplace_back(kolom.Kop, waarde);
        else if (kolom.Rol != "overslaan")
            regel.velden.try_emplace(kolom.Rol, waarde);
    }
    if (blanco) return std::nullopt;
    return regel;
}

// Blank records are dropped, so an index in the result is not a row number in the file.
std::vector<Regel> regels(const Tabel& tabel, const std::vector<Kolom>& kolommen) {
    std::vector<Regel> uit;
    tabel.ElkeRij([&](const std::vector<std::string>& rij) {
        if (auto regel = regelVan(rij, kolommen)) uit.push_back(std::move(*regel));
    });
    return uit;
}

}  // namespace orvanta::csvimport
