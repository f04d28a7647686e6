#pragma once

// Finding the program's dialogs as the user sees them: by their title.

#include <gtk/gtk.h>

namespace testsupport {

// The shown dialog titled `title`, or null.
inline GtkDialog *visible_dialog(const char *title)
{
    GtkDialog *found = nullptr;
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w; w = w->next) {
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), title) == 0)
            found = GTK_DIALOG(w->data);
    }
    g_list_free(windows);
    return found;
}

}  // namespace testsupport
