// The files through which the tray program finds the desk: the address file
// "orvanta-adres.txt" (written at every start once the port is known) and the
// outcome file "orvanta-melding.txt" of a service command.
//
// Both belong next to the program. An installed program often lies in a folder
// the service may not write (/usr/bin), so a writer takes the first writable
// folder of a fixed list (the program's folder, the service's runtime folder
// /run/orvanta, the desktop user's runtime folder), and a reader takes the
// newest file found in any of them. The tray reads with the same list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::app {

inline constexpr std::string_view adresBestand = "orvanta-adres.txt";
inline constexpr std::string_view uitkomstBestand = "orvanta-melding.txt";

// The folders in the order a writer tries them; the program's own folder is
// left out when the program's path cannot be determined.
std::vector<std::filesystem::path> adresMappen();

// The address file's full path in the program's folder, or empty when the
// program's own path cannot be determined.
std::string adresPad();

// Writes "http://localhost:<port>/\r\n" through a temporary name and a rename
// (mode 0644) into the first folder of `mappen` that takes it; errors are
// passed over. Logs where the file went when that is not the first folder.
// Returns the path written, if any.
std::optional<std::filesystem::path> schrijfAdres(int poort, const std::vector<std::filesystem::path>& mappen);

// The desk's local address: the newest address file's content, trimmed, when
// it is longer than 16 characters and begins with "http://localhost:";
// otherwise "http://localhost:8484/".
std::string leesAdres(const std::vector<std::filesystem::path>& mappen);
inline std::string leesAdres() {
    return leesAdres(adresMappen());
}

// Writes `naam` with `inhoud` (mode 0644) into the first folder that takes it.
std::optional<std::filesystem::path> schrijfNaastProgramma(std::string_view naam, std::string_view inhoud,
                                                           const std::vector<std::filesystem::path>& mappen);
// The content of the newest file `naam` in `mappen`.
std::optional<std::string> leesNaastProgramma(std::string_view naam, const std::vector<std::filesystem::path>& mappen);
// Removes `naam` from every folder of `mappen`.
void verwijderNaastProgramma(std::string_view naam, const std::vector<std::filesystem::path>& mappen);

}  // namespace orvanta::app
