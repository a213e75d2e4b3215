// What the sign-in, second-factor and profile handlers share among themselves.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"
#include "totp/totp.h"
#include "web/account/tweestaps_logica.h"
#include "web/kader.h"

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

// The setting organisatie_naam, else "Orvanta".
std::string organisatie(const Server& s);

}  // namespace orvanta::web
