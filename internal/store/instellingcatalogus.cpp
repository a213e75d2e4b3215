#include "store/instellingcatalogus.h"

#include <algorithm>
#include <unordered_map>

#include "log/log.h"
#include "store/tijd.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

using namespace inst;

constexpr const InstellingDef* kCatalogus[] = {
    &OrganisatieNaam,
    &OrganisatieEmail,
    &OrganisatieLogo,
    &InternDomeinen,
    &WachtrijInterval,
    &MededelingTekst,
    &MededelingStart,
    &MededelingEind,
    &PrivacyTekst,
    &PrivacyURL,
    &ActieVertraging,
    &Werkdagen,
    &WerkdagVan,
    &WerkdagTot,
    &SlaReactie1,
    &SlaOplossing1,
    &SlaReactie2,
    &SlaOplossing2,
    &SlaReactie3,
    &SlaOplossing3,
    &SlaReactieStandaard,
    &SlaOplossingStandaard,
    &TermijnAutomatisch,
    &Prioriteit1,
    &Prioriteit2,
    &Prioriteit3,
    &NummerPrefix,
    &NummerDatum,
    &NummerLengte,
    &NummerScheiding,
    &SyncUitschakelen,
    &HandmatigUitschakelenDagen,
    &HandmatigVerwijderDagen,
    &MelderZelfdeTeams,
    &RechtenPerTeam,
    &MeldingenPerTeam,
    &MeldingenKanaal,
    &TeamStandaard,
    &TeamsAgentNaam,
    &MelderVia,
    &AuditAan,
    &AuditInzage,
    &AuditBewaarDagen,
    &AchterProxy,
    &SessieInactiefUren,
    &TfaBeleid,
    &Poort,
    &HttpsPoort,
    &BewaarTijdlijnDagen,
    &BewaarMeldingenDagen,
    &BewaarMailDagen,
    &PrullenbakLegenDagen,
    &ArchiefNaJaren,
    &ArchiefVerwijderNaJaren,
    &BackupAantal,
    &BackupDagelijks,
    &InventarisIntervalUren,
    &SmtpTestFout,
    &SmtpTestNaar,
    &Taal,
    &MeldingTaal,
    &TaalFout,
    &TaalUitslag,
    &Tijdzone,
    &Startlijst,
    &RechtenBekeken,
    &BewaartermijnGekozen,
    &LogoVersie,
    &PubliekeURL,
    &UpdateManifest,
    &EigenNetwerk,
    &EigenNetwerkFout,
    &LocatieImport,
    &SjabloonWaarschuwing,
    &MeldingenGelijk,
    &MeldingOverDagen,
    &MelderNieuwAan,
    &MelderGeslotenAan,
    &MelderAntwoordAan,
    &MelderViaMail,
    &MelderViaTeams,
    &MelderVolglink,
    &MelderOpgelostAan,
    &MelderNieuwIntern,
    &MelderNieuwExtern,
    &MelderGeslotenIntern,
    &MelderGeslotenExtern,
    &MelderAntwoordIntern,
    &MelderAntwoordExtern,
    &BackupMap,
    &BackupMapFout,
    &BackupSleutelMee,
    &LaatsteBackup,
    &LaatsteBackupFout,
    &LaatsteBackupMap,
    &HerstelFout,
    &UpdateControle,
    &UpdateAuto,
    &UpdateTijd,
    &UpdateBackup,
    &UpdateNieuw,
    &UpdateDownload,
    &UpdateReleased,
    &UpdateSha256,
    &UpdateUitkomst,
    &UpdateOnecht,
    &UpdateLaatsteCheck,
    &UpdateAutoOp,
    &UpdateAutoUitkomst,
    &ArchiefLaatste,
    &ArchiefResultaat,
    &ArchiefFout,
    &ExportScheiding,
    &ExportLaatst,
    &ExportBestand,
    &ExportGrootte,
    &ExportRegels,
    &AuditOpruimOp,
    &AvgFout,
    &EntraLaatst,
    &EntraStart,
    &EntraFout,
    &EntraResultaat,
    &EntraFotosFout,
    &EntraRechten,
    &EntraRechtenOp,
    &GebruikersFout,
    &GebruikersLaatst,
    &LaatsteVerzendFout,
    &InventarisLaatst,
    &InventarisResultaat,
    &InventarisFout,
    &InventarisStap,
    &InventarisIntune,
    &InventarisBezig,
    &InventarisSerienummers,
    &MailVanaf,
    &MailAuthserv,
    &MailPostbusHoogste,
    &NummerReeks,
    &WachtrijVolgorde,
    &PoortTerugval,
    &PoortFout,
    &HttpsBron,
    &HttpsCert,
    &HttpsFout,
    &HttpsTerugval,
    &HttpsLeNaam,
    &HttpsLeControle,
    &HttpsCaCert,
    &HttpsCaNieuw,
    &HttpsNamen,
    &HttpsDoorsturen,
    &HttpsLeLaatst,
    &HttpsLeDns,
    &HttpsLeDnsLogin,
    &HttpsLeInvoer,
    &HttpsUploadVertrouwd,
    &HttpsWizardFout,
    &FirewallRegel,
    &FirewallVraag,
    &FirewallFout,
    &MsClient,
    &MsTenant,
    &EntraIntervalUren,
    &EntraFotos,
    &MsFuncties,
    &MsRechten,
    &MsLoginFout,
    &MsMailAan,
    &MsKanaalLezen,
    &MsKanaalPosten,
    &MsChatAan,
    &MsWizard,
    &MsStap,
    &MsKeuzeMail,
    &MsKeuzeChat,
    &MsKeuzeKanaalLezen,
    &MsKeuzeKanaalPosten,
    &MsKeuzeIntune,
    &MsManier,
    &MsKeuzeAccount,
    &MsKeuzeMailbox,
    &MsAccount,
    &MsScopes,
    &MsUserCode,
    &MsUri,
    &MsCodeTijd,
    &MsCodeDoel,
    &MsToestemmingDoor,
    &MsToestemmingScope,
    &MsFout,
    &MsGelukt,
    &MsTest,
    &IntuneCertFout,
    &IntuneTest,
    &MsTestOp,
    &MsTokenOp,
    &GraphTenant,
    &GraphClient,
    &GraphMailbox,
    &GraphAccount,
    &GraphTest,
    &GraphLog,
    &DeviceCode,
    &DeviceFout,
    &GraphBasis,
    &GraphLogin,
    &BotLogin,
    &BotAppID,
    &MailGedeeldAdres,
    &PostbusKeuze,
    &TeamsActief,
    &TeamsAccount,
    &TeamsTenant,
    &TeamsKanaalTeam,
    &TeamsKanaalTeamNaam,
    &TeamsKanaalID,
    &TeamsKanaalKanaalNaam,
    &MsGekoppeldOp,
    &TeamsLaatsteControle,
    &TeamsLaatsteFout,
    &TeamsKanaalSinds,
    &TeamsKanaalControle,
    &TeamsKanaalFout,
    &TeamsKanaalUitkomst,
    &TeamsKanaalUitkomstTijd,
    &MailUserCode,
    &MailUri,
    &MailClient,
    &MailStap,
    &MailFout,
    &MailTest,
    &GraphAfmeldClient,
    &GraphAfmeldMailbox,
    &TeamsKanaalLezenAan,
    &TeamsKanaalPostenAan,
    &TeamsChat,
    &TeamsEndpoint,
    &TeamsUserCode,
    &TeamsUri,
    &TeamsFout,
    &BronLaatsteUitkomst,
    &BronLaatsteFout,
    &CsvImportResultaat,
    &SmtpHost,
    &SmtpPoort,
    &SmtpGebruiker,
    &SmtpVan,
    &SmtpCertOverslaan,
    &AiProvider,
    &AiEndpoint,
    &AiModel,
    &AiVoorstel,
    &AiServer,
    &AiServerAgents,
    &AiExternAgents,
    &AiTimeout,
    &AiDenken,
    &AiVoorstelVanaf,
    &AiTickets,
    &AiModellen,
    &AiModellenFout,
    &AiModellenOp,
    &AiTicketsAantal,
    &AiTicketsOp,
    &AiTicketsFout,
    &TicketIndexVersie,
    &RemoteNetbirdStatus,
    &RemoteBezigSinds,
    &RemoteNetbirdIp,
    &RemoteNetbirdFqdn,
    &RemoteNetbirdPeer,
    &RemoteNetbirdVersie,
    &RemoteNetbirdLaatst,
    &RemoteNetbirdFout,
    &RemoteLog,
    &RemoteNetbirdManagement,
    &RemoteNetbirdGroep,
    &RemoteNetbirdGroepNaam,
    &MsRefresh,
    &MsCode,
    &MailCode,
    &TeamsCode,
    &GraphRefresh,
    &TeamsRefresh,
    &MailRefresh,
    &GraphGeheim,
    &BotGeheim,
    &IntuneCertPem,
    &RemoteNetbirdToken,
    &RemoteKeyNieuw,
    &RemoteKeySupport,
    &HttpsCaSleutel,
    &HttpsSleutel,
    &HttpsLeAccount,
    &HttpsLeDnsSleutel,
    &SmtpGeheim,
    &AiSleutel,
    &BackupWachtwoord,
    &VolgGeheim,
};

