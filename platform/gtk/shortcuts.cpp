/*
 * Binds key combinations to functions on one window through GTK accelerator groups. The first
 * add_shortcut on a window makes its group and stores it on the GtkWindow under group_key; later
 * calls find it there and add to it.
 */
#include "platform/shortcuts.hpp"

#include <gtk/gtk.h>

#include "platform/window.hpp"

namespace platform {

namespace {

constexpr const char* group_key = "tc-shortcuts";

using Action = std::function<void()>;

gboolean run_action(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    (*static_cast<Action*>(data))();
    // TRUE tells GTK the key press was handled, so it goes no further.
    return TRUE;
}

void free_action(gpointer data, GClosure*) { delete static_cast<Action*>(data); }

}  // namespace

Expected<void> add_shortcut(Window& window, const std::string& keys, std::function<void()> fn) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(keys.c_str(), &key, &modifiers);
    if (key == 0) return std::unexpected("The shortcut " + keys + " is not one the keyboard can give.");
    GtkWindow* native = window.native_window();
    if (native == nullptr) return std::unexpected("The window is closed.");
    auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(native), group_key));
    if (group == nullptr) {
        group = gtk_accel_group_new();
        gtk_window_add_accel_group(native, group);
        // The window holds the group from here on; the data entry only finds it again.
        g_object_set_data_full(G_OBJECT(native), group_key, group, g_object_unref);
    }
    // The closure owns the heap copy of fn: free_action deletes it when GTK lets go of the
    // closure, so the function lives as long as the shortcut.
    GClosure* closure = g_cclosure_new(G_CALLBACK(run_action), new Action(std::move(fn)), free_action);
    gtk_accel_group_connect(group, key, modifiers, GTK_ACCEL_VISIBLE, closure);
    return {};
}

}  // namespace platform
