// Closing a native dialog from its own "response" handler: the key or click that answered is
// still being delivered to the dialog's widgets, so it is hidden at once and destroyed only once
// that event is over, never in the middle of it.
#pragma once

#include <gtk/gtk.h>

namespace quillstow::app {

inline void close_after_answer(GtkDialog* dialog) {
  gtk_widget_hide(GTK_WIDGET(dialog));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog), g_object_unref);
}

}  // namespace quillstow::app
