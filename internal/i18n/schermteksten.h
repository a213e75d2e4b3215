// The Dutch texts that server code builds, and the two tables that translate
// them.
//
// Handlers write flash messages, form refusals, durations and mail texts as
// these Dutch constants (many are printf-style formats) and pass them through
// ZegIn / ZegfIn (servertekst.h); error bodies of plain-text HTTP errors use the
// `foutmelding` constants and reach the reader through VertaalFout. Lookups
// are exact: case and punctuation included, so always use the constant.
//
// The screen-text keys ("tekst.*") are derived from the Dutch texts; the shipped
// Dutch language file holds exactly these texts under these keys (kept in step
// by the tool taal_teksten and checked by the tests).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanta::i18n {

namespace tekst {
// The hyphen and the space with "%" each become one "_", and the "s" of the placeholder stays:
// "tekst.teams_chat_met_s". Changing a text, even just its placeholder, can therefore give it a
// new key, and translations under the old key no longer belong to it.
inline constexpr std::string_view TeamsChatMetS = "Teams-chat met %s";
inline constexpr std::string_view TeamsChat = "Teams-chat";
inline constexpr std::string_view TeamsKanaalS = "Teams-kanaal %s";
inline constexpr std::string_view TeamsKanaal = "Teams-kanaal";
inline constexpr std::string_view MailVanS = "mail van %s";
inline constexpr std::string_view Mail = "mail";
inline constexpr std::string_view Portaal = "portaal";
inline constexpr std::string_view DezeTeamsChat = "deze Teams-chat";
inline constexpr std::string_view DitTicketHoortNietMeerBij = "Dit ticket hoort niet meer bij een chat.";
inline constexpr std::string_view DitTicketHoortNietBijEen = "Dit ticket hoort niet bij een kanaal.";
inline constexpr std::string_view PostenInHetKanaalStaatUit =
    "Posten in het kanaal staat uit. Zet dat aan bij Koppelingen om hier te kunnen antwoorden.";
inline constexpr std::string_view HetTeamsKanaal = "het Teams-kanaal";
inline constexpr std::string_view DitIsGeenGeldigCcAdres = "Dit is geen geldig CC-adres: %s";
inline constexpr std::string_view MaximaalTienCcAdressen = "Maximaal tien CC-adressen.";
// The "%" in front leaves no "_", because the key is still empty there. This gives
// "tekst.s_te_laat", apart from "tekst.te_laat" for the text without an amount.
inline constexpr std::string_view STeLaat = "%s te laat";
inline constexpr std::string_view OverS = "over %s";
// One unit has its own text without a placeholder, so a translation can use a singular form. The
// digit stays in the key, which makes it "tekst.1_minuut" next to "tekst.d_minuten". The hour and
// day pairs work the same way.
inline constexpr std::string_view EenMinuut = "1 minuut";
inline constexpr std::string_view DMinuten = "%d minuten";
inline constexpr std::string_view EenUur = "1 uur";
inline constexpr std::string_view DUur = "%d uur";
inline constexpr std::string_view EenDag = "1 dag";
inline constexpr std::string_view DDagen = "%d dagen";
inline constexpr std::string_view TeLaat = "te laat";
inline constexpr std::string_view Vandaag = "vandaag";
inline constexpr std::string_view Morgen = "morgen";
inline constexpr std::string_view NogGeenData = "nog geen data";
// The characters before the first digit are dropped, so this key is "tekst.1f_uur" and the next
// one "tekst.1f_dagen". Both formats take a floating-point value, where DUur and DDagen take a
// whole number.
inline constexpr std::string_view KommaUur = "%.1f uur";
inline constexpr std::string_view KommaDagen = "%.1f dagen";
inline constexpr std::string_view DeTekstNaarDeAiWas = "De tekst naar de AI was leeg.";
inline constexpr std::string_view Rapportage = "Rapportage";
// Differs from the constant above by its capital alone. Both are needed because lookups see the
// case, but the derived key is the same, so their order in the table decides which one gets a
// number behind its key.
inline constexpr std::string_view RapportageKlein = "rapportage";
inline constexpr std::string_view TM = "t/m";
inline constexpr std::string_view Binnen = "Binnen";
inline constexpr std::string_view Opgelost = "Opgelost";
inline constexpr std::string_view Gesloten = "Gesloten";
inline constexpr std::string_view NogOpen = "Nog open";
// The unit belongs to the text and so to the key, "tekst.gem_eerste_reactie_uur". GemEersteReactie
// is the same label without the unit and has the key "tekst.gem_eerste_reactie".
inline constexpr std::string_view GemEersteReactieUur = "Gem. eerste reactie (uur)";
inline constexpr std::string_view GemDoorlooptijdUur = "Gem. doorlooptijd (uur)";
inline constexpr std::string_view OpTijd = "Op tijd";
inline constexpr std::string_view MetDeadline = "Met deadline";
inline constexpr std::string_view PerTeam = "Per team";
inline constexpr std::string_view PerAgent = "Per agent";
inline constexpr std::string_view PerCategorie = "Per categorie";
inline constexpr std::string_view PerPrioriteit = "Per prioriteit";
inline constexpr std::string_view PerSoort = "Per soort";
inline constexpr std::string_view Aantal = "Aantal";
inline constexpr std::string_view Dag = "Dag";
inline constexpr std::string_view Kerncijfers = "Kerncijfers";
inline constexpr std::string_view Binnengekomen = "Binnengekomen";
inline constexpr std::string_view GemEersteReactie = "Gem. eerste reactie";
inline constexpr std::string_view GemDoorlooptijd = "Gem. doorlooptijd";
inline constexpr std::string_view Uur = "uur";
inline constexpr std::string_view OpTijdOpgelost = "Op tijd opgelost";
// Takes three whole numbers; "%%" stands for a percent sign and takes none. With 3, 4 and 75 it
// reads "3 van 4 (75%)". The key is "tekst.d_van_d_d".
inline constexpr std::string_view DVanDProcent = "%d van %d (%d%%)";
inline constexpr std::string_view KiesEenBestand = "Kies een bestand.";
// Takes two strings and then three whole numbers, in that order. The key ends inside a word at 48
// characters, "tekst.s_s_d_teksten_d_nog_niet_vertaald_d_onbekende_sl", so an edit after that
// point leaves the key as it is.
inline constexpr std::string_view TaalBewaardUitslag =
    "%s (%s): %d teksten, %d nog niet vertaald, %d onbekende sleutels genegeerd.";
// Takes the port number first and then the cause. The cause goes into %v, which TaalExport also
// uses for an error text.
inline constexpr std::string_view PoortDIsNietTeGebruiken = "Poort %d is niet te gebruiken: %v";
inline constexpr std::string_view ZoekenInMicrosoft365LukteNiet = "Zoeken in Microsoft 365 lukte niet: %s";
inline constexpr std::string_view CertificaatGemaaktDownloadHetEnZet =
    "Certificaat gemaakt. Download het en zet het in Entra bij je app-registratie onder Certificaten.";
inline constexpr std::string_view DezeCodeIsAlGebruiktVraag =
    "Deze code is al gebruikt. Vraag een nieuwe code aan met Aanmelden met Microsoft.";
// The 15 minutes are plain text here and again in InlogcodeMail and NieuwWachtwoordMail. Another
// period means editing all three.
inline constexpr std::string_view DeCodeIsVerlopen15Minuten =
    "De code is verlopen (15 minuten). Vraag een nieuwe code aan.";
// Adjacent literals are joined with nothing between them, so the space before the first closing
// quote belongs to the sentence. Without it "365" and "en" would run together.
inline constexpr std::string_view DeAanmeldingIsVerlopenOfHoort =
    "De aanmelding is verlopen of hoort bij een andere app. Geef opnieuw toestemming via Microsoft 365 "
    "en meld je aan als het servicedesk-account.";
// The key comes from the opening words alone,
// "tekst.microsoft_heeft_nog_geen_toestemming_voor_deze_r", so the menu path can change without a
// new key. A lookup still compares the full text, arrows included.
inline constexpr std::string_view MicrosoftHeeftNogGeenToestemmingVoor =
    "Microsoft heeft nog geen toestemming voor deze rechten. Laat een Microsoft 365-beheerder eenmalig "
    "toestemming geven: Entra → Bedrijfstoepassingen → Microsoft Graph Command Line Tools → "
    "Machtigingen → Toestemming voor beheerder verlenen. Vraag daarna een nieuwe code aan.";
inline constexpr std::string_view VulEerstHetMailboxadresIn = "Vul eerst het mailboxadres in.";
inline constexpr std::string_view MailboxKoppelenMisluktS = "mailbox koppelen mislukt: %s";
inline constexpr std::string_view VulEerstHetMicrosoft365Domein =
    "Vul eerst het Microsoft 365-domein in, bijvoorbeeld jouwbedrijf.onmicrosoft.com.";
inline constexpr std::string_view VulHetAdresVanDeGedeelde =
    "Vul het adres van de gedeelde postbus in, bijvoorbeeld servicedesk@jouwbedrijf.nl.";
inline constexpr std::string_view VraagEerstEenNieuweCodeAan = "Vraag eerst een nieuwe code aan.";
inline constexpr std::string_view KiesEerstHetAccountVoorContact = "Kies eerst het account voor contact met melders.";
inline constexpr std::string_view DitAccountMagGeenToestemmingGeven =
    "Dit account mag geen toestemming geven voor de organisatie. Meld je aan met een account dat "
    "Globale beheerder, Toepassingsbeheerder of Cloudtoepassingsbeheerder is in Microsoft 365.";
inline constexpr std::string_view MicrosoftVraagtEerstToestemmingVanEen =
    "Microsoft vraagt eerst toestemming van een beheerder voor deze rechten. Geef die hieronder; daarna "
    "meld je het servicedesk-account opnieuw aan.";
inline constexpr std::string_view ToestemmingGegevenKonNietControlerenWelk =
    "Toestemming gegeven. Kon niet controleren welk account is aangemeld; test het hieronder.";
inline constexpr std::string_view HetAccountDatIsAangemeldKon =
    "Het account dat is aangemeld kon niet worden vastgesteld.";
inline constexpr std::string_view DatLijktGeenClientIdJe =
    "Dat lijkt geen client-id. Je vindt hem bij Entra → App-registraties → Orvanta → Overzicht (Applicatie-id).";
inline constexpr std::string_view VulOokDeDirectoryTenantId =
    "Vul ook de Directory (tenant) ID in. Die staat in Entra op dezelfde pagina als de client-id.";
// The ID and the domain are samples inside the sentence, not placeholders: this text takes no
// values.
inline constexpr std::string_view DatIsGeenGeldigeDirectoryTenant =
    "Dat is geen geldige Directory (tenant) ID of domeinnaam. Vul de ID uit Entra in (zoals "
    "72f988bf-86f1-41af-91ab-2d7cd011db47) of het domein van je organisatie (zoals jouwbedrijf.nl).";
inline constexpr std::string_view VulHetEMailadresVanHet =
    "Vul het e-mailadres van het account in, bijvoorbeeld servicedesk@jouwbedrijf.nl.";
inline constexpr std::string_view DeKoppelingIsGewistDeApp =
    "De koppeling is gewist. De app-registratie en je tickets blijven staan.";
inline constexpr std::string_view KiesEerstEenTeam = "Kies eerst een team.";
// Takes three strings: the account that is signed in, then the servicedesk account twice.
// Placeholders are filled by position, so the repeated name has to be passed again.
inline constexpr std::string_view JeBentAangemeldAlsSMaar =
    "Je bent aangemeld als %s, maar het servicedesk-account is %s. Meld je af bij Microsoft en meld je "
    "opnieuw aan als %s.";
inline constexpr std::string_view DeVorigePogingIsAfgebrokenProbeer =
    "De vorige poging is afgebroken. Probeer het opnieuw.";
inline constexpr std::string_view VulEenNetbirdTokenIn = "Vul een NetBird-token in.";
inline constexpr std::string_view VulEerstEenNetbirdTokenIn = "Vul eerst een NetBird-token in.";
inline constexpr std::string_view KiesEerstDeGroepWaarinDeze = "Kies eerst de groep waarin deze server moet komen.";
inline constexpr std::string_view DatLijktGeenGeldigeNetbirdSetupkey = "Dat lijkt geen geldige NetBird-setupkey.";
inline constexpr std::string_view RemoteAccessKanAlleenOpDe = "Remote access kan alleen op de Windows-versie.";
inline constexpr std::string_view VoorEenSleutelVoorEenSupportmedewerker =
    "Voor een sleutel voor een supportmedewerker is een NetBird-token nodig.";
// The table gives this text a fixed key, so rewording it keeps its translations. The same holds
// for NieuwWachtwoordOnderwerp, UitnodigingOnderwerp and UitnodigingGaNaar.
inline constexpr std::string_view InlogcodeOnderwerp = "Inlogcode Orvanta";
// Each "\n\n" makes a blank line between paragraphs and counts in the exact lookup. In the key,
// the full stop and the line breaks after it are one "_", so it begins with
// "tekst.je_inlogcode_is_s_de_code".
inline constexpr std::string_view InlogcodeMail =
    "Je inlogcode is %s.\n\nDe code is 15 minuten geldig en werkt één keer.\n\nHeb je dit niet "
    "aangevraagd? Dan kun je deze mail negeren.";
inline constexpr std::string_view NieuwWachtwoordOnderwerp = "Nieuw wachtwoord Orvanta";
inline constexpr std::string_view NieuwWachtwoordMail =
    "Je code is %s.\n\nVul hem in op de pagina 'Nieuw wachtwoord'. De code is 15 minuten geldig en werkt één keer.";
inline constexpr std::string_view UitnodigingOnderwerp = "Uitnodiging Orvanta";
inline constexpr std::string_view UitnodigingWelkom = "Welkom bij %s.";
// Has no placeholder: it sends the reader to the administrator for the address. UitnodigingOpen is
// the form that carries the address itself.
inline constexpr std::string_view UitnodigingGaNaar =
    "Ga naar Orvanta (vraag je beheerder om het adres), kies Aanmelden en vul je e-mailadres en deze code in:";
// The slash is part of the text, so the value must not end in one; otherwise the result would hold
// "//aanmelden".
inline constexpr std::string_view UitnodigingOpen = "Open %s/aanmelden en vul je e-mailadres en deze code in:";
// The seven days are plain text in this form and in the short one below, so a change of the period
// touches both.
inline constexpr std::string_view UitnodigingCodeGeldig =
    "De code is 7 dagen geldig. Daarna kies je hoe je voortaan wilt inloggen (wachtwoord, code per mail "
    "of Microsoft) en stel je je tweede factor in met een authenticator-app.";
// Equals the longer text for the first 48 key characters, so both derive
// "tekst.de_code_is_7_dagen_geldig_daarna_kies_je_hoe_je". The later row gets "_2" behind it. Keep
// this one after the long form in the table, or the two exchange translations.
inline constexpr std::string_view UitnodigingCodeGeldigKort =
    "De code is 7 dagen geldig. Daarna kies je hoe je voortaan wilt inloggen en stel je je tweede "
    "factor in met een authenticator-app.";
}  // namespace tekst

