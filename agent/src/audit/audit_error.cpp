#include "tc_agent/audit/audit_error.hpp"

#include "tc_agent/util/utf8.hpp"

namespace tc_agent::audit {
namespace {

std::string error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    return error.message();
}

}  // namespace

std::string AuditError::message() const {
    if (const auto* io = std::get_if<Io>(&reason))
        return "audit log at " + util::lossy_utf8(io->path) + ": " + error_text(io->error);
    if (const auto* bad = std::get_if<BadLine>(&reason))
        return "audit log line " + std::to_string(bad->line) + " is not valid: " + bad->message;
    return "audit log chain breaks at entry " + std::to_string(std::get<Chain>(reason).entry);
}

}  // namespace tc_agent::audit
