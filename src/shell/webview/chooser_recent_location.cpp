#include "shell/webview/chooser_recent_location.hpp"

#include <utility>

namespace quillstow::app {
namespace {

struct RecentLeaving {
  std::string folder;
  bool leaving = false;
  GQueue keys = G_QUEUE_INIT;  // copies of the keys pressed while leaving, in order
  gulong painted = 0;
};

void forget(gpointer data) {
  auto* state = static_cast<RecentLeaving*>(data);
  g_queue_clear_full(&state->keys, reinterpret_cast<GDestroyNotify>(gdk_event_free));
  delete state;
}

// The chooser's own key bindings that open its location bar.
bool opens_location(const GdkEventKey* key) {
  const guint mods = key->state & gtk_accelerator_get_default_mod_mask();
  const guint k = gdk_keyval_to_lower(key->keyval);
  if (mods == GDK_CONTROL_MASK) return k == GDK_KEY_l || k == GDK_KEY_v;
  if ((mods & ~GDK_SHIFT_MASK) == 0)
    return k == GDK_KEY_slash || k == GDK_KEY_KP_Divide || k == GDK_KEY_asciitilde;
  return false;
}

bool shows_recent(GtkFileChooser* chooser) {
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  const bool none = folder == nullptr;
  g_free(folder);
  return none;
}

// The folder view has been drawn with its location bar: the keys go to the chooser now.
void hand_over_keys(GdkFrameClock* clock, gpointer data) {
  auto* state = static_cast<RecentLeaving*>(g_object_get_data(G_OBJECT(data), "qs-recent-leaving"));
  if (state == nullptr) return;
  g_signal_handler_disconnect(clock, state->painted);
  state->painted = 0;
  state->leaving = false;
  while (auto* event = static_cast<GdkEvent*>(g_queue_pop_head(&state->keys))) {
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

gboolean on_key(GtkWidget* dialog, GdkEventKey* key, gpointer data) {
  auto* state = static_cast<RecentLeaving*>(data);
  if (state->leaving) {
    g_queue_push_tail(&state->keys, gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
    return TRUE;
  }
  if (key->type != GDK_KEY_PRESS || !opens_location(key) || !shows_recent(GTK_FILE_CHOOSER(dialog)))
    return FALSE;
  // Handing the key on at once would open the bar before it is realized; GTK would send it the keys.
  state->leaving = true;
  g_queue_push_tail(&state->keys, gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), state->folder.c_str());
  state->painted = g_signal_connect_object(gtk_widget_get_frame_clock(dialog), "after-paint",
                                           G_CALLBACK(hand_over_keys), dialog, GConnectFlags(0));
  gtk_widget_queue_draw(dialog);
  return TRUE;
}

}  // namespace

void take_typed_locations_in_recent(GtkWidget* dialog, std::string folder) {
  auto* state = new RecentLeaving{std::move(folder)};
  g_object_set_data_full(G_OBJECT(dialog), "qs-recent-leaving", state, forget);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key), state);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_key), state);
}

}  // namespace quillstow::app
