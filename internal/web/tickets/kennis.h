// Knowledge pages: the article list with search, the article form, the files of an article,
// and the approval of what agents without the matching right contribute.
//
// Agents with `kennis.wijzigen` change articles directly; the changes of others wait as a
// proposal (one per article and proposer) until someone with `kennis.goedkeuren` approves or
// rejects it. An approval that would overwrite a later direct change asks first. Uploaded files
// wait for approval too, unless the uploader may approve; until then only the uploader and the
// approvers can download them. Every function may be called from any handler thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"

namespace orvanta::web {

class Server;

// The most an article file may hold: 20 MiB.
inline constexpr uint64_t kKennisBestandCap = 20ull << 20;

// The extension of an uploaded file name as the allowed list knows it: from the last "." to
// the end, lower-cased; empty when there is no "." or a "/" or "\" follows it.
std::string kennisExtensie(std::string_view naam);
// Whether the extension is one of the twelve document and picture types articles may carry.
bool kennisSoortToegestaan(std::string_view extensie);
// `terug` when it is a path on this desk, else `standaard`.
std::string lokaalTerug(std::string_view terug, std::string_view standaard);

// An article's Markdown as plain text for a reply: the rendered text without markup,
// paragraphs, list items ("- ") and table rows kept on lines of their own, trimmed.
std::string kennisPlat(std::string_view md);
// An article's Markdown as a list shows it: kennisPlat with blanks joined, at most 200
// characters.
std::string kennisUittreksel(std::string_view md);

// GET /kennis
void kennisLijst(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /kennis/nieuw
void kennisNieuwScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /kennis/{id}
void kennisScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /kennis and POST /kennis/{id}
void kennisOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /kennis/wijziging/{id}/keuren
void kennisWijzigingKeuren(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /kennis/{id}/bestand
void kennisBestandUpload(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /kennis/bestand/{id}
void kennisBestandDownload(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /kennis/bestand/{id}/keuren
void kennisBestandKeuren(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesKennis(Server& s);

}  // namespace orvanta::web
