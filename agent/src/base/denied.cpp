/*
 * Builds refusals and turns each kind into the sentence a person reads. Details such as a name, a
 * list of file types or the sizes stay in the object until `message` puts them into words.
 */
#include "tc_agent/paths/denied.hpp"

namespace tc_agent::paths {

Denied Denied::too_big(std::uint64_t size_mb, std::uint64_t limit_mb) {
    Denied d(Kind::TooBig);
    d.size_mb_ = size_mb;
    d.limit_mb_ = limit_mb;
    return d;
}

Denied Denied::too_big_bytes(std::uint64_t size, std::uint64_t limit) {
    // Rounds the size up and the limit down, so a file one byte over a 10 MB limit reads as 11 MB
    // against 10, not 10 against 10. Testing the remainder also avoids the overflow that rounding
    // by adding first could cause.
    return too_big(size / bytes_per_mb + (size % bytes_per_mb != 0 ? 1 : 0), limit / bytes_per_mb);
}

std::string Denied::message() const {
    switch (kind_) {
    case Kind::NotAbsolute: return "Give the full path, starting from a drive or a shared folder.";
    case Kind::BadName: return "\"" + text_ + "\" isn't a name Windows allows for a file or folder.";
    case Kind::NotShared: return "That isn't in a folder your company has shared with the assistant.";
    case Kind::Blocked: return "Your company has blocked that folder.";
    case Kind::SystemFolder: return "System folders are off limits.";
    case Kind::WrongType: return "The assistant can only read and save these file types: " + text_ + ".";
    case Kind::TooBig:
        return "That file is " + std::to_string(size_mb_) + " MB; the limit is " + std::to_string(limit_mb_) +
               " MB.";
    case Kind::ReadOnly: return "That folder is shared read-only.";
    case Kind::NameTaken: return "A file with that name is already there. Pick another name.";
    case Kind::NotFound: return "Not found.";
    case Kind::NotFolder: return "Expected a folder.";
    case Kind::NotFile: return "Expected a file.";
    case Kind::Say: return text_;
    }
    return text_;
}

}  // namespace tc_agent::paths
