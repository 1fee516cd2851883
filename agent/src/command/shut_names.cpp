#include <algorithm>

#include "command/lists.hpp"
#include "tc_agent/command/sandbox.hpp"
#include "tc_agent/util/unicode.hpp"

namespace tc_agent::command {
namespace {

bool has_extension(std::string_view lowered, std::string_view extension) {
    return lowered.size() > extension.size() && lowered.ends_with(extension) &&
           lowered[lowered.size() - extension.size() - 1] == '.';
}

}  // namespace

// The same rules as the profile's secret-file regexes, read on one name: the key and
// credential rules ignore ASCII case except the credential names, which the profile
// matches exactly.
bool shut_by_name(std::string_view name) {
    if (name.starts_with(lists::env_prefix)) return true;
    if (std::find(lists::credential_names.begin(), lists::credential_names.end(), name) != lists::credential_names.end())
        return true;

    std::string lowered = util::ascii_lower(name);
    for (auto extension : lists::key_extensions)
        if (has_extension(lowered, extension)) return true;
    if (has_extension(lowered, lists::pem_extension)) return true;

    for (auto extension : lists::document_extensions) {
        if (!has_extension(lowered, extension)) continue;
        std::string_view before = std::string_view(lowered).substr(0, lowered.size() - extension.size() - 1);
        for (auto word : lists::password_words)
            if (before.find(word) != std::string_view::npos) return true;
        return false;
    }
    return false;
}

}  // namespace tc_agent::command
