/*
 * Lists the declared settings and guards their values on the way in and on the way out. Toets
 * judges a value against its definition and gives a reason for refusal, which WeigeringTekst puts
 * into words. InstellingLezer reads stored text and falls back to a usable value when the text
 * does not fit, so a bad row does not stop a reader. Getal and Tekst report such a fallback
 * through meldOnbruikbaar, which remembers under a lock what it has already logged. Keys are
 * looked up exactly first and then by the prefix of a family.
 */
#include "store/instellingcatalogus.h"

#include <algorithm>
#include <unordered_map>

#include "log/log.h"
#include "store/tijd.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

// A definition has to be in this list for ZoekInstelling and Catalogus to find it; the readers
// below take a definition directly and do not consult it. The order is the one Catalogus hands
// out, and it decides which family wins when two prefixes fit the same key.
constexpr const InstellingDef* kCatalogus[] = {
    &inst::OrganisatieNaam,
    &inst::OrganisatieEmail,
    &inst::OrganisatieLogo,
    &inst::InternDomeinen,
    &inst::WachtrijInterval,
    &inst::MededelingTekst,
    &inst::MededelingStart,
    &inst::MededelingEind,
    &inst::PrivacyTekst,
    &inst::PrivacyURL,
    &inst::ActieVertraging,
    &inst::Werkdagen,
    &inst::WerkdagVan,
    &inst::WerkdagTot,
    &inst::SlaReactie1,
    &inst::SlaOplossing1,
    &inst::SlaReactie2,
    &inst::SlaOplossing2,
    &inst::SlaReactie3,
    &inst::SlaOplossing3,
    &inst::SlaReactieStandaard,
    &inst::SlaOplossingStandaard,
    &inst::TermijnAutomatisch,
    &inst::Prioriteit1,
    &inst::Prioriteit2,
    &inst::Prioriteit3,
    &inst::NummerPrefix,
    &inst::NummerDatum,
    &inst::NummerLengte,
    &inst::NummerScheiding,
    &inst::SyncUitschakelen,
    &inst::HandmatigUitschakelenDagen,
    &inst::HandmatigVerwijderDagen,
    &inst::MelderZelfdeTeams,
    &inst::RechtenPerTeam,
    &inst::MeldingenPerTeam,
    &inst::MeldingenKanaal,
    &inst::TeamStandaard,
    &inst::TeamsAgentNaam,
    &inst::MelderVia,
    &inst::AuditAan,
    &inst::AuditInzage,
    &inst::AuditBewaarDagen,
    &inst::AchterProxy,
    &inst::SessieInactiefUren,
    &inst::TfaBeleid,
    &inst::Poort,
    &inst::HttpsPoort,
    &inst::BewaarTijdlijnDagen,
    &inst::BewaarMeldingenDagen,
    &inst::BewaarMailDagen,
    &inst::PrullenbakLegenDagen,
    &inst::ArchiefNaJaren,
    &inst::ArchiefVerwijderNaJaren,
    &inst::BackupAantal,
    &inst::BackupDagelijks,
    &inst::InventarisIntervalUren,
    &inst::SmtpTestNaar,
    &inst::Taal,
    &inst::MeldingTaal,
    &inst::Tijdzone,
    &inst::BewaartermijnGekozen,
    &inst::LogoVersie,
    &inst::PubliekeURL,
    &inst::UpdateManifest,
    &inst::EigenNetwerk,
    &inst::EigenNetwerkFout,
    &inst::MeldingOverDagen,
    &inst::MelderNieuwAan,
    &inst::MelderGeslotenAan,
    &inst::MelderAntwoordAan,
    &inst::MelderViaMail,
    &inst::MelderViaTeams,
    &inst::MelderVolglink,
    &inst::MelderOpgelostAan,
    &inst::MelderNieuwIntern,
    &inst::MelderNieuwExtern,
    &inst::MelderGeslotenIntern,
    &inst::MelderGeslotenExtern,
    &inst::MelderAntwoordIntern,
    &inst::MelderAntwoordExtern,
    &inst::BackupMap,
    &inst::BackupSleutelMee,
    &inst::UpdateControle,
    &inst::UpdateAuto,
    &inst::UpdateTijd,
    &inst::UpdateBackup,
    &inst::ExportScheiding,
    &inst::EntraStart,
    &inst::MailVanaf,
    &inst::MailAuthserv,
    &inst::MailPostbusHoogste,
    &inst::NummerReeks,
    &inst::WachtrijVolgorde,
    &inst::HttpsBron,
    &inst::HttpsCert,
    &inst::HttpsLeNaam,
    &inst::HttpsLeControle,
    &inst::HttpsCaCert,
    &inst::HttpsNamen,
    &inst::HttpsDoorsturen,
    &inst::HttpsLeDns,
    &inst::HttpsLeDnsLogin,
    &inst::HttpsLeInvoer,
    &inst::HttpsUploadVertrouwd,
    &inst::FirewallRegel,
    &inst::MsClient,
    &inst::MsTenant,
    &inst::EntraIntervalUren,
    &inst::EntraFotos,
    &inst::MsFuncties,
    &inst::MsMailAan,
    &inst::MsKanaalLezen,
    &inst::MsKanaalPosten,
    &inst::MsChatAan,
    &inst::MsAccount,
    &inst::MsScopes,
    &inst::MsToestemmingDoor,
    &inst::MsToestemmingScope,
    &inst::MsTokenOp,
    &inst::GraphTenant,
    &inst::GraphClient,
    &inst::GraphMailbox,
    &inst::GraphAccount,
    &inst::GraphBasis,
    &inst::GraphLogin,
    &inst::BotLogin,
    &inst::BotAppID,
    &inst::MailGedeeldAdres,
    &inst::PostbusKeuze,
    &inst::TeamsActief,
    &inst::TeamsAccount,
    &inst::TeamsTenant,
    &inst::TeamsKanaalTeam,
    &inst::TeamsKanaalTeamNaam,
    &inst::TeamsKanaalID,
    &inst::TeamsKanaalKanaalNaam,
    &inst::MsGekoppeldOp,
    &inst::TeamsKanaalSinds,
    &inst::MailClient,
    &inst::GraphAfmeldClient,
    &inst::GraphAfmeldMailbox,
    &inst::TeamsKanaalLezenAan,
    &inst::TeamsKanaalPostenAan,
    &inst::TeamsChat,
    &inst::TeamsEndpoint,
    &inst::SmtpHost,
    &inst::SmtpPoort,
    &inst::SmtpGebruiker,
    &inst::SmtpVan,
    &inst::SmtpCertOverslaan,
    &inst::AiProvider,
    &inst::AiEndpoint,
    &inst::AiModel,
    &inst::AiVoorstel,
    &inst::AiServer,
    &inst::AiServerAgents,
    &inst::AiExternAgents,
    &inst::AiTimeout,
    &inst::AiDenken,
    &inst::AiVoorstelVanaf,
    &inst::AiTickets,
    &inst::TicketIndexVersie,
    &inst::RemoteNetbirdManagement,
    &inst::RemoteNetbirdGroep,
    &inst::RemoteNetbirdGroepNaam,
    &inst::MsRefresh,
    &inst::MsCode,
    &inst::MailCode,
    &inst::TeamsCode,
    &inst::GraphRefresh,
    &inst::TeamsRefresh,
    &inst::MailRefresh,
    &inst::GraphGeheim,
    &inst::BotGeheim,
    &inst::IntuneCertPem,
    &inst::RemoteNetbirdToken,
    &inst::RemoteKeyNieuw,
    &inst::RemoteKeySupport,
    &inst::HttpsCaSleutel,
    &inst::HttpsSleutel,
    &inst::HttpsLeAccount,
    &inst::HttpsLeDnsSleutel,
    &inst::SmtpGeheim,
    &inst::AiSleutel,
    &inst::BackupWachtwoord,
    &inst::VolgGeheim,
};

