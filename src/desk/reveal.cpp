#include <gio/gio.h>

#include <memory>

#include "tallowcreek_desktop_lib/desk/setup_commands.hpp"

namespace tallowcreek_desktop_lib::desk {

// The file managers' shared D-Bus interface selects the item in a window of its folder.
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), g_free);
    if (!uri) {
        std::string text = error ? error->message : "The file can't be shown.";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = error ? error->message : "The file can't be shown.";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    const gchar* uris[] = {uri.get(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string text = error ? error->message : "The file can't be shown.";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace tallowcreek_desktop_lib::desk
