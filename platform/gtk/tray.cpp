/*
 * Shows a tray icon with a menu, and decodes PNG data into the RGBA form the icon is made from.
 * Menu::create builds the GTK widgets and files them by id in a shared MenuImpl, which MenuItem
 * handles search again on each call. A click travels from the widget's signal through clicked to
 * the menu's on_click with the item's id. Tray::create needs a finished Menu; it writes the image
 * to a folder, points the indicator at it and keeps the MenuImpl alive.
 */
#include "platform/tray.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <system_error>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace platform {

struct MenuImpl {
    GtkWidget* menu = nullptr;
    // Holds plain pointers, kept valid by the menu that contains the widgets. Separators are not
    // entered. Each widget here also has its entry in click_handlers, which set_checked relies on.
    std::map<std::string, GtkWidget*, std::less<>> items;
    std::map<GtkWidget*, gulong> click_handlers;
    std::function<void(const std::string&)> on_click;

    ~MenuImpl() {
        if (menu) g_object_unref(menu);
    }
};

namespace {

struct Click {
    // A plain pointer, because a shared one would close a circle: the menu owns its widgets, they
    // own their closures, and these own the Click.
    MenuImpl* menu;
    std::string id;
};

void clicked(GtkMenuItem*, gpointer data) {
    auto* click = static_cast<Click*>(data);
    if (click->menu->on_click) click->menu->on_click(click->id);
}

void free_click(gpointer data, GClosure*) { delete static_cast<Click*>(data); }

GtkWidget* find(const std::shared_ptr<MenuImpl>& menu, const std::string& id) {
    if (!menu) return nullptr;
    auto found = menu->items.find(id);
    return found == menu->items.end() ? nullptr : found->second;
}

// Made when missing (private to this user); kept only when it is a real folder of this user
// that no one else may write in or move, so no one else can swap the image the tray reads.
bool own_folder(const std::filesystem::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return false;
    std::error_code ignored;
    // The error can be ignored: if the parent is still missing, the mkdir below fails with
    // something other than EEXIST.
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat seen {};
    // lstat does not follow a symbolic link, so a link to a folder is refused. In the next check a
    // folder of this user with mode 0755 passes, while 0775 fails on its group write bit.
    if (::lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) return false;
    if (seen.st_uid != ::geteuid() || (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    // Nor may anyone else rename it away: the folder above is ours or root's, or sticky.
    struct stat above {};
    if (::stat(folder.parent_path().c_str(), &above) != 0) return false;
    if (above.st_uid != ::geteuid() && above.st_uid != 0 && (above.st_mode & S_ISVTX) == 0) return false;
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Returns null unless the bytes match the size exactly: a 2 by 3 image needs 2 * 3 * 4 = 24. The
// sign checks come first because a negative number cast to size_t would turn huge. The pixbuf
// holds its own reference to the bytes, so the local one can go; the caller owns the pixbuf.
GdkPixbuf* pixbuf_of(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

bool MenuItem::set_text(const std::string& text) const {
    GtkWidget* item = find(menu_, id_);
    if (!item) return false;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
    return true;
}

bool MenuItem::set_enabled(bool enabled) const {
    GtkWidget* item = find(menu_, id_);
    if (!item) return false;
    gtk_widget_set_sensitive(item, enabled);
    return true;
}

// False for an unknown id and for an item that is not a check item.
bool MenuItem::set_checked(bool checked) const {
    GtkWidget* item = find(menu_, id_);
    if (!item || !GTK_IS_CHECK_MENU_ITEM(item)) return false;
    // GTK marks a check item by activating it, which would read as a click.
    const gulong handler = menu_->click_handlers[item];
    g_signal_handler_block(item, handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
    g_signal_handler_unblock(item, handler);
    return true;
}

std::optional<bool> MenuItem::checked() const {
    GtkWidget* item = find(menu_, id_);
    if (!item || !GTK_IS_CHECK_MENU_ITEM(item)) return std::nullopt;
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
}

// Emits the signal a real click does, so clicked runs and on_click hears of it. Since the signal
// can be emitted on a greyed-out item too, that case is turned away first.
bool MenuItem::activate() const {
    GtkWidget* item = find(menu_, id_);
    if (!item || !gtk_widget_is_sensitive(item)) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return true;
}

Expected<Menu> Menu::create(const std::vector<MenuEntry>& entries, std::function<void(const std::string&)> on_click) {
    auto impl = std::make_shared<MenuImpl>();
    impl->on_click = std::move(on_click);
    impl->menu = gtk_menu_new();
    if (!impl->menu) return std::unexpected("The menu could not be made.");
    // A new widget's reference is floating; sinking it gives MenuImpl the one its destructor
    // drops.
    g_object_ref_sink(impl->menu);
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
        case MenuEntry::Kind::separator:
            item = gtk_separator_menu_item_new();
            break;
        case MenuEntry::Kind::item:
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            break;
        case MenuEntry::Kind::check:
            item = gtk_check_menu_item_new_with_label(entry.label.c_str());
            // Set before the click handler is connected, so the starting mark does not reach
            // on_click.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
            break;
        }
        if (!item) return std::unexpected("The menu item " + entry.id + " could not be made.");
        if (entry.kind != MenuEntry::Kind::separator) {
            // The id is the only way back to an item, so a repeated one fails the whole menu.
            // Separators skip this test and may repeat or lack ids.
            if (impl->items.contains(entry.id)) return std::unexpected("The menu has two items " + entry.id + ".");
            gtk_widget_set_sensitive(item, entry.enabled);
            // The impl's address stays the same when the shared pointer moves into the Menu below,
            // so the Click can keep it.
            impl->click_handlers[item] = g_signal_connect_data(item, "activate", G_CALLBACK(clicked),
                                                               new Click{impl.get(), entry.id}, free_click, GConnectFlags{});
            impl->items.emplace(entry.id, item);
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
    }
    Menu menu;
    menu.impl_ = std::move(impl);
    return menu;
}

std::optional<MenuItem> Menu::item(const std::string& id) const {
    if (!find(impl_, id)) return std::nullopt;
    return MenuItem(impl_, id);
}

struct Tray::Impl {
    AppIndicator* indicator = nullptr;
    std::shared_ptr<MenuImpl> menu;  // the tray shows it for as long as the tray lives

    // The body runs before the members go, so the indicator's reference is dropped while the
    // MenuImpl behind its menu still exists.
    ~Impl() {
        if (indicator) g_object_unref(indicator);
    }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

Expected<std::shared_ptr<Tray>> Tray::create(const TrayOptions& options, const Menu& menu) {
    GdkPixbuf* pixbuf = pixbuf_of(options.icon);
    if (!pixbuf) return std::unexpected("The tray icon's image is not a whole RGBA image.");
    // The tray reads icons by name from a folder, so the image goes there as a file.
    std::optional<std::filesystem::path> folder;
    // The first folder that passes own_folder and takes the file wins. With the id "main" the
    // image becomes main.png there, and the indicator is given the icon name "main" and that
    // folder to search. Running out of folders is not a failure.
    for (const auto& candidate : options.icon_folders) {
        if (!own_folder(candidate)) {
            std::fprintf(stderr, "tray icon: %s cannot hold it (not this user's own, or not writable); trying the next\n", candidate.c_str());
            continue;
        }
        const auto file = candidate / (options.id + ".png");
        GError* error = nullptr;
        if (gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr)) {
            folder = candidate;
            break;
        }
        std::fprintf(stderr, "tray icon: could not write %s (%s); trying the next folder\n", file.c_str(),
                     error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    g_object_unref(pixbuf);
    if (!folder) std::fputs("tray icon: no folder to write its image in, so it shows without one\n", stderr);

    auto impl = std::make_unique<Impl>();
    impl->menu = menu.impl();
    impl->indicator =
        folder ? app_indicator_new_with_path(options.id.c_str(), options.id.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str())
               : app_indicator_new(options.id.c_str(), options.id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl->indicator) return std::unexpected("The tray icon could not be made.");
    app_indicator_set_title(impl->indicator, options.tooltip.c_str());
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu->menu));
    // Made active last, when the title and menu are already in place.
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::make_shared<Tray>(std::move(impl));
}

std::optional<Image> decode_png(std::string_view bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return std::nullopt;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    // Closed even after a failed write, as the loader expects a close before its last reference
    // goes. Closing also ends the parsing, so data cut short can show up here as an error.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // This pixbuf belongs to the loader, which is why the loader is released only at the end.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<Image> image;
    if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
        // Either way rgba is a reference of our own, so the one unref below fits both cases.
        GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                           : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        Image out;
        out.width = gdk_pixbuf_get_width(rgba);
        out.height = gdk_pixbuf_get_height(rgba);
        // Rows may be padded, so each is copied alone: at width 3 and stride 16, 12 bytes are
        // taken and 4 skipped. The result has exactly the length pixbuf_of asks for.
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        for (int row = 0; row < out.height; ++row)
            out.rgba.append(reinterpret_cast<const char*>(pixels) + static_cast<std::ptrdiff_t>(row) * stride,
                            static_cast<std::size_t>(out.width) * 4);
        g_object_unref(rgba);
        image = std::move(out);
    }
    g_object_unref(loader);
    return image;
}

}  // namespace platform
