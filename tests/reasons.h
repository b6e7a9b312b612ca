// The system's reason texts that the file errors carry, as this platform
// words them (the tests run in the C locale).
#pragma once

#include "platform/file_stream.h"

namespace test::reason {

inline const std::string not_found = "No such file or directory";
inline const std::string is_folder = "Is a directory";
inline const std::string too_large = "File too large";
inline const std::string in_use = platform::reason_in_use;

}  // namespace test::reason
