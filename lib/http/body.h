// Request bodies as the connection stores them: small ones in memory, larger
// ones in an unlinked temporary file that disappears with its last reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fout/fout.h"
#include "http/parse.h"

namespace orvanta::http {

class BodyData : public ByteSource {
  public:
    static std::shared_ptr<BodyData> Memory(std::string bytes);
    // Creates an unlinked temporary file in `dir` for a body to be spooled into.
    static Uitkomst<std::shared_ptr<BodyData>> TempFile(const std::string& dir);
    ~BodyData() override;
    BodyData(const BodyData&) = delete;
    BodyData& operator=(const BodyData&) = delete;

    uint64_t Size() const override { return size_; }
    std::optional<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const override;
    bool InMemory() const { return fd_ < 0; }

    // Writer side, used only while the body is being received.
    Leeg Append(std::string_view bytes);

  private:
    BodyData() = default;
    std::string memory_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace orvanta::http
