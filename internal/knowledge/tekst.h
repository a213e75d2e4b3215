// Plain text from the documents of a knowledge source, cut into chunks.
//
// The format follows the file name's extension alone; the content is never
// sniffed. Every function is free of state apart from patterns compiled on first
// use, so request handlers may call them side by side. Nothing is logged: every
// failure is an error value in words an administrator can read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::knowledge {

// Whether the name ends in a readable extension (".md", ".txt", ".html",
// ".docx", ".odt", ".pptx", ".pdf", ...), compared after lower-casing. A "."
// followed by "/" or "\" starts no extension.
bool Kan(std::string_view naam);

// The most text taken from one document, in bytes; more is cut at a character.
inline constexpr size_t maxDocumentTekst = size_t(4) << 20;

// The text of a document; the reader follows the lower-cased extension. An
// unreadable extension fails with "dit bestandstype kan ik niet lezen". The
// text may be empty without an error (a presentation without slides). Office
// files and PDFs are read in a child process held to a time and a memory limit
// (afgeschermd.h): one that exceeds them fails as that says.
[[nodiscard]] Uitkomst<std::string> Tekst(std::string_view naam, std::string_view bytes);

// The text cut into chunks of at most 900 bytes, in text order: at the last line
// feed past byte 450 of each piece, else at byte 900 moved back to the start of
// a character. No chunk is empty or begins or ends with white space.
std::vector<std::string> Brokken(std::string_view tekst);

// The readers behind Tekst, for their tests and fuzz targets.
std::string xmlNaarTekst(std::string_view xml);
std::string htmlNaarTekst(std::string_view html);
[[nodiscard]] Uitkomst<std::string> uitZip(std::string_view bytes, std::string_view lid);
[[nodiscard]] Uitkomst<std::string> uitPptx(std::string_view bytes);
[[nodiscard]] Uitkomst<std::string> uitPdf(std::string_view bytes);

}  // namespace orvanta::knowledge
