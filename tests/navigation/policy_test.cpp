/*
 * Pins down where an address may go: stay in the app, open a viewer window, be handed to the
 * desktop, or be dropped. Most tests are tables that run one address per row through a decision
 * function and compare the verdict. For the main frame and the viewers, the same rows also go
 * through the fence given to the web view, so the two sets of rules cannot drift apart on these
 * addresses. Viewers add a Trip state, which decides whether foreign sign-in pages are allowed and
 * which each navigation may change.
 */
#include "tallowcreek_desktop_lib/navigation.hpp"
#include "tallowcreek_desktop_lib/viewer.hpp"

#include <gtest/gtest.h>

using namespace tallowcreek_desktop_lib;

namespace {

// A parse failure is recorded with its text but does not stop the test. The empty Url returned
// then lets the remaining rows run.
maps::Url url(const std::string& text) {
    auto parsed = maps::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : maps::Url{};
}

// These origins have no trailing slash, so each row supplies its own path.
const std::string live = "https://" + std::string(hosts::live);
const std::string old = "https://" + std::string(hosts::solutions);
const std::string demo = "https://" + std::string(hosts::demo);

}  // namespace

TEST(StaysInApp, WorkspaceHostsLoopbackAndTheAppsOwnPages) {
    struct Case {
        std::string address;
        bool stays;
        bool link_wait;
    };
    const Case cases[] = {
        {live + "/tickets", true, false},
        {old + "/", true, false},
        {demo + "/try", true, false},
        {"http://localhost:8792/x", true, false},
        {"https://127.0.0.1/", true, false},
        {"tc://app/index.html", true, false},
        {"http://app/x", false, false},
        {"https://app/index.html", false, false},
        {"about:blank", true, false},
        {"data:text/html,<p>hi</p>", true, false},
        {"blob:https://example.com/5e2c", true, false},
        {live + "/link-wait", true, true},
        {live + "/link-wait?code=1", true, true},
        {"http://localhost:8792/link-wait", true, true},
        {live + "/link-wait/", true, false},
        {"tc://app/link-wait", true, false},
        {"https://example.com/", false, false},
        {"https://example.com/link-wait", false, false},
        {"https://" + std::string(hosts::live) + ".evil.example/", false, false},
        {"https://localhost.evil.example/", false, false},
        {"http://localhost:1@evil.example/", false, false},
        {"file:///etc/passwd", false, false},
        {"mailto:someone@example.com", false, false},
        {"tel:+15551234", false, false},
        {"zoommtg://join?x=1", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stays_in_app(url(c.address)), c.stays) << c.address;
        EXPECT_EQ(is_link_wait(url(c.address)), c.link_wait) << c.address;
        // The main frame's fence, which the web view enforces, draws the same line.
        EXPECT_EQ(platform::fence_keeps(main_frame_fence(), c.address), c.stays) << c.address;
    }
    // The overload taking raw text answers false when the text does not parse.
    EXPECT_FALSE(stays_in_app("not an address"));
}

TEST(MainWindow, NavigationsStayOrLeaveAndArrivalOnLiveSavesTheChoice) {
    struct Case {
        std::string address;
        bool has_override;
        Workspace saved;
        bool choose_live;
        bool allow;
    };
    // Arriving on live, or on the solutions host, saves the choice only over https, without an
    // override, and when live is not saved already. The plain http row is still allowed to load
    // but saves nothing. An unset choice is treated like demo here.
    const Case cases[] = {
        {live + "/", false, Workspace::demo, true, true},
        {live + "/", false, Workspace::unset, true, true},
        {old + "/x", false, Workspace::demo, true, true},
        {live + "/", false, Workspace::live, false, true},
        {live + "/", true, Workspace::demo, false, true},
        {"http://" + std::string(hosts::live) + "/", false, Workspace::demo, false, true},
        {demo + "/try", false, Workspace::unset, false, true},
        {"https://example.com/", false, Workspace::demo, false, false},
        {"file:///tmp/x", false, Workspace::demo, false, false},
        {"custom-scheme:thing", false, Workspace::demo, false, false},
    };
    for (const auto& c : cases) {
        const auto verdict = decide_main_navigation(url(c.address), c.has_override, c.saved);
        EXPECT_EQ(verdict.choose_live, c.choose_live) << c.address;
        EXPECT_EQ(verdict.allow, c.allow) << c.address;
    }
}

