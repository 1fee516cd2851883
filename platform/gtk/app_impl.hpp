#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app.hpp"

namespace platform {

class WebWindow;

struct App::Impl {
    App& app;
    GtkApplication* gtk_app = nullptr;  // only while run() runs
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
    std::string executable;
    int exit_status = 0;
    int data_lock = -1;  // the descriptor that holds the data folder's lock
    bool started = false;

    explicit Impl(App& owner) : app(owner) {}
    WebKitWebContext* web_context();
};

}  // namespace platform
