// The two command-line actions on language files. The program shell calls them
// for the flags "-taal-export" and "-taal-controle" and ends the process with
// the code they return. Both read only the shipped language files, never a data
// folder.
#pragma once

#include <ostream>
#include <string_view>

#include "i18n/catalogus.h"

namespace orvanta::i18n {

// The complete language file for `code` from the shipped files alone.
[[nodiscard]] Uitkomst<std::string> VolledigTaalbestand(std::string_view code,
                                                        GeleverdeBron geleverd = IngebouwdeTalen);

// Writes a complete language file for `code` to `uit` (every Dutch key, with the
// shipped text of the language where it has one), ready for translation. On
// failure writes "taal <code>: <error>" to `fouten` and returns 1, else 0.
int TaalExport(std::string_view code, std::ostream& uit, std::ostream& fouten,
               GeleverdeBron geleverd = IngebouwdeTalen);

// Checks the language file at `pad` (its code is the file name without
// ".json") against Dutch and reports on `uit`: one line per error, unknown key
// and missing key, then a summary. Returns 0 when there were no errors (unknown
// and missing keys do not count), else 1.
int ControleerTaalbestand(std::string_view pad, std::ostream& uit, GeleverdeBron geleverd = IngebouwdeTalen);

}  // namespace orvanta::i18n
