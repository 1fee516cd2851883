#pragma once

#include <string>
#include <string_view>
#include <vector>

// Content tests for files that hold passwords or keys, used when a whole file is about to be
// read, copied or sent. They look at no more than the caller has read. Any thread may call them.
namespace tc_agent::secrets {

// The file's name (or path) and its bytes, already limited in size by the caller. Office
// documents (xlsx, xlsm, docx, pptx) are read as zip archives; other bytes as text.
bool in_bytes(std::string_view name, std::string_view bytes);

// The file's name (or path) and its content as UTF-8 text.
bool in_text(std::string_view name, std::string_view text);

// True when one of the table cells is a password-column header.
bool password_column(const std::vector<std::string_view>& cells);

// True when the text holds a private-key block or a well-known service's key or token.
bool key_inside(std::string_view text);

// True when the text reads like a list of passwords.
bool holds_passwords(std::string_view text);

}  // namespace tc_agent::secrets
