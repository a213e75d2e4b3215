// The settings of the other services: the CSV import, outgoing mail, AI assistance and
// remote access.
#pragma once

#include "store/instellingdef.h"

namespace orvanta::store {

// The default address of the local model server (its standard port on this machine).
inline constexpr std::string_view StandaardAIAdres = "http://localhost:11434";

}  // namespace orvanta::store

namespace orvanta::store::inst {

// Outgoing mail; the last two hold the outcome of the last test mail.
inline constexpr InstellingDef SmtpHost{
    .sleutel = "smtp_host", .soort = S::tekst, .standaard = "", .maxLengte = 253, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpPoort{
    .sleutel = "smtp_poort", .soort = S::tekst, .standaard = "", .maxLengte = 10, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpGebruiker{
    .sleutel = "smtp_gebruiker", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpVan{
    .sleutel = "smtp_van", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpTestNaar{
    .sleutel = "smtp_test_naar", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpCertOverslaan{
    .sleutel = "smtp_cert_overslaan", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};

// AI assistance
inline constexpr InstellingDef AiProvider{
    .sleutel = "ai_provider", .soort = S::tekst, .standaard = "ollama", .maxLengte = 50, .recht = kKoppelingen};
inline constexpr InstellingDef AiEndpoint{
    .sleutel = "ai_endpoint", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};
inline constexpr InstellingDef AiModel{
    .sleutel = "ai_model", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef AiVoorstel{
    .sleutel = "ai_voorstel", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef AiServer{
    .sleutel = "ai_server", .soort = S::tekst, .standaard = "", .maxLengte = 10, .recht = kKoppelingen};
inline constexpr InstellingDef AiServerAgents{
    .sleutel = "ai_server_agents", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef AiExternAgents{
    .sleutel = "ai_extern_agents", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
// The chat time-out in seconds as stored; read through ai::Wachttijd, which maps
// 0 and below to 120 and clamps the rest to 10..1800.
inline constexpr InstellingDef AiTimeout{.sleutel = "ai_timeout",
                                         .soort = S::getal,
                                         .standaard = "120",
                                         .min = -1'000'000'000,
                                         .max = 1'000'000'000,
                                         .recht = kKoppelingen};
inline constexpr InstellingDef AiDenken{
    .sleutel = "ai_denken", .soort = S::tekst, .standaard = "", .maxLengte = 10, .recht = kKoppelingen};
inline constexpr InstellingDef AiVoorstelVanaf{
    .sleutel = "ai_voorstel_vanaf", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef AiTickets{
    .sleutel = "ai_tickets", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
// "2" once the solved-ticket index has been rebuilt without internal notes.
inline constexpr InstellingDef TicketIndexVersie{
    .sleutel = "ticket_index_versie", .soort = S::tekst, .standaard = "", .maxLengte = 10, .recht = kKoppelingen};

// The remote-access card: the chosen management service and group. Its state and log
// are the status record toestand::Remote.
inline constexpr InstellingDef RemoteNetbirdManagement{.sleutel = "remote_netbird_management",
                                                       .soort = S::tekst,
                                                       .standaard = "",
                                                       .maxLengte = 500,
                                                       .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdGroep{
    .sleutel = "remote_netbird_groep", .soort = S::tekst, .standaard = "", .maxLengte = 500, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdGroepNaam{.sleutel = "remote_netbird_groep_naam",
                                                      .soort = S::tekst,
                                                      .standaard = "",
                                                      .maxLengte = 500,
                                                      .recht = kKoppelingen};

}  // namespace orvanta::store::inst
