/*
 * Turns an AuditError into one sentence, picking the wording by which alternative its reason
 * holds: a failed file operation, an unreadable line or a broken chain.
 */
#include "tc_agent/audit/audit_error.hpp"

#include "tc_agent/util/utf8.hpp"

namespace tc_agent::audit {
namespace {

std::string error_text(const std::error_code& error) {
    std::string text = error.message();
    // Values in these two categories are errno numbers, so they are shown as well: ENOENT ends in
    // "(os error 2)".
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        text += " (os error ";
        text += std::to_string(error.value());
        text += ')';
    }
    return text;
}

}  // namespace

std::string AuditError::message() const {
    std::string text;
    if (const auto* io = std::get_if<Io>(&reason)) {
        text = "audit log at ";
        text += util::lossy_utf8(io->path);
        text += ": ";
        text += error_text(io->error);
    } else if (const auto* bad = std::get_if<BadLine>(&reason)) {
        text = "audit log line ";
        text += std::to_string(bad->line);
        text += " is not valid: ";
        text += bad->message;
    } else {
        // std::get throws for another alternative, so a new kind of reason needs its own branch
        // above.
        text = "audit log chain breaks at entry ";
        text += std::to_string(std::get<Chain>(reason).entry);
    }
    return text;
}

}  // namespace tc_agent::audit
