#pragma once

#include <cstddef>
#include <string_view>

namespace tc_agent::secrets {

// Caps on what is inflated from one Office document, so that a small archive that unpacks
// to gigabytes costs a bounded amount of time and memory.
constexpr std::size_t office_member_limit = 20'000'000;
constexpr std::size_t office_total_limit = 100'000'000;

// True when the text parts of an Office document (an xlsx, xlsm, docx or pptx zip archive)
// hold a password column, a key or a list of passwords. Bytes that are no archive hold none.
bool office_holds_secrets(std::string_view bytes);

}  // namespace tc_agent::secrets
