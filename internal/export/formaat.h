// The text forms of the installation export: CSV fields, JSON strings and
// numbers, and a SHA-256 fed in pieces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvanta::export_ {

// The separator of an option word: "komma" ",", "tab" "\t", anything else ";".
char ScheidingsTeken(std::string_view optie);

// One CSV field: quoted (inner quotes doubled) when it holds the separator, a
// double quote, a carriage return or a line feed, begins with white space, or
// is exactly "\."; an empty field is never quoted.
std::string CsvVeld(std::string_view tekst, char scheiding);

// A JSON string with its quotes. "<", ">", "&", U+2028 and U+2029 are escaped
// as \u sequences, so the text is safe inside HTML too; bytes that are not
// valid UTF-8 become U+FFFD, so the line stays valid JSON.
std::string JsonTekst(std::string_view tekst);

// The shortest decimal text that reads back to the same double, in exponent
// form ("1.234567e+06", at least two exponent digits) when the decimal
// exponent is below -4 or 6 or more.
std::string GetalTekst(double waarde);

// SHA-256 of data given in pieces, as lower-case hexadecimal.
class Sha256Som {
  public:
    Sha256Som();
    ~Sha256Som();
    Sha256Som(const Sha256Som&) = delete;
    Sha256Som& operator=(const Sha256Som&) = delete;
    void Voeg(std::string_view data);
    std::string Hex();

  private:
    struct Staat;
    std::unique_ptr<Staat> staat_;
};

}  // namespace orvanta::export_
