// The interface language of the person at the machine, shared by the main
// program's command-line messages and the tray program.
//
// The language is read from the locale variables, in the order the C library
// gives them weight: LANGUAGE (a colon-separated preference list, used only
// when a locale is set at all), LC_ALL, LC_MESSAGES, LANG. The first one that
// is set and not empty decides; Dutch is any code whose language part is "nl"
// ("nl", "nl_NL.UTF-8", "nl_BE"). Everything else, and no locale at all, is
// English. The variables are read afresh at each call.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::wintaal {

bool IsNederlands();

// The sentence for one update outcome line ("GESTART 1.4.0", "FOUT geen
// verbinding", ...), in the interface language. A failure code gives an error
// whose text is the sentence; a result code gives the sentence. A line whose
// first word is no known code (codes are upper case and compared exactly), or
// an empty line, comes back as it was given, untrimmed.
[[nodiscard]] Uitkomst<std::string> BijwerkUitkomst(std::string_view regel);

}  // namespace orvanta::wintaal
