/*
 * Builds the two tables that pair a text with its catalogue key, and answers lookups in them. The
 * screen table derives its keys through SleutelVoor unless a row fixes one, and numbers the
 * clashes; the error table has its keys written out. Each table is a local static, built at first
 * use and left unchanged, and each index is made from its finished table. The indexes hold views
 * into the table's strings, so a table must not change once its index exists.
 */
#include "i18n/schermteksten.h"

#include <map>
#include <set>
#include <vector>

namespace orvanta::i18n {

namespace {

// One source row of the screen table. A new `tekst` constant needs a row in the list below:
// without it SchermTekstSleutel finds nothing and taal_teksten writes no entry for it.
struct Rij {
    std::string_view nl;
    std::string_view sleutel = {};  // only where it is not derived from the text
};

// The four texts that name the product carry a fixed key.
constexpr Rij schermRijen[] = {
    {tekst::TeamsChatMetS},
    {tekst::TeamsChat},
    {tekst::TeamsKanaalS},
    {tekst::TeamsKanaal},
    {tekst::MailVanS},
    {tekst::Mail},
    {tekst::Portaal},
    {tekst::DezeTeamsChat},
    {tekst::DitTicketHoortNietMeerBij},
    {tekst::DitTicketHoortNietBijEen},
    {tekst::PostenInHetKanaalStaatUit},
    {tekst::HetTeamsKanaal},
    {tekst::DitIsGeenGeldigCcAdres},
    {tekst::MaximaalTienCcAdressen},
    {tekst::STeLaat},
    {tekst::OverS},
    {tekst::EenMinuut},
    {tekst::DMinuten},
    {tekst::EenUur},
    {tekst::DUur},
    {tekst::EenDag},
    {tekst::DDagen},
    {tekst::TeLaat},
    {tekst::Vandaag},
    {tekst::Morgen},
    {tekst::NogGeenData},
    {tekst::KommaUur},
    {tekst::KommaDagen},
    {tekst::DeTekstNaarDeAiWas},
    {tekst::Rapportage},
    {tekst::RapportageKlein},
    {tekst::TM},
    {tekst::Binnen},
    {tekst::Opgelost},
    {tekst::Gesloten},
    {tekst::NogOpen},
    {tekst::GemEersteReactieUur},
    {tekst::GemDoorlooptijdUur},
    {tekst::OpTijd},
    {tekst::MetDeadline},
    {tekst::PerTeam},
    {tekst::PerAgent},
    {tekst::PerCategorie},
    {tekst::PerPrioriteit},
    {tekst::PerSoort},
    {tekst::Aantal},
    {tekst::Dag},
    {tekst::Kerncijfers},
    {tekst::Binnengekomen},
    {tekst::GemEersteReactie},
    {tekst::GemDoorlooptijd},
    {tekst::Uur},
    {tekst::OpTijdOpgelost},
    {tekst::DVanDProcent},
    {tekst::KiesEenBestand},
    {tekst::TaalBewaardUitslag},
    {tekst::PoortDIsNietTeGebruiken},
    {tekst::ZoekenInMicrosoft365LukteNiet},
    {tekst::CertificaatGemaaktDownloadHetEnZet},
    {tekst::DezeCodeIsAlGebruiktVraag},
    {tekst::DeCodeIsVerlopen15Minuten},
    {tekst::DeAanmeldingIsVerlopenOfHoort},
    {tekst::MicrosoftHeeftNogGeenToestemmingVoor},
    {tekst::VulEerstHetMailboxadresIn},
    {tekst::MailboxKoppelenMisluktS},
    {tekst::VulEerstHetMicrosoft365Domein},
    {tekst::VulHetAdresVanDeGedeelde},
    {tekst::VraagEerstEenNieuweCodeAan},
    {tekst::KiesEerstHetAccountVoorContact},
    {tekst::DitAccountMagGeenToestemmingGeven},
    {tekst::MicrosoftVraagtEerstToestemmingVanEen},
    {tekst::ToestemmingGegevenKonNietControlerenWelk},
    {tekst::HetAccountDatIsAangemeldKon},
    {tekst::DatLijktGeenClientIdJe},
    {tekst::VulOokDeDirectoryTenantId},
    {tekst::DatIsGeenGeldigeDirectoryTenant},
    {tekst::VulHetEMailadresVanHet},
    {tekst::DeKoppelingIsGewistDeApp},
    {tekst::KiesEerstEenTeam},
    {tekst::JeBentAangemeldAlsSMaar},
    {tekst::DeVorigePogingIsAfgebrokenProbeer},
    {tekst::VulEenNetbirdTokenIn},
    {tekst::VulEerstEenNetbirdTokenIn},
    {tekst::KiesEerstDeGroepWaarinDeze},
    {tekst::DatLijktGeenGeldigeNetbirdSetupkey},
    {tekst::RemoteAccessKanAlleenOpDe},
    {tekst::VoorEenSleutelVoorEenSupportmedewerker},
    {tekst::InlogcodeOnderwerp, "tekst.inlogcode_brennick"},
    {tekst::InlogcodeMail},
    {tekst::NieuwWachtwoordOnderwerp, "tekst.nieuw_wachtwoord_brennick"},
    {tekst::NieuwWachtwoordMail},
    {tekst::UitnodigingOnderwerp, "tekst.uitnodiging_brennick"},
    {tekst::UitnodigingWelkom},
    {tekst::UitnodigingGaNaar, "tekst.ga_naar_brennick_vraag_je_beheerder_om_het_adr"},
    {tekst::UitnodigingOpen},
    {tekst::UitnodigingCodeGeldig},
    {tekst::UitnodigingCodeGeldigKort},
};

// Row order is part of the result. Of two texts with the same derived key, the first row keeps the
// plain key, so exchanging such rows also exchanges their keys and the translations stored under
// them.
const std::vector<TekstRij>& schermTabel() {
    static const std::vector<TekstRij> tabel = [] {
        std::vector<TekstRij> rijen;
        std::set<std::string> gebruikt;
        for (const auto& r : schermRijen) {
            std::string sleutel = r.sleutel.empty() ? SleutelVoor(r.nl) : std::string(r.sleutel);
            // A second text with the same key gets "_2" (then "_3").
            std::string basis = sleutel;
            // "Rapportage" and "rapportage" both derive "tekst.rapportage". The first keeps it;
            // the second finds it taken and becomes "tekst.rapportage_2". The number goes behind
            // `basis`, not behind the last attempt, so a third clash would give "_3" and not
            // "_2_3".
            for (int n = 2; gebruikt.contains(sleutel); ++n) sleutel = basis + "_" + std::to_string(n);
            // The set takes a copy of the final key, number included, before the row below takes
            // over the string. Fixed keys pass through here too, so a derived key cannot repeat
            // one.
            gebruikt.insert(sleutel);
            rijen.push_back({r.nl, std::move(sleutel)});
        }
        return rijen;
    }();
    return tabel;
}

// These keys are written by hand, so rewording an error text leaves its key alone. Nothing here
// numbers a clash: a new row needs a key that no other row has.
const std::vector<TekstRij>& foutTabel() {
    static const std::vector<TekstRij> tabel = {
        {foutmelding::OngeldigFormulier, "foutmelding.ongeldig_formulier"},
        {foutmelding::AlleenBeheerder, "foutmelding.alleen_beheerder"},
        {foutmelding::Instellingen, "foutmelding.instellingen"},
        {foutmelding::Opslaan, "foutmelding.opslaan"},
        {foutmelding::Gebruikers, "foutmelding.gebruikers"},
        {foutmelding::NietBeheren, "foutmelding.niet_beheren"},
        {foutmelding::AlleenServicemanager, "foutmelding.alleen_servicemanager"},
        {foutmelding::Database, "foutmelding.database"},
        {foutmelding::Archief, "foutmelding.archief"},
        {foutmelding::RapportenPlannen, "foutmelding.rapporten_plannen"},
        {foutmelding::Rapportage, "foutmelding.rapportage"},
        {foutmelding::Opslagmap, "foutmelding.opslagmap"},
        {foutmelding::Logo, "foutmelding.logo"},
        {foutmelding::Bestand, "foutmelding.bestand"},
        {foutmelding::AiSysteemaccount, "foutmelding.ai_systeemaccount"},
        {foutmelding::AiLokaalUit, "foutmelding.ai_lokaal_uit"},
        {foutmelding::Wijzigen, "foutmelding.wijzigen"},
        {foutmelding::Verwijderen, "foutmelding.verwijderen"},
        {foutmelding::Upload, "foutmelding.upload"},
        {foutmelding::Token, "foutmelding.token"},
        {foutmelding::TicketMaken, "foutmelding.ticket_maken"},
        {foutmelding::Verbindingen, "foutmelding.verbindingen"},
        {foutmelding::Pdf, "foutmelding.pdf"},
        {foutmelding::OngeldigBericht, "foutmelding.ongeldig_bericht"},
        {foutmelding::OnbekendBestand, "foutmelding.onbekend_bestand"},
        {foutmelding::Prullenbak, "foutmelding.prullenbak"},
        {foutmelding::LeegBericht, "foutmelding.leeg_bericht"},
        {foutmelding::Keuren, "foutmelding.keuren"},
        {foutmelding::Kennisartikel, "foutmelding.kennisartikel"},
        {foutmelding::Gelijkzetten, "foutmelding.gelijkzetten"},
        {foutmelding::GeenToegang, "foutmelding.geen_toegang"},
        {foutmelding::ExportWeg, "foutmelding.export_weg"},
        {foutmelding::Bot, "foutmelding.bot"},
        {foutmelding::Aanmaken, "foutmelding.aanmaken"},
        {foutmelding::TeVeel, "foutmelding.te_veel"},
        {foutmelding::TeamVerplaatsen, "foutmelding.team_verplaatsen"},
        {foutmelding::Sessie, "foutmelding.sessie"},
        {foutmelding::Problemen, "foutmelding.problemen"},
        {foutmelding::Auditlog, "foutmelding.auditlog"},
        {foutmelding::TicketsVerwijderen, "foutmelding.tickets_verwijderen"},
        {foutmelding::Teams, "foutmelding.teams"},
        {foutmelding::PrullenbakHerstellen, "foutmelding.prullenbak_herstellen"},
        {foutmelding::Meldingen, "foutmelding.meldingen"},
        {foutmelding::Koppelingen, "foutmelding.koppelingen"},
        {foutmelding::Inventaris, "foutmelding.inventaris"},
        {foutmelding::AiExtern, "foutmelding.ai_extern"},
        {foutmelding::AiExternVraag, "foutmelding.ai_extern_vraag"},
        {foutmelding::GeenSleutel, "foutmelding.geen_sleutel"},
        {foutmelding::GeenCertificaat, "foutmelding.geen_certificaat"},
        {foutmelding::BeheerderWijzigen, "foutmelding.beheerder_wijzigen"},
        {foutmelding::BeheerderVerwijderen, "foutmelding.beheerder_verwijderen"},
        {foutmelding::FormulierVerlopen, "foutmelding.formulier_verlopen"},
        {foutmelding::TeDruk, "foutmelding.te_druk"},
        {foutmelding::NietGoedgekeurd, "foutmelding.niet_goedgekeurd"},
        {foutmelding::LokaalModel, "foutmelding.lokaal_model"},
        {foutmelding::BeheerderMaken, "foutmelding.beheerder_maken"},
        {foutmelding::BeheerderAccount, "foutmelding.beheerder_account"},
        {foutmelding::AlleenAgent, "foutmelding.alleen_agent"},
        {foutmelding::AiServerUit, "foutmelding.ai_server_uit"},
        {foutmelding::Intern, "foutmelding.intern"},
        {foutmelding::Ongeldig, "foutmelding.ongeldig"},
        {foutmelding::NietGevonden, "foutmelding.niet_gevonden"},
        {foutmelding::BestaatAl, "foutmelding.bestaat_al"},
        {foutmelding::Tijdslimiet, "foutmelding.tijdslimiet"},
        {foutmelding::Extern, "foutmelding.extern"},
        {foutmelding::Verbinding, "foutmelding.verbinding"},
        {foutmelding::Aanmelding, "foutmelding.aanmelding"},
        {foutmelding::Certificaat, "foutmelding.certificaat"},
        {foutmelding::SchijfVol, "foutmelding.schijf_vol"},
        {foutmelding::PaginaNietGevonden, "foutmelding.pagina_niet_gevonden"},
        {foutmelding::MethodeNietToegestaan, "foutmelding.methode_niet_toegestaan"},
    };
    return tabel;
}

using Index = std::map<std::string_view, std::string_view>;

// The map stores views and copies no text. It may be used only as long as `tabel` lives and keeps
// its strings, which the static tables do; a temporary table would leave the views dangling.
Index indexVan(const std::vector<TekstRij>& tabel) {
    Index i;
    // emplace keeps an entry that is already there, so if a text stood in two rows the first row's
    // key would win.
    for (const auto& r : tabel) i.emplace(r.nl, r.sleutel);
    return i;
}

// Compares whole texts byte by byte, without trimming or case folding. The view it returns points
// into the table row, not into the map.
std::optional<std::string_view> zoek(const Index& index, std::string_view nl) {
    auto it = index.find(nl);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// The span covers the static table itself, so it stays valid until static objects are destroyed at
// exit.
std::span<const TekstRij> SchermTeksten() {
    return schermTabel();
}
std::span<const TekstRij> FoutTeksten() {
    return foutTabel();
}

std::optional<std::string_view> SchermTekstSleutel(std::string_view nl) {
    // The table is complete before this index is, so at exit the index goes first and never
    // outlives the strings it points to. The language makes sure that this runs once, also when
    // several threads call at the same time.
    static const Index index = indexVan(schermTabel());
    return zoek(index, nl);
}

std::optional<std::string_view> FoutTekstSleutel(std::string_view nl) {
    static const Index index = indexVan(foutTabel());
    return zoek(index, nl);
}

// Goes through the text once. "Gem. eerste reactie (uur)" becomes "tekst.gem_eerste_reactie_uur":
// the full stop with its space gives one "_", so does the space with the bracket, and the closing
// bracket gives none.
std::string SleutelVoor(std::string_view nl) {
    std::string k;
    // Remembers that a separator is due. It is written only when the next letter or digit arrives,
    // which folds a run into one "_" and leaves none at the start or end.
    bool streep = false;
    for (char c : nl) {
        // Lowers ASCII capitals only, so the key does not depend on the locale. The bytes of a
        // letter such as "é" count as separators: "één keer" would give "n_keer".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (streep && !k.empty()) k += '_';
            streep = false;
            k += c;
        } else {
            streep = true;
        }
    }
    // The cut can fall on a "_", hence the trimming after it. DatLijktGeenClientIdJe has the
    // separator after "entra" as its 48th character and keeps 47, up to "bij_entra". By now `k` is
    // pure ASCII, so no character is split.
    if (k.size() > 48) k.resize(48);
    while (!k.empty() && k.back() == '_') k.pop_back();
    // The prefix is not part of the 48, and neither is a number added later. A text without any
    // ASCII letter or digit gives the bare "tekst.".
    return "tekst." + k;
}

}  // namespace orvanta::i18n
