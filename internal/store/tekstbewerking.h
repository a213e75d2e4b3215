// Small text rules shared by the store's user, team and reference-list code.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::store {

// Without white space at either end (Unicode white space, as the forms send it).
std::string trimSpatie(std::string_view s);

// An e-mail address as the store keeps it: trimmed and lower-case. Every
// writer and every look-up uses this one rule, so an address with a letter
// outside ASCII finds its own row.
std::string adresVorm(std::string_view adres);

// Whether the text holds more than white space.
bool nietLeeg(std::string_view s);

// Refuses texts that are not valid UTF-8 before they are stored: every page
// that shows a ticket's texts must stay valid UTF-8.
[[nodiscard]] Leeg geldigeTeksten(std::initializer_list<std::string_view> teksten);

// The words of a text, split at runs of white space.
std::vector<std::string_view> woordenVan(std::string_view s);

}  // namespace orvanta::store
