#pragma once

#include <expected>
#include <string>

namespace platform {

// What the platform layer reports when it cannot do something: a finished sentence that a
// caller may pass on to a page or print as a diagnostic.
using Error = std::string;

template <class T>
using Expected = std::expected<T, Error>;

}  // namespace platform
