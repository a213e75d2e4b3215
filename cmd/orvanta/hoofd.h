// The main program's entry: the command line, the one-shot actions and the
// run as a console program or as a systemd service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::app {

// Runs the program with the arguments after its name and gives the exit code:
// 0 after a finished action or a clean stop; 1 after a fatal message (through
// the process logger, so with date and time); 2 after a command-line error and
// the flag list; the code of the service command for "-service".
int hoofd(std::string_view programma, const std::vector<std::string>& args);

// Asks for a new password on the terminal (`in`, `uit`) twice without echo.
// The entries must be equal, then at least 8 bytes long.
[[nodiscard]] Uitkomst<std::string> vraagWachtwoord(const std::string& naam, const std::string& email, int in,
                                                    int uit);

}  // namespace orvanta::app
