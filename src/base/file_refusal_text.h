#pragma once
// The user's text for a file that read_regular_file refused.

#include <cstdint>
#include <string>

#include "base/files.h"

namespace lum {

// "Cannot open file: …" with the cause (errno's text for Missing and Unreadable, so call it right
// after the read), or the size limit for TooLarge; in the current language.
std::string file_refusal_text(FileRefusal refusal, std::uint64_t max_bytes);

}  // namespace lum