// A whole number written plainly (white space around it allowed), nothing more.
std::optional<int64_t> leesGetal(std::string_view waarde) {
    // Toets, Getal and standaardGetal all parse through here, so a spelling that is accepted on
    // checking, such as " 42 ", is also understood on reading.
    return text::ParseInt(text::Trim(waarde));
}

// Empty means no moment set and is accepted. Ten bytes is the length of a date such as 2024-05-01,
// and such a value is tried as a date only. For the rest either time notation will do; the zone
// has no influence on the answer, because only whether it parses is used.
bool isMoment(std::string_view w) {
    if (w.empty()) return true;
    if (w.size() == 10) return LeesDatum(w).has_value();
    return LeesInvoerTijd(w, sla::Zone::UTC()).has_value() || LeesTijd(w).has_value();
}

}  // namespace

// The default is declared as text, like a stored value; one that is not a number counts as 0.
int64_t InstellingDef::standaardGetal() const {
    return leesGetal(standaard).value_or(0);
}

// Length comes first and holds for every kind, so an overlong value is reported as teLang even
// when it is also not a number.
Weigering Toets(const InstellingDef& def, std::string_view waarde) {
    if (text::Length(waarde) > def.maxLengte) return Weigering::teLang;
    switch (def.soort) {
        case InstellingSoort::getal: {
            const auto n = leesGetal(waarde);
            if (!n) return Weigering::geenGetal;
            // Both bounds belong to the range: with min 1 and max 10, the values 1 and 10 pass and
            // 0 and 11 are buitenBereik.
            return *n < def.min || *n > def.max ? Weigering::buitenBereik : Weigering::geen;
        }
        case InstellingSoort::schakelaar:
            // Compared literally, without the trimming that numbers get: " 1" is refused.
            return waarde == "1" || waarde == "0" ? Weigering::geen : Weigering::geenKeuze;
        case InstellingSoort::keuze:
            // The match is exact, capitals included. An empty value passes only if the definition
            // lists it as a choice.
            return std::find(def.keuzes.begin(), def.keuzes.end(), waarde) != def.keuzes.end() ? Weigering::geen
                                                                                               : Weigering::geenKeuze;
        case InstellingSoort::adres:
            // Empty stands for no address. Otherwise only the start is compared, in lower case,
            // and what follows it is not examined.
            return waarde.empty() || waarde.starts_with("https://") || waarde.starts_with("http://")
                       ? Weigering::geen
                       : Weigering::geenAdres;
        case InstellingSoort::moment:
            return isMoment(waarde) ? Weigering::geen : Weigering::geenMoment;
        case InstellingSoort::tekst:
        // Free text and secrets have no form to check; the length above is their only limit.
        case InstellingSoort::geheim:
            return Weigering::geen;
    }
    return Weigering::geen;
}