// Short error texts that handlers send as the body of a plain-text HTTP error.
namespace foutmelding {
// Keys for this group are not derived but written out in foutTabel. Rewording a text here keeps
// its key, and a new constant needs a row there before FoutTekstSleutel can find it.
inline constexpr std::string_view OngeldigFormulier = "ongeldig formulier";
inline constexpr std::string_view AlleenBeheerder = "Alleen een beheerder kan dit.";
inline constexpr std::string_view Instellingen = "Je mag de instellingen niet beheren.";
inline constexpr std::string_view Opslaan = "opslaan mislukt";
inline constexpr std::string_view Gebruikers = "Je mag gebruikers niet beheren.";
inline constexpr std::string_view NietBeheren = "Je mag dit niet beheren.";
inline constexpr std::string_view AlleenServicemanager = "Alleen een service manager of beheerder kan dit.";
inline constexpr std::string_view Database = "databasefout";
inline constexpr std::string_view Archief = "Je mag het archief niet bekijken.";
inline constexpr std::string_view RapportenPlannen = "Je mag geen rapporten inplannen.";
// Shares its name with tekst::Rapportage but is a refusal, not a heading. The namespace decides
// which of the two a caller gets, so write it out where both are in reach.
inline constexpr std::string_view Rapportage = "Je mag de rapportage niet bekijken.";
inline constexpr std::string_view Opslagmap = "opslagmap aanmaken mislukt";
inline constexpr std::string_view Logo = "logo opslaan mislukt";
inline constexpr std::string_view Bestand = "bestand opslaan mislukt";
inline constexpr std::string_view AiSysteemaccount =
    "De melder is een systeemaccount: daar maakt de AI geen concept voor.";
inline constexpr std::string_view AiLokaalUit = "AI op je eigen computer staat niet aan.";
inline constexpr std::string_view Wijzigen = "wijzigen mislukt";
inline constexpr std::string_view Verwijderen = "verwijderen mislukt";
// One text for two causes: the reader is not told whether the upload was too large or invalid.
inline constexpr std::string_view Upload = "upload te groot of ongeldig";
inline constexpr std::string_view Token = "token maken mislukt";
inline constexpr std::string_view TicketMaken = "ticket aanmaken mislukt";
inline constexpr std::string_view Verbindingen = "te veel open verbindingen";
inline constexpr std::string_view Pdf = "pdf maken mislukt";
inline constexpr std::string_view OngeldigBericht = "ongeldig bericht";
inline constexpr std::string_view OnbekendBestand = "onbekend bestand";
inline constexpr std::string_view Prullenbak = "naar de prullenbak mislukt";
inline constexpr std::string_view LeegBericht = "leeg bericht";
inline constexpr std::string_view Keuren = "keuren mislukt";
inline constexpr std::string_view Kennisartikel = "kennisartikel maken mislukt";
inline constexpr std::string_view Gelijkzetten = "gelijkzetten mislukt";
inline constexpr std::string_view GeenToegang = "geen toegang";
inline constexpr std::string_view ExportWeg = "dit exportbestand staat er niet meer";
inline constexpr std::string_view Bot = "de bot is niet ingesteld";
inline constexpr std::string_view Aanmaken = "aanmaken mislukt";
inline constexpr std::string_view TeVeel = "Te veel verzoeken. Probeer het over een minuut opnieuw.";
// Speaks of a busy moment, where TeVeel speaks of too many requests. The minute is plain text in
// both and does not follow any setting by itself.
inline constexpr std::string_view TeDruk = "Het is nu te druk voor dit verzoek. Probeer het over een minuut opnieuw.";
inline constexpr std::string_view TeamVerplaatsen = "Naar dit team mag je geen tickets verplaatsen.";
inline constexpr std::string_view Sessie = "Je sessie is verlopen. Herlaad de pagina.";
inline constexpr std::string_view Problemen = "Je mag problemen niet beheren.";
inline constexpr std::string_view Auditlog = "Je mag het auditlog niet bekijken.";
inline constexpr std::string_view TicketsVerwijderen = "Je mag geen tickets verwijderen.";
inline constexpr std::string_view Teams = "Je mag geen teams beheren.";
inline constexpr std::string_view PrullenbakHerstellen = "Je mag de prullenbak niet herstellen.";
inline constexpr std::string_view Meldingen = "Je mag de meldingen niet instellen.";
inline constexpr std::string_view Koppelingen = "Je mag de koppelingen niet beheren.";
inline constexpr std::string_view Inventaris = "Je mag de inventaris niet beheren.";
inline constexpr std::string_view AiExtern = "Je mag de externe AI niet gebruiken.";
// Starts with the whole text of AiExtern and adds a request to ask an administrator. The exact
// lookup keeps the two apart; a lookup by prefix would mix them up.
inline constexpr std::string_view AiExternVraag =
    "Je mag de externe AI niet gebruiken. Vraag een beheerder om je toe te voegen.";
inline constexpr std::string_view GeenSleutel = "Er is nog geen sleutel.";
inline constexpr std::string_view GeenCertificaat = "Er is nog geen certificaat gemaakt.";
// "Agents" is written out in this text and the next, so both need an edit if that part of the
// program gets another name.
inline constexpr std::string_view BeheerderWijzigen = "Een beheerder wijzig je onder Agents.";
inline constexpr std::string_view BeheerderVerwijderen = "Een beheerder verwijder je onder Agents.";
inline constexpr std::string_view FormulierVerlopen =
    "Dit formulier is verlopen. Herlaad de pagina en probeer opnieuw.";
inline constexpr std::string_view NietGoedgekeurd = "Dit bestand is nog niet goedgekeurd.";
inline constexpr std::string_view LokaalModel = "Alleen een lokaal model mag.";
inline constexpr std::string_view BeheerderMaken = "Alleen een beheerder kan iemand beheerder maken.";
inline constexpr std::string_view BeheerderAccount = "Alleen een beheerder kan het account van een beheerder wijzigen.";
inline constexpr std::string_view AlleenAgent = "Alleen een agent kan dit.";
inline constexpr std::string_view AiServerUit = "AI op de server staat uit.";
// The fixed answers by error kind, where the error's own text may not reach the reader.
inline constexpr std::string_view Intern = "er ging iets mis";
inline constexpr std::string_view Ongeldig = "ongeldige invoer";
inline constexpr std::string_view NietGevonden = "niet gevonden";
inline constexpr std::string_view BestaatAl = "bestaat al";
inline constexpr std::string_view Tijdslimiet = "duurde te lang";
// This text and the three after it split the failures of an outside service: it answered with an
// error, could not be reached, refused the sign-in, or showed a certificate that was not accepted.
inline constexpr std::string_view Extern = "externe dienst gaf een fout";
inline constexpr std::string_view Verbinding = "externe dienst niet bereikbaar";
inline constexpr std::string_view Aanmelding = "externe dienst weigerde de aanmelding";
inline constexpr std::string_view Certificaat = "certificaat van de externe dienst niet geaccepteerd";
inline constexpr std::string_view SchijfVol = "de schijf is vol";
// The router's own answers for a path without a route and a method the route does not take.
inline constexpr std::string_view PaginaNietGevonden = "404 page not found";
// English on purpose of the lookup: this text and the one above are found only if they equal the
// router's answer to the letter, capitals included. Translating them here would break that match.
inline constexpr std::string_view MethodeNietToegestaan = "Method Not Allowed";
}  // namespace foutmelding

// One row of a translation table: a Dutch text and its catalogue key.
struct TekstRij {
    // A view, not a copy. The rows point at the constants above, which last as long as the
    // program; a row made from a temporary string would be left dangling.
    std::string_view nl;
    // Owned by the row, because a screen-text key can be put together at run time. The lookup
    // index holds views of this string, so it must not change once the table is built.
    std::string sleutel;
};

// The screen-text table, in its fixed order; built once, read-only afterwards.
std::span<const TekstRij> SchermTeksten();
// The error-text table.
std::span<const TekstRij> FoutTeksten();

// The key of a Dutch screen text or error text; nothing when the table lacks it.
std::optional<std::string_view> SchermTekstSleutel(std::string_view nl);
// Searches the error table alone, so a screen text gives nothing. "niet gevonden" gives
// "foutmelding.niet_gevonden", but "Niet gevonden" gives nothing. The view points into the table
// and needs no copy while the program runs.
std::optional<std::string_view> FoutTekstSleutel(std::string_view nl);

// The key a Dutch text gets: lower case, every run of other characters than
// a-z and 0-9 as one "_", trimmed of "_", cut to 48 characters, "tekst." in front.
std::string SleutelVoor(std::string_view nl);

}  // namespace orvanta::i18n
