// The window `main` over GTK 3 and WebKitGTK 4.1: the asset scheme, the start scripts, the command
// channel's script message handler with replies and events evaluated back on the main thread, the
// close request and the quit key (behind the keys typed before it, also those held for a page that
// is coming back), navigations kept to the page's origin, the page loaded again when its process
// ends (within bounds, then on the person's word), the keys typed from that end on held for the page
// that comes back, files dropped from outside, and the native file choosers behind the dialog seam.
// A close the page does not answer in time closes the window without it; a page that stops answering
// is ended and loaded again; a pointer press waits behind the keys still on their way to the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/webview/context.hpp"
#include "shell/webview/held_keys.hpp"
#include "shell/webview/keys_on_their_way.hpp"
#include "shell/webview/page_process_watch.hpp"
#include "shell/webview/page_restarts.hpp"

namespace quillstow::app {

// How long a close asked by Ctrl+Q or the close button waits for the page to take it: to come back
// (its process ended) with the keys held for it, and to see the quit key behind the keys on their way
// to it. The page's quit flow then writes what it holds within the same limit.
inline constexpr std::chrono::milliseconds quit_wait_limit{4000};
// How long a close waits for a page that is coming back (its process ended, or stopped answering and
// was ended) to take the keys held for it and the quit key behind them; the restart budget still
// bounds how often it comes back.
inline constexpr std::chrono::milliseconds page_return_limit{60000};
// How long the page's quit flow may take to answer a close before the window closes without it: the
// flow's own limit for writing what it holds, and a margin to record the shutdown and close.
inline constexpr std::chrono::milliseconds quit_flow_answer_limit{6000};
// How long the page's process may stay unresponsive, as the engine reports it (itself after a few
// seconds without an answer), before it is ended and the page loaded again, as after a crash. Long
// enough that a page merely slowed by a busy machine is not started over.
inline constexpr std::chrono::milliseconds unresponsive_limit{10000};
// How long a pointer press waits behind keys on their way to a page that has stopped taking them; a
// page that takes them lets it through as soon as it has taken the last.
inline constexpr std::chrono::milliseconds pointer_wait_limit{10000};

class GtkShell final : public Shell {
 public:
  // The context must outlive the shell and be given before the loop creates the window (the
  // program builds it on the context thread, which is joined before the loop starts).
  GtkShell() = default;
  explicit GtkShell(const AppContext& context) : context_(&context) {}
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() override;
  void set_context(const AppContext& context) { context_ = &context; }

  void create_main_window(App& app) override;
  void destroy_window(std::string_view label) override;
  void emit_to_page(std::string_view label, std::uint64_t listener, std::string_view event,
                    const std::string& payload_json) override;
  void show_dialog(const commands::DialogOptions& options, DialogDone done) override;

  // Seams for the window's tests and tools (main thread). Null once the window is gone.
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // What a drop of files from outside does: the uri-list's paths as a drop at (x, y) in the view's
  // logical pixels, handed on in physical pixels.
  void drop_from_outside(std::string_view uri_list, double x, double y);
  // Counts page loads committed in the view; a reply to an older page is dropped.
  std::uint64_t page_generation() const { return generation_; }
  // The table the asset scheme serves (tests swap in one of their own).
  void set_assets(const AssetTable* assets) { assets_ = assets; }
  // The addresses of the navigations and new-window requests refused so far, oldest first (window
  // requests of any address: the application has one window).
  const std::vector<std::string>& refused_navigations() const { return refused_navigations_; }
  // How often the page is loaded again on its own after its process ended (tests give a span of
  // their own, so a slow machine cannot stretch their ends past it).
  void set_page_restarts(PageRestarts restarts) { restarts_ = restarts; }
  // The message that asks before the page is loaded again, while it is shown; else null.
  GtkWidget* reload_question() const { return reload_question_; }
  // Whether key events wait for the page: no page that can take them yet (it is loading, or loading
  // again, or has not yet put the caret back where it was).
  bool holding_keys() const { return held_keys_.holding(); }
  // How long a close waits for the page to take it (tests give a span of their own, so a slow
  // machine cannot stretch the page's coming back past it).
  void set_quit_wait(std::chrono::milliseconds wait) { quit_wait_ = wait; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_responsiveness(GObject*, GParamSpec*, gpointer self);
  static gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                                 gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                               gpointer self);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                    GtkSelectionData* data, guint info, guint time, gpointer self);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* drag, guint time, gpointer self);

  void evaluate(const std::string& script);
  void request_close();
  bool quit_from_key(const GdkEventKey& event);
  void close_after_typed_keys();
  void quit_key_reached_page();
  void wait_for_quit(bool afresh);
  void stop_waiting_for_quit();
  void wait_for_quit_flow();
  void stop_waiting_for_quit_flow();
  void keys_taken(std::uint64_t count);
  void let_pointer_through();
  void start_keys_afresh();
  void hold_keys_for_next_page();
  void on_page_process_ended();
  void load_page_again();
  void ask_before_loading_again();
  void show_page_as_live(bool live);
  void hand_keys_over_when_page_is_ready();
  bool is_ours(GdkDragContext* drag) const;

  const AppContext* context_ = nullptr;
  const AssetTable* assets_ = nullptr;
  App* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::uint64_t generation_ = 0;
  // The page's process ended: every end loads the page again (also an end while it was loading
  // again), a few times within a minute, then only when the person asks for it.
  PageRestarts restarts_;
  guint reload_source_ = 0;
  GtkWidget* reload_question_ = nullptr;
  // The page generation of the last committed load; a finished load of an older one (its process
  // ended meanwhile) readies nothing.
  std::uint64_t committed_generation_ = 0;
  HeldKeys held_keys_;
  // The page's processes, watched for their end from outside the engine (see page_process_watch).
  PageProcessWatch page_processes_{[this] { on_page_process_ended(); }};
  // A close asked by key or button that the page's quit flow has not been asked for yet: a quit key
  // on its way to the page (`quit_sent_`), or held with the keys before it; past `quit_wait_` the
  // window closes as it would without a page.
  std::chrono::milliseconds quit_wait_ = quit_wait_limit;
  guint quit_timer_ = 0;
  bool quit_sent_ = false;
  // A close the page's quit flow was asked for: past the limit without the window gone or the flow
  // keeping it open on purpose, the window closes natively (the shutdown then counts as not flushed).
  guint quit_flow_timer_ = 0;
  // The page's process stopped answering: keys are held from then on, and past the limit it is ended.
  guint unresponsive_timer_ = 0;
  bool held_while_unresponsive_ = false;
  // The keys passed on that the page has not yet taken, and the pointer events waiting behind them.
  KeysOnTheirWay keys_on_their_way_;
  guint pointer_timer_ = 0;
  bool replaying_pointer_ = false;
  std::vector<std::string> refused_navigations_;
  // The drag from outside being dropped (its position waits for the data).
  GdkDragContext* taken_drag_ = nullptr;
  double drop_x_ = 0, drop_y_ = 0;
  // The folder each chooser (by its kind and title) was last answered in, for its next opening.
  std::map<std::string, std::string> chooser_folders_;
};

}  // namespace quillstow::app
