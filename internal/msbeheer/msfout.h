// Microsoft's sign-in errors in words an administrator can act on.
#pragma once

#include <string>
#include <string_view>

#include "store/toestand.h"

namespace orvanta::msbeheer {

// One of four fixed Dutch sentences when the error names a code Microsoft uses for a
// used or expired device code, a stale sign-in or missing consent (the first rule
// that matches wins; markers are case-sensitive); any other error unchanged. The
// caller translates the sentence for the reader.
std::string vriendelijkeFout(std::string_view fout);
// The catalogue key for a page that names the same error: the key of that sentence,
// or "toestand.fout_extern" for any other error.
std::string microsoftFoutCode(std::string_view fout);
// What a page says of a failed Microsoft request: the advice for a refusal that the
// sentences above explain, else the failure's kind (store::RedenVoorFout).
store::FoutReden microsoftReden(const Fout& f);

}  // namespace orvanta::msbeheer
