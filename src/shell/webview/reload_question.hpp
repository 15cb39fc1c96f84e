// The native message the window shows when its page's process has ended more often than the
// window loads it again on its own: the page is gone, the notebook is still open, and one button,
// "Load again", brings the page back.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace quillstow::app {

// Shows the message over `parent`; `load_again` runs once, when the person answers (with the
// button, Escape or the message's close button: the window has nothing else to show). Closing
// `parent` itself is not an answer: the message goes with the window. Answers the message's widget,
// which destroys itself after the answer.
GtkWidget* ask_to_load_again(GtkWindow* parent, std::function<void()> load_again);

// The label of the message's button.
inline constexpr const char* load_again_label = "Load again";

}  // namespace quillstow::app
