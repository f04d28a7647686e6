#pragma once

// Reading back what a combo box offers.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace testsupport {

// The texts of a combo box's entries (its model's first column), in order.
inline std::vector<std::string> combo_items(GtkWidget *combo)
{
    std::vector<std::string> items;
    GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        g_autofree char *text = nullptr;
        gtk_tree_model_get(model, &iter, 0, &text, -1);
        items.emplace_back(text);
    }
    return items;
}

}  // namespace testsupport
