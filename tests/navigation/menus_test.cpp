/*
 * Checks the tray menu, tray icon and application menu as plain values returned by the library.
 * The tray tests turn a start state into a list of entries and compare its order, ticks and
 * enabled flags. The icon tests decode the built-in PNG, pin a few of its pixels, and then blend
 * the finished icon over several panel greys to see how much of it shows. The application menu
 * tests place the page's entries into given submenus, then follow an entry's id to its page event
 * and script.
 */
#include "tallowcreek_desktop_lib/menu.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tallowcreek_desktop_lib;
using Kind = platform::MenuEntry::Kind;

namespace {

// Separators are skipped, so a lookup cannot land on a divider. The result points into the
// caller's vector and lasts only as long as that vector does.
const platform::MenuEntry* find(const std::vector<platform::MenuEntry>& entries, const std::string& id) {
    for (const auto& entry : entries)
        if (entry.id == id && entry.kind != Kind::separator) return &entry;
    return nullptr;
}

}  // namespace

TEST(TrayMenu, FifteenEntriesInOrder) {
    const auto entries = tray_menu_entries({});
    std::vector<std::string> shown;
    // Flattening each entry to one string lets a single comparison cover count, order, ids and
    // labels.
    for (const auto& entry : entries) shown.push_back(entry.kind == Kind::separator ? "-" : entry.id + "|" + entry.label);
    const std::vector<std::string> expect = {
        "open|Open MIRELAN",
        "computer|Computer access\u2026",
        "notify|Notify me about new tickets",
        "-",
        "ws-live|My workspace (" + std::string(hosts::live) + ")",
        "ws-demo|Demo company (sample data)",
        "-",
        "maps-apple|Open maps in Apple Maps",
        "maps-google|Open maps in Google Maps",
        "-",
        "reload|Reload",
        "browser|Open in browser",
        "update|Check for updates\u2026",
        "-",
        "quit|Quit MIRELAN",
    };
    EXPECT_EQ(shown, expect);
    // The flattened strings do not tell a check entry from a plain one, so the kind is tested
    // separately.
    for (const auto& id : {"notify", "ws-live", "ws-demo", "maps-apple", "maps-google"})
        EXPECT_EQ(find(entries, id)->kind, Kind::check) << id;
}

TEST(TrayMenu, CheckMarksAtStart) {
    struct Case {
        TrayStart start;
        bool notify, live, demo, choosable, apple, google;
    };
    // Without an override, exactly one workspace is ticked and both can be chosen. With one,
    // neither is ticked and both are disabled, whatever demo says: the last two rows differ only
    // in demo and expect the same.
    const Case cases[] = {
        {{.notify = true, .has_override = false, .demo = true, .maps_apple = true}, true, false, true, true, true, false},
        {{.notify = false, .has_override = false, .demo = false, .maps_apple = false}, false, true, false, true, false, true},
        {{.notify = true, .has_override = true, .demo = true, .maps_apple = true}, true, false, false, false, true, false},
        {{.notify = true, .has_override = true, .demo = false, .maps_apple = true}, true, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        const auto entries = tray_menu_entries(c.start);
        EXPECT_EQ(find(entries, "notify")->checked, c.notify);
        EXPECT_EQ(find(entries, "ws-live")->checked, c.live);
        EXPECT_EQ(find(entries, "ws-demo")->checked, c.demo);
        EXPECT_EQ(find(entries, "ws-live")->enabled, c.choosable);
        EXPECT_EQ(find(entries, "ws-demo")->enabled, c.choosable);
        EXPECT_EQ(find(entries, "maps-apple")->checked, c.apple);
        EXPECT_EQ(find(entries, "maps-google")->checked, c.google);
    }
}

TEST(TrayMenu, OpenInBrowserCarriesOnlyWorkspacePages) {
    const auto target = *WebAddress::parse("https://" + std::string(hosts::demo) + "/try");
    const std::string live_page = "https://" + std::string(hosts::live) + "/tickets/7?tab=notes";
    struct Case {
        std::optional<std::string> shown;
        std::string expect;
    };
    // A live workspace page keeps its path and query, and a loopback page passes unchanged. The
    // app's own pages, a foreign site, a blank page, empty text and no page at all give the target
    // instead.
    const Case cases[] = {
        {live_page, live_page},
        {"http://localhost:8792/x", "http://localhost:8792/x"},
        {"tc://app/index.html", target.text},
        {"http://app/index.html", target.text},
        {"https://example.com/", target.text},
        {"about:blank", target.text},
        {"", target.text},
        {std::nullopt, target.text},
    };
    for (const auto& c : cases) EXPECT_EQ(browser_address(c.shown, target), c.expect) << c.shown.value_or("<none>");
}

TEST(TrayMenu, StillRunningNotice) {
    const auto notice = still_running_notice();
    EXPECT_EQ(notice.title, "MIRELAN is still running");
    EXPECT_EQ(notice.body, "New tickets will still notify you. Quit from the MIRELAN icon in your desktop's top bar or system tray.");
}

TEST(TrayMenu, IconIsTheBuiltInImage) {
    const auto icon = platform::decode_png(tray_png_bytes()).value();
    ASSERT_EQ(icon.width, 44);
    ASSERT_EQ(icon.height, 44);
    // 44 × 44 pixels of 4 bytes make 7744. This has to be fatal, because the code below indexes
    // the bytes directly.
    ASSERT_EQ(icon.rgba.size(), 44u * 44 * 4);
    // OR-ing the three colour bytes gives 0 only when all are 0. The shape is therefore carried by
    // alpha alone.
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
        ASSERT_EQ(icon.rgba[i] | icon.rgba[i + 1] | icon.rgba[i + 2], 0) << "pixel " << i / 4 << " is not black";
    // Rows run from the top, with alpha as the fourth byte: (22, 6) is pixel 286, byte 1147. The
    // cast keeps 255 from reading as -1 where char is signed.
    const auto alpha = [&](int x, int y) { return static_cast<unsigned char>(icon.rgba[(y * 44 + x) * 4 + 3]); };
    EXPECT_EQ(alpha(22, 22), 255) << "the dot";
    EXPECT_EQ(alpha(22, 6), 255) << "the ring's top";
    EXPECT_EQ(alpha(34, 10), 0) << "the opening at the upper right";
    EXPECT_EQ(alpha(0, 0), 0) << "a corner";
}

// The icon as a panel of that colour shows it: the pixels that differ plainly from the panel.
static int visible_on(const platform::Image& icon, int background) {
    int visible = 0;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        const int a = static_cast<unsigned char>(icon.rgba[i + 3]);
        for (int c = 0; c < 3; ++c) {
            // Ordinary alpha blending: a black pixel with alpha 128 on a 255 panel gives 127, a
            // difference of 128, which counts. Alpha 0 gives the panel itself.
            const int shown = (static_cast<unsigned char>(icon.rgba[i + c]) * a + background * (255 - a)) / 255;
            if (std::abs(shown - background) > 96) {
                ++visible;
                // One channel is enough, and stopping here keeps a pixel from being counted up to
                // three times.
                break;
            }
        }
    }
    return visible;
}

