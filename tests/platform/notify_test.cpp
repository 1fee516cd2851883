// A notification service of our own on the session bus receives what the helper sends
// through libnotify, so the whole road over D-Bus is exercised.
#include "platform/notify.hpp"
#include "support/gui.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// GDBus matches incoming calls to these signatures, and the order of the arguments fixes the
// indexes on_call reads. For Notify, index 0 is the application name, 3 the summary, 4 the body
// and 6 the a{sv} dictionary of hints.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

struct Received {
    std::string app, title, body, desktop_entry;
};

// Shared by the D-Bus callbacks and the test body. They run on the same thread through the main
// loop, so no lock is needed. The test sets markup before each notice, and owned or lost ends the
// wait for the bus name.
struct Service {
    std::vector<Received> received;
    bool markup = true;
    bool owned = false;
    bool lost = false;
};

// Each branch must answer the invocation exactly once: returning a value also releases it, and a
// call left unanswered would keep its sender waiting until it times out.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer data) {
    auto* service = static_cast<Service*>(data);
    std::string name = method;
    if (name == "GetCapabilities") {
        GVariantBuilder caps;
        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&caps, "s", "body");
        // Read on each call, so the reported capability follows the case that is running.
        if (service->markup) g_variant_builder_add(&caps, "s", "body-markup");
        // Building the tuple consumes the builder, so it needs no clearing afterwards.
        g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
        const char *app, *icon, *title, *body;
        guint32 replaces;
        // The "&s" format borrows a pointer into params without copying, so these strings must not
        // be freed and last only as long as params does.
        g_variant_get_child(params, 0, "&s", &app);
        g_variant_get_child(params, 1, "u", &replaces);
        g_variant_get_child(params, 2, "&s", &icon);
        g_variant_get_child(params, 3, "&s", &title);
        g_variant_get_child(params, 4, "&s", &body);
        GVariant* hints = g_variant_get_child_value(params, 6);
        const char* entry = nullptr;
        // A std::string cannot be made from a null pointer, so an absent hint is recorded as empty
        // text.
        if (!g_variant_lookup(hints, "desktop-entry", "&s", &entry)) entry = "";
        // The strings are copied here, before hints is released, because entry points into it.
        service->received.push_back({app, title, body, entry});
        g_variant_unref(hints);
        // The id is the count after the push, so the first notice gets 1 and the id is never 0.
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", static_cast<guint32>(service->received.size())));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(call, nullptr);
    }
}

using tc_test::spin_until;

TEST(Notify, ReachesTheServiceWithAPlainSummaryAndTheBodyEscapedForMarkup) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    Service service;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // Carries everything the name callbacks need through their single data pointer. It lives on
    // the stack, so the name has to be given up before the test returns.
    struct Ctx {
        Service* service;
        GDBusNodeInfo* node;
        GDBusInterfaceVTable* vtable;
    } ctx{&service, node, &vtable};
    auto acquired = [](GDBusConnection*, const char*, gpointer data) { static_cast<Ctx*>(data)->service->owned = true; };
    auto lost = [](GDBusConnection*, const char*, gpointer data) { static_cast<Ctx*>(data)->service->lost = true; };
    // The object is registered once the bus is reached and before the name is requested, so no
    // call can come in ahead of its handler. Without queueing, a name that is already taken is
    // reported through the lost callback at once.
    guint owner = g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection* bus, const char*, gpointer data) {
            auto* c = static_cast<Ctx*>(data);
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", c->node->interfaces[0], c->vtable,
                                              c->service, nullptr, nullptr);
        },
        +acquired, +lost, &ctx, nullptr);
    ASSERT_TRUE(spin_until([&] { return service.owned || service.lost; }));
    if (service.lost) {
        g_bus_unown_name(owner);
        g_dbus_node_info_unref(node);
        GTEST_SKIP() << "another notification service runs on this bus";
    }

    platform::notify::init("Notify test");
    // The application id set here is the value expected in the desktop-entry hint. The non-unique
    // flag keeps the application from claiming that id on the bus.
    GApplication* app = g_application_new("com.example.NotifyTest", G_APPLICATION_NON_UNIQUE);
    g_application_set_default(app);
    struct Case {
        std::string title, body;
        bool markup;
        std::string shown_body;
    };
    const std::vector<Case> cases = {
        {"New ticket R&D-<5>", "Smith & Sons · <b>open</b>", true, "Smith &amp; Sons · &lt;b&gt;open&lt;/b&gt;"},
        {"New ticket <a href='https://x.example/'>T-1</a>", "<a href=\"https://x.example/\">see</a>", true,
         "&lt;a href=&quot;https://x.example/&quot;&gt;see&lt;/a&gt;"},
        // A server that reads no markup gets the texts as they are.
        {"New ticket R&D-<5>", "Smith & Sons · <b>open</b>", false, "Smith & Sons · <b>open</b>"},
        {"2 new tickets on the Ticker", "<a href='x'>A&B</a>", false, "<a href='x'>A&B</a>"},
    };
    for (const auto& c : cases) {
        service.markup = c.markup;
        // The list keeps growing over the cases, so each one waits for one entry more than there
        // was before it.
        const auto before = service.received.size();
        platform::notify::show(c.title, c.body);
        ASSERT_TRUE(spin_until([&] { return service.received.size() == before + 1; }));
        EXPECT_EQ(service.received.back().app, "Notify test");
        // The summary is plain text in the notification protocol, whatever the server reads.
        EXPECT_EQ(service.received.back().title, c.title);
        EXPECT_EQ(service.received.back().body, c.shown_body) << c.body;
        // So that the desktop matches the notice to the application's entry and icon.
        EXPECT_EQ(service.received.back().desktop_entry, "com.example.NotifyTest");
    }
    // GLib holds no reference to the default application, so the default is cleared before the
    // object is released.
    g_application_set_default(nullptr);
    g_object_unref(app);

    g_bus_unown_name(owner);
    g_dbus_node_info_unref(node);
}

}  // namespace
