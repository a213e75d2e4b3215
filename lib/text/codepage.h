// Text in the one other encoding the desk meets: Windows-1252, which older
// Windows programs write and some browsers and scripts still send.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::text {

// Bytes read as Windows-1252, as UTF-8. The five bytes the code page leaves open
// become the C1 control of the same number, as browsers read them.
std::string FromWindows1252(std::string_view bytes);
// Text of unknown encoding as UTF-8: unchanged when it is valid UTF-8, else
// every byte read as Windows-1252, the encoding older Windows programs write.
std::string AsUtf8(std::string_view bytes);

}  // namespace orvanta::text