// A whole number written plainly (white space around it allowed), nothing more.
std::optional<int64_t> leesGetal(std::string_view waarde) {
    return text::ParseInt(text::Trim(waarde));
}

bool isMoment(std::string_view w) {
    if (w.empty()) return true;
    if (w.size() == 10) return LeesDatum(w).has_value();
    return LeesInvoerTijd(w, sla::Zone::UTC()).has_value();
}

}  // namespace

int64_t InstellingDef::standaardGetal() const {
    return leesGetal(standaard).value_or(0);
}

Weigering Toets(const InstellingDef& def, std::string_view waarde) {
    if (text::Length(waarde) > def.maxLengte) return Weigering::teLang;
    switch (def.soort) {
        case InstellingSoort::getal: {
            const auto n = leesGetal(waarde);
            if (!n) return Weigering::geenGetal;
            return *n < def.min || *n > def.max ? Weigering::buitenBereik : Weigering::geen;
        }
        case InstellingSoort::schakelaar:
            return waarde == "1" || waarde == "0" ? Weigering::geen : Weigering::geenKeuze;
        case InstellingSoort::keuze:
            return std::find(def.keuzes.begin(), def.keuzes.end(), waarde) != def.keuzes.end() ? Weigering::geen
                                                                                               : Weigering::geenKeuze;
        case InstellingSoort::adres:
            return waarde.empty() || waarde.starts_with("https://") || waarde.starts_with("http://")
                       ? Weigering::geen
                       : Weigering::geenAdres;
        case InstellingSoort::moment:
            return isMoment(waarde) ? Weigering::geen : Weigering::geenMoment;
        case InstellingSoort::tekst:
        case InstellingSoort::geheim:
            return Weigering::geen;
    }
    return Weigering::geen;
}

