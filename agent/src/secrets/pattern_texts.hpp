#pragma once

#include <string_view>

// The fixed patterns of the content tests, in one place so that the benchmark runs the very
// texts the tests do.
namespace tc_agent::secrets::pattern_texts {

// The public shapes of private keys and of well-known services' keys and tokens: a PEM
// private-key block, a cloud access-key id, live payment keys, code-hosting tokens (classic
// and fine-grained), chat tokens, AI service keys, and a cloud platform's web API key.
// Forms after the first share their leading word boundary, which lets the matcher skip
// ahead over text that cannot start one.
constexpr std::string_view key =
    R"(-----BEGIN ([A-Z]+ )*PRIVATE KEY-----)"
    R"(|\b(AKIA[0-9A-Z]{16}\b)"
    R"(|[rs]k_live_[0-9a-zA-Z]{16,})"
    R"(|gh[pousr]_[0-9a-zA-Z]{30,})"
    R"(|github_pat_[0-9a-zA-Z_]{30,})"
    R"(|xox[baprs]-[0-9a-zA-Z-]{20,})"
    R"(|sk-(proj-|ant-)?[0-9a-zA-Z_-]{30,})"
    R"(|AIza[0-9a-zA-Z_-]{35}))";

constexpr std::string_view header =
    R"((?i)^(pass ?words?|passwd|pwd|passcode|pass ?phrase|recovery codes?|api keys?|secret keys?)$)";

// Assignment, slash form and sentence: a line counts when any of them matches, so they run
// as one alternation.
constexpr std::string_view counting_line =
    R"((?i)\b(password|passwd|pwd|passcode|pin)\b\s*[:=])"
    R"(|/\s*(password|pass)\s+\S{3,})"
    R"(|\b(password|passwd)\s+(is\s+)?\S*\d\S*)";

constexpr std::string_view account_word = R"((?i)\b(user(name)?|login|email|account)\b)";

}  // namespace tc_agent::secrets::pattern_texts