TEST(MainWindow, NewWindowsBecomeViewersOrGoOutsideOrAreIgnored) {
    struct Case {
        std::string address;
        NewWindow::Kind kind;
        Trip first;
    };
    const Case cases[] = {
        {live + "/tickets/1", NewWindow::viewer, Trip::Home},
        {live + "/link-wait", NewWindow::viewer, Trip::LinkWait},
        {live + "/link-wait/", NewWindow::viewer, Trip::Home},
        {"http://localhost:8792/report", NewWindow::viewer, Trip::Home},
        {"https://example.com/", NewWindow::outside, Trip::Home},
        {"http://example.com/", NewWindow::outside, Trip::Home},
        {"mailto:someone@example.com", NewWindow::outside, Trip::Home},
        {"tel:+15551234", NewWindow::outside, Trip::Home},
        {"tc://app/index.html", NewWindow::ignore, Trip::Home},
        {"about:blank", NewWindow::ignore, Trip::Home},
        {"file:///tmp/x", NewWindow::ignore, Trip::Home},
        {"custom-scheme:thing", NewWindow::ignore, Trip::Home},
    };
    for (const auto& c : cases) {
        const auto verdict = decide_main_new_window(url(c.address));
        EXPECT_EQ(verdict.kind, c.kind) << c.address;
        // The starting trip matters only for a viewer. Home in the other rows just fills the
        // field.
        if (c.kind == NewWindow::viewer) {
            EXPECT_EQ(verdict.first, c.first) << c.address;
        }
    }
}

