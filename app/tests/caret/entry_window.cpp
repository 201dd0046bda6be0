// A window with one text entry, for the caret tests. Once the entry shows it
// prints "entry X Y WIDTH HEIGHT" (its rectangle on the screen) and a newline
// on standard output, then runs until it is killed.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean report_when_shown(gpointer data)
{
    GtkWidget* entry = static_cast<GtkWidget*>(data);
    GdkWindow* win = gtk_widget_get_window(entry);
    if (!gtk_widget_get_mapped(entry) || !win)
        return G_SOURCE_CONTINUE;
    int ox = 0, oy = 0;
    gdk_window_get_origin(win, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(entry, &a);
    if (!gtk_widget_get_has_window(entry)) {  // allocation is relative to the parent's window
        ox += a.x;
        oy += a.y;
    }
    std::printf("entry %d %d %d %d\n", ox, oy, a.width, a.height);
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 40, 50);
    gtk_window_set_default_size(GTK_WINDOW(window), 360, -1);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_timeout_add(50, report_when_shown, entry);
    gtk_main();
    return 0;
}