TEST(TrayMenu, IconStandsOutOnDarkAndLightPanels) {
    const auto shape = platform::decode_png(tray_png_bytes()).value();
    const auto icon = tray_icon();
    ASSERT_EQ(icon.width, 44);
    ASSERT_EQ(icon.height, 44);
    int solid = 0;
    for (std::size_t i = 3; i < shape.rgba.size(); i += 4) solid += static_cast<unsigned char>(shape.rgba[i]) > 127;
    // Without a floor here, a nearly empty shape would make the solid / 2 test below pass for
    // almost any icon.
    ASSERT_GT(solid, 200);
    EXPECT_EQ(visible_on(shape, 0), 0) << "the plain shape is lost on a black panel";
    // On panel 32 a black pixel can differ by at most 32, so lighter pixels must carry the icon
    // there. On 230 and 255 the black shape itself stands out.
    for (const int panel : {0, 255, 32, 230}) EXPECT_GE(visible_on(icon, panel), solid / 2) << "panel " << panel;
    // The shape itself stays as it was: black where it was solid, the opening still open.
    const auto at = [&](int x, int y) { return &icon.rgba[(y * 44 + x) * 4]; };
    EXPECT_EQ(static_cast<unsigned char>(at(22, 22)[0]), 0);
    EXPECT_EQ(static_cast<unsigned char>(at(22, 22)[3]), 255);
    EXPECT_EQ(static_cast<unsigned char>(at(0, 0)[3]), 0) << "a corner";
    EXPECT_EQ(outlined(platform::Image{}).rgba, "");
}

TEST(AppMenu, PageEntriesGoFirstInFileAndView) {
    const auto menu = app_menu(default_app_menu());
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[0].title, "File");
    EXPECT_EQ(menu[0].entries[0], (AppMenuEntry{"attach", "Attach\u2026", "Cmd+Shift+A"}));
    EXPECT_EQ(menu[0].entries[1], AppMenuEntry{});
    EXPECT_EQ(menu[2].title, "View");
    EXPECT_EQ(menu[2].entries[0], (AppMenuEntry{"sidebar", "Hide/Show Sidebar", "Ctrl+Cmd+S"}));
    EXPECT_EQ(menu[2].entries[1], AppMenuEntry{});

    // Only the first submenu of a title, matched exactly; a missing one drops its entry.
    const std::vector<Submenu> base = {{"view", {}}, {"View", {}}, {"View", {}}};
    const auto placed = app_menu(base);
    EXPECT_TRUE(placed[0].entries.empty());
    // The two are the sidebar entry and the default-built one after it. With no "File" in base,
    // the attach entry has nowhere to go.
    EXPECT_EQ(placed[1].entries.size(), 2u);
    EXPECT_TRUE(placed[2].entries.empty());
}

TEST(AppMenu, EventsScriptsAndKeys) {
    EXPECT_EQ(page_event("sidebar"), "tc:toggle-sidebar");
    EXPECT_EQ(page_event("attach"), "tc:attach");
    // Ids are matched with their case, and an id without a page event gives nullopt.
    EXPECT_EQ(page_event("Attach"), std::nullopt);
    EXPECT_EQ(page_event("copy"), std::nullopt);
    EXPECT_EQ(page_event_script("tc:attach"), "window.dispatchEvent(new CustomEvent('tc:attach'))");
    EXPECT_EQ(gtk_keys("Cmd+Shift+A"), "<Control><Shift>a");
    // Cmd becomes Control and Ctrl becomes Alt, so a shortcut using both still has two distinct
    // modifiers. Their written order is kept and the letter is lowercased.
    EXPECT_EQ(gtk_keys("Ctrl+Cmd+S"), "<Alt><Control>s");
    EXPECT_EQ(gtk_keys("F11"), "F11");
}
