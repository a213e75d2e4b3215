// Download files of the desk: CSV text for spreadsheets.
//
// The module is named export; as that is a C++ keyword, its namespace is
// orvanta::export_.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::export_ {

// One line of a CSV file; an empty record is an empty line.
using Record = std::vector<std::string>;

// The records as one CSV file for spreadsheets: the UTF-8 byte-order mark, ";"
// between fields and one line feed after each record. A field is put in double
// quotes (inner quotes doubled) when it holds ";", a double quote, a carriage
// return or a line feed, or begins with white space.
std::string CsvBestand(const std::vector<Record>& records);

// A text a spreadsheet must not read as a formula: an apostrophe is put before a
// text that begins with "=", "+", "-" or "@"; any other text is unchanged.
std::string CsvVeilig(std::string_view tekst);

}  // namespace orvanta::export_
