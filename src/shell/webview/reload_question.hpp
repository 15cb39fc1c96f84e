// The native message the window shows when its page's process has ended more often than the
// window loads it again on its own: the page is gone, the notebook is still open; "Load again"
// brings the page back, "Close window" closes the window as its close button does.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace quillstow::app {

// Shows the message over `parent`; once the person answers, exactly one of the two runs:
// `close_window` for its button, `load_again` for "Load again", Escape or the message's own close
// button (the window has nothing else to show). Closing `parent` itself is not an answer: the message
// goes with the window. Answers the message's widget, which destroys itself after the answer.
GtkWidget* ask_to_load_again(GtkWindow* parent, std::function<void()> load_again,
                             std::function<void()> close_window);

// The labels of the message's buttons, and the answers they give.
inline constexpr const char* load_again_label = "Load again";
inline constexpr const char* close_window_label = "Close window";
inline constexpr GtkResponseType load_again_response = GTK_RESPONSE_ACCEPT;
inline constexpr GtkResponseType close_window_response = GTK_RESPONSE_CLOSE;

}  // namespace quillstow::app