// The texts are fragments without capital or full stop, to be placed in a longer message. They are
// views of literals and stay valid; geen gives an empty view.
std::string_view WeigeringTekst(Weigering w) {
    switch (w) {
        case Weigering::geen:
            return {};
        case Weigering::geenGetal:
            return "geen getal";
        case Weigering::buitenBereik:
            return "buiten het bereik";
        case Weigering::teLang:
            return "te lang";
        case Weigering::geenKeuze:
            return "geen van de keuzes";
        case Weigering::geenAdres:
            return "geen webadres";
        case Weigering::geenMoment:
            return "geen datum of tijd";
    }
    return {};
}

// A view of the static list, so it costs no copy and can be kept.
std::span<const InstellingDef* const> Catalogus() {
    return kCatalogus;
}

// Returns nullptr for an undeclared key. An exact key goes before a family, so a setting whose
// name happens to start with a family's prefix keeps its own definition.
const InstellingDef* ZoekInstelling(std::string_view sleutel) {
    // Built once, on the first call; C++ makes that initialisation safe when threads arrive
    // together. Families stay out of the map because their key is only a prefix.
    static const auto sleutels = [] {
        std::unordered_map<std::string_view, const InstellingDef*> m;
        for (const InstellingDef* def : kCatalogus)
            if (!def->familie) m.emplace(def->sleutel, def);
        return m;
    }();
    if (const auto it = sleutels.find(sleutel); it != sleutels.end()) return it->second;
    // The key must be longer than the prefix: a family "x_" matches "x_1" but not "x_" itself. The
    // first family in list order that fits is returned.
    for (const InstellingDef* def : kCatalogus)
        if (def->familie && sleutel.size() > def->sleutel.size() && sleutel.starts_with(def->sleutel)) return def;
    return nullptr;
}

