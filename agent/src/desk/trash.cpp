#include <gio/gio.h>

#include <memory>

#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* trash_name = "Trash";

struct Unref {
    void operator()(GFile* file) const { g_object_unref(file); }
};

std::string not_trashed(std::string_view reason) {
    return "It couldn't go to the " + std::string(trash_name) + ", so it was left alone: " + std::string(reason);
}

}  // namespace

// Only ever to the Trash, where the person can take it back; an item the Trash refuses is
// left where it is rather than removed some other way.
Result<json> Desk::run_delete(const fs::path& item) const {
    if (auto nul = paths::refuse_nul(item); !nul) return std::unexpected(nul.error());
    std::unique_ptr<GFile, Unref> file(g_file_new_for_path(item.c_str()));
    GError* error = nullptr;
    if (!g_file_trash(file.get(), nullptr, &error)) {
        std::string reason = error ? util::lossy_utf8(error->message) : "unknown error";
        if (error) g_error_free(error);
        return say(not_trashed(reason));
    }
    return json{{"deleted", util::lossy_utf8(item.native())}, {"to", trash_name}};
}

}  // namespace tc_agent::desk
