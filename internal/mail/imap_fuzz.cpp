// IMAP server responses as the reader parses them: any bytes must end in a
// result or an error, never in a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/imap_lezer.h"

namespace {

using namespace orvanta;

// Lines and literal bytes are cut from the front of one view, so both calls share a single
// position. The view does not own the bytes, which must outlive it.
class GeheugenBron : public mail::ImapBron {
  public:
    explicit GeheugenBron(std::string_view data) : data_(data) {}
    Uitkomst<std::string> regel() override {
        auto lf = data_.find('\n');
        // A tail without a line feed counts as the end. Each line returned takes at least its line
        // feed off the input, so the fuzz loop must stop.
        if (lf == std::string_view::npos) return fout("einde");
        std::string r(data_.substr(0, lf));
        if (!r.empty() && r.back() == '\r') r.pop_back();
        data_.remove_prefix(lf + 1);
        return r;
    }
    Uitkomst<std::string> bytes(std::size_t n) override {
        // Refused whole with nothing consumed, so the leftover bytes can still be read as lines.
        if (n > data_.size()) return fout("einde");
        std::string r(data_.substr(0, n));
        data_.remove_prefix(n);
        return r;
    }

  private:
    std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GeheugenBron bron(std::string_view(reinterpret_cast<const char*>(data), size));
    mail::ImapLezer l(bron);
    std::vector<mail::RuwBericht> berichten;
    std::vector<std::uint32_t> nummers;
    std::vector<std::pair<std::uint32_t, std::size_t>> groottes;
    while (l.volgendeRegel()) {
        if (l.woord() != "*") {
            (void)l.slaRestOver();
            continue;
        }
        l.slaSpatiesOver();
        // Results are dropped because a parse error is an expected outcome; the loop goes on with
        // the next line.
        if (l.rest().starts_with("SEARCH")) {
            (void)mail::leesSearch(l, nummers);
        } else if (l.rest().find("RFC822.SIZE") != std::string_view::npos) {
            (void)mail::leesGrootte(l, groottes);
        } else {
            (void)mail::leesFetch(l, berichten);
        }
    }
    return 0;
}