std::span<const InstellingDef* const> Catalogus() {
    return kCatalogus;
}

const InstellingDef* ZoekInstelling(std::string_view sleutel) {
    static const auto sleutels = [] {
        std::unordered_map<std::string_view, const InstellingDef*> m;
        for (const InstellingDef* def : kCatalogus)
            if (!def->familie) m.emplace(def->sleutel, def);
        return m;
    }();
    if (const auto it = sleutels.find(sleutel); it != sleutels.end()) return it->second;
    for (const InstellingDef* def : kCatalogus)
        if (def->familie && sleutel.size() > def->sleutel.size() && sleutel.starts_with(def->sleutel)) return def;
    return nullptr;
}

bool IsGedeclareerd(std::string_view sleutel) {
    return ZoekInstelling(sleutel) != nullptr;
}

void InstellingLezer::meldOnbruikbaar(const InstellingDef& def, const std::string& waarde, std::string_view gebruikt) {
    // Cut long values: the log line names the setting, not its whole content. A
    // secret's value is never written.
    const std::string getoond = def.soort == InstellingSoort::geheim ? "(geheim)"
                                : waarde.size() > 40                 ? waarde.substr(0, 40) + "..."
                                                                     : waarde;
    std::string gemeld = std::string(def.sleutel) + "=" + waarde;
    {
        std::lock_guard slot(gemeldMu_);
        if (!gemeld_.insert(std::move(gemeld)).second) return;
    }
    std::string regel = "instelling " + std::string(def.sleutel) + " = " + getoond;
    if (def.soort == InstellingSoort::getal)
        regel += " ligt buiten " + std::to_string(def.min) + " tot en met " + std::to_string(def.max);
    else
        regel += " is niet te gebruiken";
    log::Line(regel + "; " + std::string(gebruikt) + " wordt gebruikt");
}

int64_t InstellingLezer::Getal(const InstellingDef& def) {
    const std::string waarde = Instelling(def.sleutel);
    if (waarde.empty()) return def.standaardGetal();
    const auto n = leesGetal(waarde);
    if (n && *n >= def.min && *n <= def.max) return *n;
    const int64_t gebruikt = n && def.klem ? std::clamp(*n, def.min, def.max) : def.standaardGetal();
    meldOnbruikbaar(def, waarde, std::to_string(gebruikt));
    return gebruikt;
}

bool InstellingLezer::Aan(const InstellingDef& def) {
    const std::string waarde = Instelling(def.sleutel);
    if (waarde == "1" || waarde == "0") return waarde == "1";
    return def.standaard == "1";
}

std::string InstellingLezer::Tekst(const InstellingDef& def) {
    if (def.soort == InstellingSoort::geheim) return {};
    std::string waarde = Instelling(def.sleutel);
    if (waarde.empty() && def.soort != InstellingSoort::keuze) return waarde;
    if (Toets(def, waarde) == Weigering::geen) return waarde;
    meldOnbruikbaar(def, waarde, std::string(def.standaard));
    return std::string(def.standaard);
}

}  // namespace orvanta::store
