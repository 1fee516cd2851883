#include "platform/notify.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <gio/gio.h>
#include <libnotify/notify.h>

namespace platform::notify {
namespace {

std::string escape_markup(std::string_view text) {
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap; cap = cap->next)
        if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

// The notification service is reached over D-Bus with blocking calls, so they run on a
// thread of their own: a slow or missing service never holds up the caller.
class Courier {
public:
    // Never destroyed: leaving the process must not wait for a notification service that
    // is slow to answer.
    static Courier& get() {
        static Courier* courier = new Courier;
        return *courier;
    }

    void name(std::string app_name) {
        std::lock_guard lock(lock_);
        app_name_ = std::move(app_name);
    }

    void post(std::string title, std::string body) {
        {
            std::lock_guard lock(lock_);
            queue_.emplace_back(std::move(title), std::move(body));
        }
        wake_.notify_one();
    }

private:
    Courier() { std::thread([this] { loop(); }).detach(); }

    void loop() {
        for (;;) {
            std::pair<std::string, std::string> next;
            std::string app_name;
            {
                std::unique_lock lock(lock_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                next = std::move(queue_.front());
                queue_.pop_front();
                app_name = app_name_;
            }
            deliver(app_name, next.first, next.second);
        }
    }

    static void deliver(std::string app_name, const std::string& title, const std::string& body) {
        if (app_name.empty() && g_get_application_name()) app_name = g_get_application_name();
        if (!notify_is_initted() && !notify_init(app_name.c_str())) {
            std::fprintf(stderr, "notification: the notification service could not be reached\n");
            return;
        }
        // The summary is plain text to every server; only a body may be read as markup.
        std::string text = body_for_server(body, server_reads_markup());
        NotifyNotification* note = notify_notification_new(title.c_str(), text.c_str(), nullptr);
        // Lets the desktop find our entry, and with it the icon and the name, for the notice.
        if (GApplication* app = g_application_get_default())
            if (const char* id = g_application_get_application_id(app))
                notify_notification_set_hint_string(note, "desktop-entry", id);
        GError* error = nullptr;
        if (!notify_notification_show(note, &error)) {
            std::fprintf(stderr, "notification: %s\n", error ? error->message : "not shown");
            g_clear_error(&error);
        }
        g_object_unref(note);
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::string app_name_;
};

}  // namespace

std::string body_for_server(std::string_view body, bool reads_markup) {
    return reads_markup ? escape_markup(body) : std::string(body);
}

void init(std::string_view app_name) { Courier::get().name(std::string(app_name)); }

void show(std::string_view title, std::string_view body) { Courier::get().post(std::string(title), std::string(body)); }

}  // namespace platform::notify
