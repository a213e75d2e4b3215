// What the sign-in, second-factor and profile handlers share among themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "totp/totp.h"
#include "web/tweestaps_logica.h"

namespace orvanta::web {

class Server;

// The memory-only state of one server: the choice marks and saved-codes marks of
// pending sign-ins, and the last accepted authenticator step per user. Each table
// guards itself. Lost at a restart: pending sign-ins then start their choice again,
// and a code may be used once more within its 90 seconds.
struct AccountStaat {
    Markeringen keuze;
    Markeringen codeGoed;
    totp::GebruikteStappen stappen;
};
AccountStaat& accountStaat(const Server& s);

void naar(http::ResponseWriter& w, const http::Request& r, std::string_view adres);
// 400 "ongeldig formulier".
void ongeldigFormulier(http::ResponseWriter& w);
// A path id of digits only (no sign, no spaces); nothing otherwise.
std::optional<int64_t> leesID(std::string_view tekst);
// True for an administrator; otherwise answers 403 "Alleen een beheerder kan dit." and gives false.
bool alleenBeheerderMag(const Server& s, http::Request& r, http::ResponseWriter& w);
// The setting organisatie_naam, else "Orvanta".
std::string organisatie(const Server& s);
std::string getrimd(std::string_view s);

}  // namespace orvanta::web
