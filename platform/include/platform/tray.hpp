#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform {

// One entry of a menu as it is first built.
struct MenuEntry {
    enum class Kind { item, check, separator };
    Kind kind = Kind::item;
    std::string id{};
    std::string label{};
    bool enabled = true;
    bool checked = false;
};

struct MenuImpl;

// A handle on one entry of a built menu; it keeps the menu alive. Main thread only.
class MenuItem {
public:
    MenuItem(std::shared_ptr<MenuImpl> menu, std::string id) : menu_(std::move(menu)), id_(std::move(id)) {}
    const std::string& id() const { return id_; }
    bool set_text(const std::string& text) const;
    bool set_enabled(bool enabled) const;
    // Changing the mark from here does not count as a click.
    bool set_checked(bool checked) const;
    // Nothing when the entry is no check item.
    std::optional<bool> checked() const;
    // As if the person clicked it: a check item toggles, then the menu hears the click.
    bool activate() const;

private:
    std::shared_ptr<MenuImpl> menu_;
    std::string id_;
};

// A pop-up menu; a click on an entry (a check item toggles itself first) reaches on_click
// with the entry's id.
class Menu {
public:
    static Expected<Menu> create(const std::vector<MenuEntry>& entries, std::function<void(const std::string& id)> on_click);
    std::optional<MenuItem> item(const std::string& id) const;
    const std::shared_ptr<MenuImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<MenuImpl> impl_;
};

// An RGBA image, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::string rgba{};
};

struct TrayOptions {
    std::string id{};
    std::string tooltip{};
    Image icon{};
    // Where the icon's file may be written for the desktop's tray to read, best first. A folder
    // is used only when it is this user's own and no one else may write in it; when none can
    // be used the tray shows without its image.
    std::vector<std::filesystem::path> icon_folders{};
};

// The icon in the desktop's tray (StatusNotifierItem): a click opens its menu, as the tray
// offers nothing else.
class Tray {
public:
    static Expected<std::shared_ptr<Tray>> create(const TrayOptions& options, const Menu& menu);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    struct Impl;
    explicit Tray(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Decodes a PNG; nothing when it is not one.
std::optional<Image> decode_png(std::string_view bytes);

}  // namespace platform
