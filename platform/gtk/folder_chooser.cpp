/*
 * Asks the person for folders with the desktop's own dialog and hands the answer back through a
 * one-shot channel. choose_folders makes the channel and returns its receiver at once, while show
 * runs as a main-thread task, opens the dialog and leaves the sender in a Pending. When the dialog
 * closes, answered turns the selection into paths and sends it.
 */
#include "platform/folder_chooser.hpp"

#include <memory>

#include <gtk/gtk.h>

#include "platform/app.hpp"
#include "platform/window.hpp"

namespace platform {
namespace {

struct Pending {
    OneShot<FolderAnswer>::Sender sender;
    GtkFileChooserNative* chooser = nullptr;
};

// A place with no local path becomes an error entry that names its URI, so one such pick does not
// spoil the others.
ChosenFolder path_of(GFile* file) {
    char* path = g_file_get_path(file);
    if (path == nullptr) {
        char* uri = g_file_get_uri(file);
        std::string why = std::string("it is not a folder on this computer (") + (uri ? uri : "?") + ")";
        g_free(uri);
        return std::unexpected(std::move(why));
    }
    std::filesystem::path out(path);
    g_free(path);
    return out;
}

// Takes Pending back from the signal, so either branch frees it on return. A response other than
// accept sends nullopt, which keeps backing out apart from a list of folders. The last unref drops
// the reference show got when it made the chooser.
void answered(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    if (response != GTK_RESPONSE_ACCEPT) {
        pending->sender.send(std::nullopt);
    } else {
        std::vector<ChosenFolder> chosen;
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item != nullptr; item = item->next) chosen.push_back(path_of(G_FILE(item->data)));
        g_slist_free_full(files, g_object_unref);
        pending->sender.send(FolderAnswer(std::move(chosen)));
    }
    g_object_unref(pending->chooser);
}

void show(App& app, FolderRequest request, OneShot<FolderAnswer>::Sender sender) {
    GtkWindow* parent = nullptr;
    if (Window* window = app.window(request.parent_label); window != nullptr && !request.parent_label.empty())
        parent = window->native_window();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (chooser == nullptr) return;  // the sender goes with this frame: the channel reads closed
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.several);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
    if (request.start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start->c_str());
    auto* pending = new Pending{std::move(sender), chooser};
    g_signal_connect(chooser, "response", G_CALLBACK(answered), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

FolderReceiver choose_folders(App& app, FolderRequest request) {
    auto [sender, receiver] = OneShot<FolderAnswer>::make();
    auto shared = std::make_shared<OneShot<FolderAnswer>::Sender>(std::move(sender));
    // The task may be copied because it holds the sender by shared pointer; the sender itself is
    // moved out when the task runs, so the task is good for one run.
    app.on_main([&app, request = std::move(request), shared]() mutable { show(app, std::move(request), std::move(*shared)); });
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(receiver);
}

}  // namespace platform
