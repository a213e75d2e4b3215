// The export formats of other desks, directories and inventory tools, the guess of
// which one made a file, and the empty template file per kind.
#include <set>

#include "csvimport/csvimport.h"

namespace orvanta::csvimport {

namespace {

using Kaart = std::map<std::string, std::string>;

// Headers (normalised) that share one role.
struct Groep {
    // Write these in the form normaliseer gives, without spaces or capitals, as in issuekey.
    std::vector<std::string> koppen;
    // A field of the kind, or one of two special roles: overslaan for a column that is left out,
    // extra for one without a field of its own.
    std::string rol;
};

// Turns the groups round into a lookup from header to role: {{"title", "titel"}, "onderwerp"}
// becomes two entries that both give onderwerp. emplace leaves an existing key alone, so if a
// header stands in two groups the first group wins and the later one is dropped without an error.
Kaart kaart(const std::vector<Groep>& groepen) {
    Kaart uit;
    for (const auto& g : groepen)
        for (const auto& kop : g.koppen) uit.emplace(kop, g.rol);
    return uit;
}

// Builds the list in an order that matters: algemeen has to come first, because Algemeen() returns
// the front, and Raad settles a tie in favour of the earlier profile. A kind listed under Kolommen
// is also what makes Kent true, so adding one there offers the profile for that kind. The maps are
// per profile since the same header differs between tools: id is the referentie of a Zendesk
// ticket but is skipped for Entra users.
std::vector<Profiel> maakProfielen() {
    // Kenmerken are the headers Raad counts, separate from the mapping: lastseen helps to
    // recognise a Spiceworks device list and is still skipped as a column. A kind with Kolommen
    // but no Kenmerken, such as gebruikers for Zendesk or TOPdesk, is offered but not guessed.
    // Keys of Statussen keep their spaces, as in "waiting for customer", unlike headers. Several
    // outside priorities may share one of ours: Jira's highest and high are both 1, low and lowest
    // both 3. Designated initialisers must follow the order in which Profiel declares its members.
    return {
        {.ID = "algemeen", .Naam = "Orvanta-sjabloon of een andere CSV"},
        {.ID = "spiceworks",
         .Naam = "Spiceworks Cloud",
         .Kolommen = {{"tickets",
                       kaart({{{"timespent"}, "extra"},
                              {{"url", "link", "ticketurl", "firstresponsetime", "firstresponse", "responsetime",
                                "timetoclose", "timetoresolve", "organization", "organisation"},
                               "overslaan"}})},
                      {"gebruikers", kaart({{{"role", "lastlogin", "url"}, "overslaan"}})},
                      {"apparaten",
                       kaart({{{"lastseen", "firstseen", "scannedat", "deviceurl", "url"}, "overslaan"}})}},
         .Kenmerken = {{"tickets", {"ticket", "summary", "creator", "assignee", "createdat", "closedat"}},
                       {"apparaten", {"lastseen", "firstseen", "ipaddress", "macaddress"}}},
         .Statussen = {{"open", "nieuw"}, {"waiting", "wacht"}, {"closed", "gesloten"}},
         .Prioriteiten = {{"high", 1}, {"medium", 2}, {"low", 3}}},
        {.ID = "zendesk",
         .Naam = "Zendesk",
         .Kolommen = {{"tickets",
                       kaart({{{"id"}, "referentie"},
                              {{"requester"}, "melder_naam"},
                              {{"requesteremail"}, "melder_email"},
                              {{"assignee"}, "toegewezen"},
                              {{"tickettype"}, "categorie"},
                              {{"solvedat"}, "gesloten"},
                              {{"submitter"}, "extra"},
                              {{"requesterid", "requesterexternalid", "requesterdomain", "assignedat",
                                "initiallyassignedat", "resolutiontime", "satisfactionscore",
                                "fullresolutiontimeinminutes", "firstreplytimeinminutes", "agentwaittimeinminutes",
                                "requesterwaittimeinminutes", "reopens", "replies"},
                               "overslaan"}})},
                      {"gebruikers", kaart({{{"role", "externalid", "lastlogin"}, "overslaan"}})}},
         .Kenmerken = {{"tickets",
                        {"requesterid", "requesterdomain", "via", "solvedat", "satisfactionscore", "assignedat"}}},
         .Statussen = {{"new", "nieuw"},
                       {"open", "in_behandeling"},
                       {"pending", "wacht"},
                       {"hold", "wacht"},
                       {"solved", "opgelost"},
                       {"closed", "gesloten"}},
         .Prioriteiten = {{"urgent", 1}, {"high", 1}, {"normal", 2}, {"low", 3}}},
        {.ID = "freshservice",
         .Naam = "Freshservice / Freshdesk",
         .Kolommen = {{"tickets",
                       kaart({{{"ticketid"}, "referentie"},
                              {{"agent"}, "toegewezen"},
                              {{"requestername"}, "melder_naam"},
                              {{"requesteremail"}, "melder_email"},
                              {{"closedtime"}, "gesloten"},
                              {{"lastupdatedtime"}, "bijgewerkt"},
                              {{"createddate", "createdtime"}, "aangemaakt"},
                              {{"duebytime", "group", "source", "subcategory", "item"}, "extra"},
                              {{"resolvedtime", "firstresponsetimeinhrs", "resolutiontimeinhrs", "agentinteractions",
                                "customerinteractions", "resolutionstatus", "firstresponsestatus", "surveyresult"},
                               "overslaan"}})}},
         .Kenmerken = {{"tickets",
                        {"duebytime", "resolvedtime", "closedtime", "requestername", "agentinteractions",
                         "firstresponsestatus"}}},
         .Statussen = {{"open", "nieuw"}, {"pending", "wacht"}, {"resolved", "opgelost"}, {"closed", "gesloten"}},
         .Prioriteiten = {{"urgent", 1}, {"high", 1}, {"medium", 2}, {"low", 3}}},
        {.ID = "jira",
         .Naam = "Jira Service Management",
         .Kolommen = {{"tickets", kaart({{{"issuekey"}, "referentie"},
                                         {{"reporter"}, "melder_naam"},
                                         {{"issuetype"}, "categorie"},
                                         {{"resolved"}, "gesloten"},
                                         {{"creator", "resolution", "labels"}, "extra"},
                                         {{"issueid", "project", "projectkey", "projectname", "projecttype", "watchers",
                                           "votes", "sprint", "parentid"},
                                          "overslaan"}})}},
         .Kenmerken = {{"tickets", {"issuekey", "issueid", "issuetype", "reporter", "projectkey", "resolution"}}},
         .Statussen = {{"to do", "nieuw"},
                       {"open", "nieuw"},
                       {"in progress", "in_behandeling"},
                       {"waiting for support", "nieuw"},
                       {"waiting for customer", "wacht"},
                       {"pending", "wacht"},
                       {"resolved", "opgelost"},
                       {"done", "gesloten"},
                       {"closed", "gesloten"},
                       {"canceled", "gesloten"}},
         .Prioriteiten = {{"highest", 1}, {"high", 1}, {"medium", 2}, {"low", 3}, {"lowest", 3}}},
        {.ID = "topdesk",
         .Naam = "TOPdesk",
         .Kolommen = {{"tickets",
                       kaart({{{"incidentnummer", "meldingnummer", "nummer"}, "referentie"},
                              {{"korteomschrijving", "korteomschrijvingdetails"}, "onderwerp"},
                              {{"verzoek"}, "beschrijving"},
                              {{"aanmelder", "naamaanmelder"}, "melder_naam"},
                              {{"emailaanmelder"}, "melder_email"},
                              {{"operator", "behandelaar"}, "toegewezen"},
                              {{"datumaanmelding", "aanmelddatum"}, "aangemaakt"},
                              {{"afgemeld", "datumafgemeld", "afmelddatum", "gereedmelding"}, "gesloten"},
                              {{"vestiging"}, "locatie"},
                              {{"operatorgroep", "subcategorie", "soortmelding", "impact", "streefdatum"}, "extra"},
                              {{"urgentie", "doorlooptijd"}, "overslaan"}})},
                      {"apparaten", kaart({{{"objectid"}, "extra"},
                                           {{"objecttype"}, "soort"},
                                           {{"specificatie"}, "model"},
                                           {{"vestiging"}, "locatie"}})},
                      {"gebruikers", kaart({{{"achternaam"}, "achternaam"},
                                            {{"voornaam"}, "voornaam"},
                                            {{"vestiging"}, "kantoor"},
                                            {{"telefoon"}, "overslaan"}})}},
         .Kenmerken = {{"tickets",
                        {"korteomschrijving", "aanmelder", "operatorgroep", "verzoek", "streefdatum", "soortmelding"}},
                       {"apparaten", {"objectid", "objecttype", "specificatie"}}},
         .Statussen = {{"aangemeld", "nieuw"},
                       {"in behandeling", "in_behandeling"},
                       {"wacht op gebruiker", "wacht"},
                       {"wacht op leverancier", "wacht"},
                       {"afgemeld", "gesloten"},
                       {"gereed", "gesloten"}},
         .Prioriteiten = {{"p1", 1}, {"p2", 1}, {"p3", 2}, {"p4", 3}, {"p5", 3}}},
        {.ID = "glpi",
         .Naam = "GLPI",
         .Kolommen = {{"tickets", kaart({{{"id"}, "referentie"},
                                         {{"title", "titel"}, "onderwerp"},
                                         {{"openingdate", "openingsdatum"}, "aangemaakt"},
                                         {{"lastupdate", "laatstebijwerking"}, "bijgewerkt"},
                                         {{"closingdate", "sluitingsdatum"}, "gesloten"},
                                         {{"requesterrequester", "requester", "aanvrageraanvrager"}, "melder_naam"},
                                         {{"assignedtotechnician", "toegewezenaantechnicus"}, "toegewezen"},
                                         {{"entity", "entiteit"}, "overslaan"}})},
                      {"apparaten", kaart({{{"alternateusername", "user"}, "eigenaar"},
                                           {{"inventorynumber", "status"}, "extra"},
                                           {{"lastupdate", "entity"}, "overslaan"}})}},
         .Kenmerken = {{"tickets",
                        {"openingdate", "openingsdatum", "entity", "entiteit", "assignedtotechnician",
                         "requesterrequester"}},
                       {"apparaten", {"inventorynumber", "alternateusername", "entity"}}},
         .Statussen = {{"new", "nieuw"},
                       {"nieuw", "nieuw"},
                       {"processing (assigned)", "in_behandeling"},
                       {"processing (planned)", "in_behandeling"},
                       {"pending", "wacht"},
                       {"solved", "opgelost"},
                       {"closed", "gesloten"}},
         .Prioriteiten = {{"very high", 1}, {"major", 1}, {"high", 1}, {"medium", 2}, {"low", 3}, {"very low", 3}}},
        {.ID = "intune",
         .Naam = "Microsoft Intune (apparaten)",
         .Kolommen = {{"apparaten", kaart({{{"devicename"}, "naam"},
                                           {{"primaryuserupn", "primaryuseremailaddress"}, "eigenaar"},
                                           {{"enrollmentdate"}, "aankoop"},
                                           {{"primaryuserdisplayname", "osversion", "compliance", "ownership", "imei",
                                             "wifimac", "encrypted", "totalstorage"},
                                            "extra"},
                                           {{"deviceid", "lastcheckin", "managedby", "meid", "azureaddeviceid",
                                             "intuneregistered", "supervised", "jailbroken", "freestorage"},
                                            "overslaan"}})}},
         .Kenmerken = {{"apparaten",
                        {"primaryuserupn", "lastcheckin", "compliance", "managedby", "deviceid", "azureaddeviceid"}}}},
        {.ID = "entra",
         .Naam = "Microsoft Entra / Office 365 (gebruikers)",
         .Kolommen = {{"gebruikers", kaart({{{"userprincipalname", "mail"}, "email"},
                                            {{"displayname"}, "naam"},
                                            {{"givenname"}, "voornaam"},
                                            {{"surname"}, "achternaam"},
                                            {{"jobtitle"}, "functie"},
                                            {{"officelocation"}, "kantoor"},
                                            {{"accountenabled"}, "actief"},
                                            {{"blockcredential", "objectid", "id", "usertype", "creationtype",
                                              "createddatetime", "onpremisessyncenabled", "licenses", "islicensed",
                                              "mobilephone", "telephonenumber", "usagelocation"},
                                             "overslaan"}})}},
         .Kenmerken = {{"gebruikers",
                        {"userprincipalname", "accountenabled", "usertype", "objectid", "givenname", "islicensed",
                         "blockcredential"}}}},
        {.ID = "snipeit",
         .Naam = "Snipe-IT",
         .Kolommen = {{"apparaten",
                       kaart({{{"serial"}, "serienummer"},
                              {{"checkedoutto", "assignedto"}, "eigenaar"},
                              {{"category"}, "soort"},
                              {{"purchasedate"}, "aankoop"},
                              {{"warrantyexpires"}, "garantie"},
                              {{"assettag", "purchasecost", "supplier", "ordernumber", "status", "modelno"}, "extra"},
                              {{"eol", "updatedat", "createdat", "checkouts", "checkins", "requests"}, "overslaan"}})},
                      {"gebruikers", kaart({{{"username", "employeenum", "manager", "groups"}, "overslaan"}})}},
         .Kenmerken = {{"apparaten", {"assettag", "checkedoutto", "purchasecost", "ordernumber", "modelno", "eol"}}}},
    };
}

// A template cell in CSV form: quoted only when a reader would otherwise split or trim it.
std::string cel(const std::string& tekst) {
    // A comma needs no quotes, since the template separates with semicolons. The check for empty
    // comes before front(), which may not be called on an empty string.
    const bool quotes = tekst.find_first_of(";\"\r\n") != std::string::npos ||
                        (!tekst.empty() && (tekst.front() == ' ' || tekst.front() == '\t'));
    if (!quotes) return tekst;
    std::string uit = "\"";
    // A quote inside the text is doubled, which the reader turns back into one: zeg "hi" is
    // written as "zeg ""hi""".
    for (char c : tekst) uit += c == '"' ? std::string("\"\"") : std::string(1, c);
    return uit + "\"";
}

}  // namespace

// Built once during static initialisation and constant after that, so the references and pointers
// into it that the functions below hand out stay valid. A static initialiser in another source
// file cannot count on it being filled yet.
const std::vector<Profiel> Profielen = maakProfielen();

// The general profile has no Kolommen at all, so it is let through by its ID; without that
// exception it would be left out for every kind. Kenmerken play no part here.
bool Profiel::Kent(const Soort& soort) const {
    return ID == "algemeen" || Kolommen.contains(soort);
}

// Relies on algemeen being the first entry in maakProfielen. Moving it would change the fallback
// of ProfielMet and Raad without any compile error.
const Profiel& Algemeen() {
    return Profielen.front();
}

// The comparison is exact, so "Zendesk" does not find zendesk. An unknown id gives the general
// profile and no error; a caller who needs to know the difference has to compare the ID of the
// result.
const Profiel& ProfielMet(std::string_view id) {
    for (const auto& p : Profielen)
        if (p.ID == id) return p;
    return Algemeen();
}

// Returns copies in the order of Profielen, so the list starts with algemeen and is not empty even
// for an unknown kind. For gebruikers it gives algemeen, spiceworks, zendesk, topdesk, entra and
// snipeit.
std::vector<Profiel> ProfielenVoor(const Soort& soort) {
    std::vector<Profiel> uit;
    for (const auto& p : Profielen)
        if (p.Kent(soort)) uit.push_back(p);
    return uit;
}

// Scores each profile by how many of its Kenmerken for this kind occur among the headers, and
// returns the highest. Ticket headers that normalise to issuekey, reporter and status give Jira 2
// points, enough to beat the general profile's 1; with issuekey alone the answer stays general.
const Profiel& Raad(const Tabel& tabel, const Soort& soort) {
    // A set, so that each Kenmerk is a quick lookup and a header that occurs twice in the file
    // still counts once.
    std::set<std::string> koppen;
    for (const auto& kop : tabel.Koppen) koppen.insert(normaliseer(kop));
    // The general profile starts with one point, so a single tell-tale header is not enough.
    const Profiel* beste = &Algemeen();
    size_t besteScore = 1;
    for (const auto& p : Profielen) {
        const auto kenmerken = p.Kenmerken.find(soort);
        // A profile without Kenmerken for this kind cannot be guessed. The general profile is
        // passed over here as well and wins only when no other one beats its starting point.
        if (kenmerken == p.Kenmerken.end()) continue;
        size_t score = 0;
        // This is a plain count, not a share of the list: for apparaten Snipe-IT can reach 6 and
        // TOPdesk at most 3, so a longer list has more chances to win.
        for (const auto& k : kenmerken->second) score += koppen.contains(k) ? 1 : 0;
        // Strictly greater, so on a tie the profile found earlier stays: with solvedat, via,
        // closedtime and requestername both Zendesk and Freshservice score 2, and Zendesk is
        // returned.
        if (score > besteScore) {
            beste = &p;
            besteScore = score;
        }
    }
    // Refers to an element of Profielen and not to anything in tabel, so it may outlive the table.
    return *beste;
}

// Gives a file of one header line with the Kop of each field, in the order Velden lists them. An
// unknown kind yields just the byte-order mark and a line end, not an error. Without rows filled
// in, the reader refuses the template because nothing stands under the header.
std::string Sjabloon(std::string_view soort) {
    // The UTF-8 byte-order mark lets spreadsheet programs such as Excel recognise the encoding, so
    // accented letters survive opening and saving. The reader drops it, so it does not end up in
    // the first header.
    std::string uit = "\xEF\xBB\xBF";
    bool eerste = true;
    // find rather than an index, because Velden may lack the kind and the lookup must not fail
    // then. The view is copied into a string to serve as the key.
    if (const auto velden = Velden.find(std::string(soort)); velden != Velden.end()) {
        for (const auto& veld : velden->second) {
            // The separator goes before each field but the first. One after the last field would
            // read back as an extra, empty column.
            if (!eerste) uit += ';';
            uit += cel(veld.Kop);
            eerste = false;
        }
    }
    return uit + "\r\n";
}

}  // namespace orvanta::csvimport