TEST(OutsideLinks, MapsLinksFollowThePersonsChoice) {
    struct Case {
        std::string address;
        bool maps_apple;
        std::optional<std::string> maps;
        bool noted;
    };
    const std::string google = "https://www.google.com/maps/dir/Toronto/Ottawa";
    const std::string apple_route = "https://maps.apple.com/directions?source=Toronto&destination=Ottawa&mode=driving";
    // An address for the maps app is planned only when Apple Maps is chosen and the link is a maps
    // link. Apple links pass through as written, even over http. A Google route is translated, so
    // /maps/dir/Toronto/Ottawa becomes source=Toronto and destination=Ottawa. A Google link that
    // only gives a map position has no translation and leaves a note. With Google chosen, neither
    // happens.
    const Case cases[] = {
        {"https://maps.apple.com/?q=x", true, "https://maps.apple.com/?q=x", false},
        {"http://maps.apple.com/?q=x", true, "http://maps.apple.com/?q=x", false},
        {google, true, apple_route, false},
        {"https://www.google.com/maps/@43.64,-79.38,15z", true, std::nullopt, true},
        {"https://maps.apple.com/?q=x", false, std::nullopt, false},
        {google, false, std::nullopt, false},
        {"https://example.com/", true, std::nullopt, false},
        {"mailto:someone@example.com", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto plan = plan_outside(c.address, c.maps_apple);
        EXPECT_EQ(plan.maps, c.maps) << c.address;
        // The original address is kept beside any maps address, so a translation never replaces
        // it.
        EXPECT_EQ(plan.address, c.address);
        EXPECT_EQ(plan.note.has_value(), c.noted) << c.address;
        EXPECT_FALSE(plan.refused);
    }
    EXPECT_EQ(plan_outside("https://www.google.com/maps/@1,2,3z", true).note,
              "Map link not understood, opening it in the browser as is: https://www.google.com/maps/@1,2,3z");
}

TEST(OutsideLinks, WithoutAClickOnlyWebMailAndPhoneAddressesLeave) {
    struct Case {
        std::string address;
        bool unasked;
    };
    // Without a click, http, https, mailto and tel may leave, and the other schemes listed may
    // not.
    const Case cases[] = {
        {"https://example.com/", true},          {"http://example.com/", true},
        {"mailto:someone@example.com", true},    {"tel:+15551234", true},
        {"ssh://host.example/", false},          {"vnc://host.example", false},
        {"irc://irc.example/x", false},          {"custom-scheme:thing", false},
        {"file:///home/someone/run.sh", false},  {"zoommtg://join?x=1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_hand_out(url(c.address), false), c.unasked) << c.address;
        // A click lifts the limit for every row, file: included. Refusing file: addresses is the
        // job of plan_outside, tested further down.
        EXPECT_TRUE(may_hand_out(url(c.address), true)) << c.address;
    }
}

TEST(OutsideLinks, MailLinksLeaveWithoutTheirAttachments) {
    struct Case {
        std::string address;
        std::string handed_out;
    };
    // Field names are compared after percent-decoding and without regard to case, so "%61ttach"
    // and "ATTACHMENT" are both removed. The match is on the whole name: "attachments" stays, and
    // so does a subject whose value contains "attach". Remaining fields keep their order and
    // encoding, the question mark goes when no field is left, and a fragment survives.
    const Case cases[] = {
        {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?subject=Hi&attach=/etc/passwd&body=x", "mailto:a@example.com?subject=Hi&body=x"},
        {"mailto:a@example.com?ATTACHMENT=%2Fetc%2Fshadow&cc=b@example.com", "mailto:a@example.com?cc=b@example.com"},
        {"mailto:a@example.com?%61ttach=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?attach", "mailto:a@example.com"},
        {"mailto:a@example.com?subject=attach%3D1#top", "mailto:a@example.com?subject=attach%3D1#top"},
        {"mailto:a@example.com?attachments=1", "mailto:a@example.com?attachments=1"},
        {"mailto:a@example.com", "mailto:a@example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_outside(c.address, false).address, c.handed_out) << c.address;
}

TEST(OutsideLinks, PagesCannotOpenFilesOfThisComputer) {
    const auto plan = plan_outside("file:///home/someone/Downloads/run.sh", true);
    EXPECT_TRUE(plan.refused);
    EXPECT_EQ(plan.note, "Not opening file:///home/someone/Downloads/run.sh: pages may not open files on this computer");
    // An unknown scheme is not refused at this stage. It is may_hand_out that holds it back until
    // there is a click.
    EXPECT_FALSE(plan_outside("custom-scheme:thing", false).refused);
}

TEST(Viewers, TripStatesFollowTheSignInTrip) {
    struct Case {
        Trip before;
        std::string address;
        Trip after;
        bool allow;
    };
    const std::string wait = live + "/link-wait";
    const std::string page = live + "/tickets";
    const std::string idp = "https://login.example.com/authorize";
    // The link-wait page starts a trip from Home and restarts it from Away. A foreign https page
    // is allowed once a trip has begun and moves it to Away. A workspace page ends an Away trip
    // but leaves LinkWait as it is, so the first page shown after waiting does not cancel the
    // sign-in. Blank and built-in pages change nothing, and a refused address leaves the state
    // untouched.
    const Case cases[] = {
        {Trip::Home, wait, Trip::LinkWait, true},
        {Trip::Away, wait, Trip::LinkWait, true},
        {Trip::Home, page, Trip::Home, true},
        {Trip::LinkWait, page, Trip::LinkWait, true},
        {Trip::Away, page, Trip::Home, true},
        {Trip::Away, "about:blank", Trip::Away, true},
        {Trip::LinkWait, "tc://app/index.html", Trip::LinkWait, true},
        {Trip::LinkWait, idp, Trip::Away, true},
        {Trip::Away, idp, Trip::Away, true},
        {Trip::Home, idp, Trip::Home, false},
        {Trip::LinkWait, "http://login.example.com/", Trip::LinkWait, false},
        {Trip::Away, "http://login.example.com/", Trip::Away, false},
        {Trip::Away, "mailto:someone@example.com", Trip::Away, false},
    };
    for (const auto& c : cases) {
        // The function gets the state as an argument and returns the next one, so each row stands
        // alone.
        const auto step = viewer_navigation(c.before, url(c.address));
        EXPECT_EQ(step.after, c.after) << c.address << " from " << int(c.before);
        EXPECT_EQ(step.allow, c.allow) << c.address << " from " << int(c.before);
        // The fence is built from the state before the step. LinkWait's fence must therefore
        // already admit the https sign-in page that moves the trip to Away.
        EXPECT_EQ(platform::fence_keeps(viewer_fence(c.before), c.address), c.allow) << c.address;
    }
}

TEST(Viewers, NewWindowsOnATripBecomeChildren) {
    struct Case {
        Trip now;
        std::string address;
        ViewerNewWindow::Kind kind;
        Trip first;
    };
    // A foreign https popup becomes a child only during a trip, and it starts as Away so it can go
    // on loading sign-in pages. From Home the same address goes outside, as does plain http even
    // on a trip. A workspace page gets a viewer with a trip of its own: link-wait opened from Away
    // starts at LinkWait.
    const Case cases[] = {
        {Trip::Away, "https://login.example.com/popup", ViewerNewWindow::child, Trip::Away},
        {Trip::LinkWait, "https://login.example.com/popup", ViewerNewWindow::child, Trip::Away},
        {Trip::Home, "https://login.example.com/popup", ViewerNewWindow::outside, Trip::Home},
        {Trip::Away, "http://login.example.com/popup", ViewerNewWindow::outside, Trip::Home},
        {Trip::Away, live + "/link-wait", ViewerNewWindow::viewer, Trip::LinkWait},
        {Trip::Home, live + "/x", ViewerNewWindow::viewer, Trip::Home},
        {Trip::Home, "tel:+15551234", ViewerNewWindow::outside, Trip::Home},
        {Trip::Away, "about:blank", ViewerNewWindow::ignore, Trip::Home},
        {Trip::Away, "custom-scheme:x", ViewerNewWindow::ignore, Trip::Home},
    };
    for (const auto& c : cases) {
        const auto verdict = decide_viewer_new_window(c.now, url(c.address));
        EXPECT_EQ(verdict.kind, c.kind) << c.address;
        // Only children and viewers have a starting trip to compare.
        if (c.kind == ViewerNewWindow::child || c.kind == ViewerNewWindow::viewer) {
            EXPECT_EQ(verdict.first, c.first) << c.address;
        }
    }
}

TEST(Viewers, BlankTitlesShowTheProductName) {
    EXPECT_EQ(viewer_title("   "), "MIRELAN");
    EXPECT_EQ(viewer_title(""), "MIRELAN");
    // U+3000 is the ideographic space, so blankness is not judged by ASCII spaces alone.
    EXPECT_EQ(viewer_title("\u3000\t"), "MIRELAN");
    // A title with any visible text is returned as is, outer spaces included.
    EXPECT_EQ(viewer_title("  Ticket 12  "), "  Ticket 12  ");
}
