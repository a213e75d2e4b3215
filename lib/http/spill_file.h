#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "http/body.h"
#include "http/files.h"

namespace orvanta::http {

// Where an answer goes once more of it waits unsent than fits in memory: an
// unlinked temporary file, appended by the handler thread and read by the I/O
// side (only regions that were appended before they were handed over).
class SpillFile : public ByteSource {
  public:
    static std::shared_ptr<SpillFile> Create(const std::string& dir) {
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string name = dir + "/answer-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0) return nullptr;
            ::unlink(name.c_str());
        }
        return std::shared_ptr<SpillFile>(new SpillFile(fd));
    }
    ~SpillFile() override { ::close(fd_); }
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    uint64_t Size() const override { return size_.load(); }
    std::optional<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const override {
        return ReadFileAt(fd_, offset, buf, n);
    }
    bool Append(std::string_view bytes) {
        uint64_t at = size_.load();
        while (!bytes.empty()) {
            ssize_t k = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            bytes.remove_prefix(size_t(k));
            at += uint64_t(k);
        }
        size_.store(at);
        return true;
    }

  private:
    explicit SpillFile(int fd) : fd_(fd) {}
    int fd_;
    std::atomic<uint64_t> size_{0};
};

}  // namespace orvanta::http
