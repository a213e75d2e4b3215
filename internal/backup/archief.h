// The encrypted backup archive "brennick-backup.obk": a tar stream of the
// database copy, the key file and the attachments, sealed in records under a
// key derived from the backup password.
//
// Layout: a 30-byte header ("ORBACKUP", the version digit "1", a line feed, a
// 16-byte salt and a 4-byte nonce prefix), then records of a 4-byte big-endian
// length and an AES-256-GCM sealed block (ciphertext and 16-byte tag). Every
// record but the last carries exactly 65,536 bytes of plaintext; the last
// carries the rest (1 to 65,536 bytes, 0 only for an empty stream) and is
// sealed with the associated byte 1 instead of 0, so a file cut short after any
// record is refused. The key is scrypt (N 32768, r 8, p 1) of the password's
// bytes with the salt; the nonce of record i is the prefix followed by i as a
// 64-bit big-endian number.
//
// Nothing here is shared between threads: one writer or reader lives in the
// task that made it. Memory stays at one block whatever the size of the backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::backup {

inline constexpr std::size_t BlokGrootte = 65536;
inline constexpr std::size_t KopLengte = 30;

inline constexpr std::string_view WachtwoordFoutTekst = "het wachtwoord klopt niet, of de back-up is beschadigd";
inline constexpr std::string_view GeenBackupTekst = "dit is geen versleutelde back-up van Orvanta";
inline constexpr std::string_view GeenDatabaseTekst = "in deze back-up zit geen database";

// The one answer to a wrong password and to every damaged record: the two
// cannot be told apart, and the text says so.
Fout wachtwoordFout();
// Whether the error is the password error or wraps it somewhere in its chain.
bool isWachtwoordFout(const Fout& f);

// Where a writer puts its bytes: all of them, or an error.
using Uitvoer = std::function<Leeg(std::string_view)>;
// Where a reader takes its bytes from: up to `n` into `p`, 0 at the end.
using Invoer = std::function<Uitkomst<std::size_t>(char* p, std::size_t n)>;

// Seals a plaintext stream into records.
class schrijver {
  public:
    // Draws salt and nonce prefix, derives the key and writes the header.
    [[nodiscard]] static Uitkomst<schrijver> nieuw(Uitvoer uit, std::string_view wachtwoord);

    // Takes all of `data`; seals a full buffer only once more data follows.
    [[nodiscard]] Leeg Write(std::string_view data);
    // Seals and writes the final record. Does not close the output.
    [[nodiscard]] Leeg Close();

  private:
    schrijver() = default;
    Leeg blok(bool laatste);

    Uitvoer uit_;
    std::string aead_;  // the AES-256 key
    std::string begin_;
    std::uint64_t teller_ = 0;
    std::string buffer_;
};

// Opens a sealed stream record by record. Any failure to read or open a record
// is the password error; end of stream comes only after the final record, and
// nothing after it is ever read.
class lezer {
  public:
    // Reads and checks the header and derives the key. A short header or one
    // of another kind or version: GeenBackupTekst.
    [[nodiscard]] static Uitkomst<lezer> nieuw(Invoer in, std::string_view wachtwoord);

    // Up to `n` bytes of plaintext; 0 only at the end of the stream.
    [[nodiscard]] Uitkomst<std::size_t> Read(char* p, std::size_t n);

  private:
    lezer() = default;
    Leeg volgendBlok();

    Invoer in_;
    std::string aead_;
    std::string begin_;
    std::uint64_t teller_ = 0;
    std::string buffer_;
    std::size_t gelezen_ = 0;  // how much of buffer_ has been handed out
    bool klaar_ = false;
};

// Writes a complete archive at `doel`: "brennick.db" from `database`,
// "secret.key" from `sleutel` when it exists, and every regular file under
// `uploads` as "uploads/<relative path>", in lexical walk order. The file is
// written as `doel` + ".bezig", flushed to disk and only then renamed over
// `doel`; a failure removes the ".bezig" file and leaves `doel` untouched.
[[nodiscard]] Leeg schrijfArchief(const std::filesystem::path& doel, std::string_view wachtwoord,
                                  const std::filesystem::path& database, const std::filesystem::path& sleutel,
                                  const std::filesystem::path& uploads);

// Unpacks an archive into `map` (made with its parents). Only regular entries
// named exactly "brennick.db" or "secret.key", or under "uploads/", with a
// relative name free of "..", "." and empty elements, are written; each is
// created new (never through a link, never over an existing file). Everything
// else in the archive is skipped. A damaged tar stream, or one whose records
// after the end marker are missing, is the password error; no database entry:
// GeenDatabaseTekst. What was written stays on failure: the caller removes `map`.
[[nodiscard]] Leeg pakUit(const std::filesystem::path& archief, std::string_view wachtwoord,
                          const std::filesystem::path& map);

// The unpacking of an already opened plaintext tar stream into `map`, as pakUit
// does after the header, including the read of the stream to its very end once
// the tar end marker has been seen. For pakUit and for the fuzz target.
[[nodiscard]] Leeg pakStroomUit(Invoer stroom, const std::filesystem::path& map);

}  // namespace orvanta::backup
