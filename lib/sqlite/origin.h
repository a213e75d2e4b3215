// Where an error's text comes from, for code that must not show the library's own words.
#pragma once

#include "fout/fout.h"

namespace orvanta::sqlite {

// Whether the innermost error is the library's own message (as ErrorFrom makes it): text
// for the log, never for a user, whatever its kind.
[[nodiscard]] bool IsFromDatabase(const Fout& f);

}  // namespace orvanta::sqlite