bool IsGedeclareerd(std::string_view sleutel) {
    return ZoekInstelling(sleutel) != nullptr;
}

// Logs a given combination of key and value once per reader, since settings may be read over and
// over. A different bad value for the same key is reported again.
void InstellingLezer::meldOnbruikbaar(const InstellingDef& def, const std::string& waarde, std::string_view gebruikt) {
    // Cut long values: the log line names the setting, not its whole content. A
    // secret's value is never written.
    const std::string getoond = def.soort == InstellingSoort::geheim ? "(geheim)"
                                : waarde.size() > 40                 ? waarde.substr(0, 40) + "..."
                                                                     : waarde;
    // The uncut value is used here, so two long values that share their first 40 bytes still count
    // as different.
    std::string gemeld = std::string(def.sleutel) + "=" + waarde;
    {
        // The lock covers only the set and is released before the line is logged, so other threads
        // do not wait for the log. insert reports false in second when the combination was already
        // there.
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

// An empty value gives the default without a log line. With bounds 1 to 30, a stored 45 becomes 30
// if the definition has klem and the default if not; text that is no number always gives the
// default.
int64_t InstellingLezer::Getal(const InstellingDef& def) {
    const std::string waarde = Instelling(def.sleutel);
    if (waarde.empty()) return def.standaardGetal();
    const auto n = leesGetal(waarde);
    if (n && *n >= def.min && *n <= def.max) return *n;
    // n is tested first because clamp needs a number; the fallback is worked out before the
    // report, which names it.
    const int64_t gebruikt = n && def.klem ? std::clamp(*n, def.min, def.max) : def.standaardGetal();
    meldOnbruikbaar(def, waarde, std::to_string(gebruikt));
    return gebruikt;
}

// Anything but a literal "1" or "0", empty included, gives the default, and nothing is logged.
bool InstellingLezer::Aan(const InstellingDef& def) {
    const std::string waarde = Instelling(def.sleutel);
    if (waarde == "1" || waarde == "0") return waarde == "1";
    return def.standaard == "1";
}

std::string InstellingLezer::Tekst(const InstellingDef& def) {
    // A secret is not handed out through this reader: the caller gets an empty text and the stored
    // value is not even fetched.
    if (def.soort == InstellingSoort::geheim) return {};
    std::string waarde = Instelling(def.sleutel);
    // Empty is a valid answer for the other kinds and is returned instead of the default. A choice
    // goes on to Toets, so an empty one becomes the default unless it is among the choices.
    if (waarde.empty() && def.soort != InstellingSoort::keuze) return waarde;
    // The same test as for a new value, so text stored earlier that no longer fits the definition
    // is replaced by the default on reading; the stored row is left as it is.
    if (Toets(def, waarde) == Weigering::geen) return waarde;
    meldOnbruikbaar(def, waarde, std::string(def.standaard));
    return std::string(def.standaard);
}

}  // namespace orvanta::store
