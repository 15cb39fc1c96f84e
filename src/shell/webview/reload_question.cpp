#include "shell/webview/reload_question.hpp"

#include <utility>

#include "shell/webview/dialog_close.hpp"

namespace quillstow::app {
namespace {

struct Answers {
  std::function<void()> load_again;
  std::function<void()> close_window;
};

}  // namespace

GtkWidget* ask_to_load_again(GtkWindow* parent, std::function<void()> load_again,
                             std::function<void()> close_window) {
  // Not modal: GTK drops the close request of a window below a modal one, and closing the window
  // while it asks must end the program as any close does. The window has no live page to use
  // meanwhile (it is dimmed), so nothing is lost by leaving it reachable.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "The page of this window keeps stopping");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "Its process ended several times within a minute, so it is not loaded again on its own. "
      "The notebook stays open and everything that was saved is kept.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), close_window_label, close_window_response);
  gtk_dialog_add_button(GTK_DIALOG(dialog), load_again_label, load_again_response);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), load_again_response);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<Answers*>(data);
        if (!pending->load_again) return;  // answered already
        std::function<void()> load = std::exchange(pending->load_again, nullptr);
        std::function<void()> close = std::exchange(pending->close_window, nullptr);
        close_after_answer(d);
        if (response == close_window_response)
          close();
        else
          load();
      }),
      new Answers{std::move(load_again), std::move(close_window)},
      +[](gpointer data, GClosure*) { delete static_cast<Answers*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
  return dialog;
}

}  // namespace quillstow::app
