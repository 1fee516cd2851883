// A bare WebKitGTK window with WebKit's own defaults, for bench/startup to compare with:
// one window, one web view, the address given on the command line. With TC_STARTUP_MARKS set
// it prints the same marks as the application where the two share a step.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void mark(const char* phase) {
    if (std::getenv("TC_STARTUP_MARKS") == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "startup %s %.3f\n", phase, static_cast<double>(now.tv_sec) * 1000.0 + now.tv_nsec / 1e6);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    const bool start = uri != nullptr && g_str_has_suffix(uri, "/start");
    mark(start ? "loaded main start page" : "loaded main workspace");
}

void mapped(GtkWidget*, gpointer) { mark("mapped main"); }

}  // namespace

int main(int argc, char** argv) {
    mark("main");
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1600, 960);
    GtkWidget* view = webkit_web_view_new();
    mark("web-view main");
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map", G_CALLBACK(mapped), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
