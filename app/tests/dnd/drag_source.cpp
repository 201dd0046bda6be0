// A window that drags files: pressing the first button in it and moving the
// pointer starts a drag of the file names given on the command line (as a
// text/uri-list). Once shown it prints "ready X Y WIDTH HEIGHT" (its rectangle
// on the screen) and a newline, then runs until it is killed.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> list;
    for (auto& u : g_uris) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

gboolean report_when_shown(gpointer data) {
    GtkWidget* window = static_cast<GtkWidget*>(data);
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gtk_widget_get_mapped(window) || !gw) return G_SOURCE_CONTINUE;
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    std::printf("ready %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(window),
                gtk_widget_get_allocated_height(window));
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (uri) g_uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 60, 60);
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 160);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_timeout_add(20, report_when_shown, window);
    gtk_main();
}
