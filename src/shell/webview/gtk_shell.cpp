// Everything here runs on the GTK main thread, which is the App's loop thread; answers computed on
// worker threads come back through App::post before they touch the view.
#include "shell/webview/gtk_shell.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "audit/audit_emit.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/page_policy.hpp"
#include "shell/webview/chooser_recent_location.hpp"
#include "shell/webview/dialog_close.hpp"
#include "shell/webview/external_drop.hpp"
#include "shell/webview/native_theme.hpp"
#include "shell/webview/page_channel.hpp"
#include "shell/webview/quit_key.hpp"
#include "shell/webview/reload_question.hpp"

namespace quillstow::app {
namespace {

constexpr bool automation_build =
#ifdef QS_WEBDRIVER_AUTOMATION
    true;
#else
    false;
#endif

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string text;
  if (v && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    text = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return text;
}

void free_vector(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

// "*.[jJ][pP][gG]" for "jpg": the chooser's patterns match case-sensitively, and cameras name
// their files in capitals.
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

}  // namespace

GtkShell::~GtkShell() {
  if (quit_timer_ != 0) g_source_remove(quit_timer_);
  if (quit_flow_timer_ != 0) g_source_remove(quit_flow_timer_);
  if (unresponsive_timer_ != 0) g_source_remove(unresponsive_timer_);
  if (pointer_timer_ != 0) g_source_remove(pointer_timer_);
  if (reload_source_ != 0) g_source_remove(reload_source_);
}

void GtkShell::create_main_window(App& app) {
  app_ = &app;
  if (!assets_) assets_ = context_->assets;
  const WindowConfig& config = context_->main_window;

  WebKitWebContext* web_context = webkit_web_context_new();
  if (!context_->development) {
    webkit_web_context_register_uri_scheme(web_context, std::string(asset_scheme).c_str(),
                                           &GtkShell::on_scheme_request, this, nullptr);
    // Secure so the page is a secure context; CORS-enabled so its module script and fonts load.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(asset_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(asset_scheme).c_str());
  }
  if constexpr (automation_build) {
    // Test builds only: WebKitWebDriver drives this very view.
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       g_signal_connect(
                           session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                             return static_cast<GtkShell*>(s)->view_;
                           }),
                           self);
                     }),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string start = window_start_script();
  WebKitUserScript* script =
      webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string theme = theme_follower_script();
  script = webkit_user_script_new(theme.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  follow_page_theme(content);
  const std::string signal = "script-message-received::" + std::string(channel_handler_name);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content,
                                                              std::string(channel_handler_name).c_str());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, "is-controlled-by-automation",
                                       automation_build ? TRUE : FALSE, nullptr));
  g_object_unref(web_context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, config.scripts ? TRUE : FALSE);
  // WebKitGTK binds no zoom keys of its own; with the shortcuts off nothing here adds them.

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorated);
  if (config.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  const int side = AppContext::window_icon_side;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_->window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, side,
                                             side, side * 4, nullptr, nullptr);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  // On the window, before its own handling and the view's: every key comes here first.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkShell::on_key), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(&GtkShell::on_key), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(&GtkShell::on_responsiveness),
                   this);
  // Before the view's own handlers (its class's, run last): a press may have to wait behind keys.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::on_pointer), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&GtkShell::on_pointer), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&GtkShell::on_pointer), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(&GtkShell::on_pointer), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::on_create), this);
  // Connected before WebKit's own handlers run (they are the class's, run last), so a drag from
  // outside is settled here and never reaches the page as a navigation.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&GtkShell::on_drag_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&GtkShell::on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkShell::on_drag_data_received), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(&GtkShell::on_drag_leave), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, context_->start_url.c_str());
}

void GtkShell::destroy_window(std::string_view label) {
  if (label == context_->main_window.label && window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkShell::emit_to_page(std::string_view, std::uint64_t listener, std::string_view event,
                            const std::string& payload_json) {
  evaluate(event_script(listener, event, payload_json));
}

void GtkShell::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  static const AssetTable empty({});
  AssetResponse answer =
      answer_asset_request(self->assets_ ? *self->assets_ : empty, webkit_uri_scheme_request_get_uri(request),
                           self->context_->origin);
  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), &free_vector, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The view never leaves the page's origin: a link, a script or a form cannot take the window (and
// the command channel's trust) to another document, nor open a second one. Links go out through
// the page's external-link command instead.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* self = static_cast<GtkShell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (navigation_allowed(target, self->context_->origin)) return FALSE;
  webkit_policy_decision_ignore(decision);
  self->refused_navigations_.emplace_back(target);
  return TRUE;
}

// A script's window.open reaches here without a policy decision first. The application has one
// window: no request makes a second view, whatever its address.
GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  self->refused_navigations_.emplace_back(uri ? uri : "");
  return nullptr;
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->view_ || !self->app_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_object(value)) return;
  if (jsc_value_object_has_property(value, keys_taken_member)) {
    JSCValue* count = jsc_value_object_get_property(value, keys_taken_member);
    if (jsc_value_is_number(count) && jsc_value_to_double(count) >= 0)
      self->keys_taken(static_cast<std::uint64_t>(jsc_value_to_double(count)));
    g_object_unref(count);
    return;
  }
  if (jsc_value_object_has_property(value, quit_key_seen_member)) {
    self->quit_key_reached_page();
    return;
  }
  JSCValue* id_value = jsc_value_object_get_property(value, "id");
  const double id_number = jsc_value_is_number(id_value) ? jsc_value_to_double(id_value) : -1;
  g_object_unref(id_value);
  if (!(id_number >= 1 && id_number <= 9007199254740991.0)) return;  // not our transport's message
  const auto id = static_cast<std::uint64_t>(id_number);

  ChannelRequest request;
  request.name = property_text(value, "name");
  // The quit flow keeps the window open on purpose (edits it could not write): the close is answered.
  if (request.name == "quit_gate_refused") self->stop_waiting_for_quit_flow();
  JSCValue* bytes = jsc_value_object_get_property(value, "bytes");
  if (bytes && jsc_value_is_string(bytes)) {
    gchar* text = jsc_value_to_string(bytes);
    gsize length = 0;
    guchar* decoded = g_base64_decode(text, &length);
    request.body = command_dto::BytesPayload{std::vector<std::uint8_t>(decoded, decoded + length)};
    g_free(decoded);
    g_free(text);
  } else {
    request.body = property_text(value, "args");
  }
  if (bytes) g_object_unref(bytes);
  const char* uri = webkit_web_view_get_uri(self->view_);
  request.origin = origin_of(uri ? uri : "");
  request.window_label = self->context_->main_window.label;
  App* app = self->app_;
  const std::uint64_t generation = self->generation_;
  request.reply = commands::ReplyHandle([self, app, generation, id](commands::Answer answer) {
    app->post([self, generation, id, answer = std::move(answer)] {
      // A reload started a new page; its requests have ids of their own.
      if (generation == self->generation_) self->evaluate(reply_script(id, answer.ok, answer.json));
    });
  });
  app->receive(std::move(request));
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShell*>(data)->close_after_typed_keys();
  return TRUE;  // the page decides, or close_requested destroyed the window already
}

// The window's close button, the quit key and the "Close window" answer all end here: the page's
// quit flow when it listens (it saves, records the shutdown and destroys the window), else the
// window goes at once and the end of the loop records the shutdown.
void GtkShell::request_close() {
  if (app_ != nullptr && window_ != nullptr && app_->close_requested(context_->main_window.label))
    wait_for_quit_flow();
}

// A page that does not answer the close (its process stopped, or stuck in a loop) never keeps the
// window open: past the quit flow's limit the window closes without it, and the program's end records
// the shutdown as not flushed.
void GtkShell::wait_for_quit_flow() {
  if (quit_flow_timer_ != 0) return;  // the first close's limit holds
  quit_flow_timer_ = g_timeout_add(
      static_cast<guint>(quit_flow_answer_limit.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->quit_flow_timer_ = 0;
        std::fprintf(stderr, "[quillstow] the page did not answer the close in time; closing the window\n");
        self->stop_waiting_for_quit();
        self->destroy_window(self->context_->main_window.label);
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::stop_waiting_for_quit_flow() {
  if (quit_flow_timer_ != 0) g_source_remove(quit_flow_timer_);
  quit_flow_timer_ = 0;
}

// Ctrl+Q closes the window wherever the focus is, also while the page is away. Any other key waits
// while no page can take it: the engine would drop it.
gboolean GtkShell::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  bool kept = false;
  if (is_quit_key(*event))
    kept = self->quit_from_key(*event);
  else
    kept = self->held_keys_.take(*event);
  // Only a page with scripts counts the keys it takes.
  if (!kept && event->type == GDK_KEY_PRESS && self->context_->main_window.scripts)
    self->keys_on_their_way_.sent(*event);
  return kept ? TRUE : FALSE;
}

// Ctrl+Q reaches the page behind the keys typed before it, so that the page's quit flow saves them
// too. Asked at once, the flow would save before them: the engine passes keys on to the page one at
// a time, each once the page has taken the last, and on a busy machine several wait their turn. So
// the key goes on to the page like any other, and the page tells the window when it sees it. While
// the page is coming back the key waits with the keys held for it. A page that cannot take it (no
// scripts, or the window asks whether to load it again) or does not take it in time leaves the
// close to the window, as its close button does.
bool GtkShell::quit_from_key(const GdkEventKey& event) {
  if (reload_question_ != nullptr || !context_->main_window.scripts) {
    stop_waiting_for_quit();
    request_close();
    return true;
  }
  if (held_keys_.take(event)) {
    wait_for_quit(false);
    return true;
  }
  quit_sent_ = true;
  wait_for_quit(true);
  return false;
}

// The close button while the page is coming back waits, as Ctrl+Q does, behind the keys held for
// the page: a quit key goes after them, so that the page gets them before its quit flow saves.
void GtkShell::close_after_typed_keys() {
  if (window_ == nullptr) return;
  if (!held_keys_.holding() || reload_question_ != nullptr || !context_->main_window.scripts) {
    request_close();
    return;
  }
  GdkEvent* press = quit_key_event(GTK_WIDGET(window_), GDK_KEY_PRESS);
  GdkEvent* release = quit_key_event(GTK_WIDGET(window_), GDK_KEY_RELEASE);
  quit_from_key(press->key);
  held_keys_.take(release->key);
  gdk_event_free(press);
  gdk_event_free(release);
}

// A pointer press while keys are on their way to the page waits behind them, and so does every
// pointer event after it, in order; they go on once the page has taken every key sent.
gboolean GtkShell::on_pointer(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->replaying_pointer_ || !self->keys_on_their_way_.wait(event)) return FALSE;
  if (self->pointer_timer_ == 0)
    self->pointer_timer_ = g_timeout_add(
        static_cast<guint>(pointer_wait_limit.count()),
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          self->pointer_timer_ = 0;
          std::fprintf(stderr, "[quillstow] the page did not take the keys sent to it in time\n");
          self->keys_on_their_way_.give_up();
          self->let_pointer_through();
          return G_SOURCE_REMOVE;
        },
        self);
  return TRUE;
}

void GtkShell::keys_taken(std::uint64_t count) {
  keys_on_their_way_.taken(count);
  if (keys_on_their_way_.waiting() && keys_on_their_way_.all_taken()) let_pointer_through();
}

void GtkShell::let_pointer_through() {
  if (pointer_timer_ != 0) g_source_remove(pointer_timer_);
  pointer_timer_ = 0;
  std::deque<GdkEvent*> waiting = keys_on_their_way_.release();
  replaying_pointer_ = true;
  for (GdkEvent* event : waiting) {
    if (view_ != nullptr) gtk_widget_event(GTK_WIDGET(view_), event);
    gdk_event_free(event);
  }
  replaying_pointer_ = false;
}

// A new page, or none: no key is on its way to it, and a click meant for the one before goes nowhere.
void GtkShell::start_keys_afresh() {
  if (pointer_timer_ != 0) g_source_remove(pointer_timer_);
  pointer_timer_ = 0;
  for (GdkEvent* event : keys_on_their_way_.start_afresh()) gdk_event_free(event);
}

void GtkShell::quit_key_reached_page() {
  if (!quit_sent_) return;  // no quit on its way: one the window has closed for already, or none
  stop_waiting_for_quit();
  request_close();
}

// A close the page has not taken within the wait is the window's again: it closes as without a page
// (or asks the quit flow of a page that is there but did not see the key).
void GtkShell::wait_for_quit(bool afresh) {
  if (quit_timer_ != 0) {
    if (!afresh) return;
    g_source_remove(quit_timer_);
  }
  // A quit key held for a page that is coming back waits for it; one on its way to a live page waits
  // for the page to see it.
  const std::chrono::milliseconds wait =
      held_keys_.holding() ? std::max(quit_wait_, page_return_limit) : quit_wait_;
  quit_timer_ = g_timeout_add(
      static_cast<guint>(wait.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->quit_timer_ = 0;
        self->quit_sent_ = false;
        self->request_close();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::stop_waiting_for_quit() {
  quit_sent_ = false;
  if (quit_timer_ != 0) g_source_remove(quit_timer_);
  quit_timer_ = 0;
}

// No page can take keys from now on: its process ended. The keys wait for the page that comes back,
// and so does a quit key sent to the ended page that it had not seen, behind them.
void GtkShell::hold_keys_for_next_page() {
  held_keys_.hold();
  if (!quit_sent_ || window_ == nullptr) return;
  quit_sent_ = false;
  GdkEvent* press = quit_key_event(GTK_WIDGET(window_), GDK_KEY_PRESS);
  held_keys_.take(press->key);
  gdk_event_free(press);
  wait_for_quit(true);
}

// The kernel says a page process ended, ahead of the engine, whose report waits behind the input
// events: keys are held from now on. The engine names no process, so the one that ended may not be
// this page's (the engine can keep one for a later load); a page that still answers takes the keys
// back at once, and one that is gone leaves them to its successor.
void GtkShell::on_page_process_ended() {
  if (view_ == nullptr || window_ == nullptr || held_keys_.holding()) return;
  hold_keys_for_next_page();
  hand_keys_over_when_page_is_ready();
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->stop_waiting_for_quit();
  self->stop_waiting_for_quit_flow();
  self->start_keys_afresh();
  if (self->unresponsive_timer_ != 0) g_source_remove(self->unresponsive_timer_);
  self->unresponsive_timer_ = 0;
  // Keys held for a page that never came back to take them are lost with the window: say how many.
  if (const std::size_t dropped = self->held_keys_.held_presses(); dropped > 0)
    audit_emit::emit(audit_emit::bundle_lifecycle, "held_keys_dropped", {{"keys", dropped}});
  self->window_ = nullptr;
  self->view_ = nullptr;
  ++self->generation_;
  self->app_->window_destroyed(self->context_->main_window.label);
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    ++self->generation_;
    self->committed_generation_ = self->generation_;
    // A new document: keys wait until it says it can take them.
    self->held_keys_.hold();
    self->start_keys_afresh();
    self->app_->page_reset(self->context_->main_window.label);
    // Its process is the one to watch now (a new one after an end).
    self->page_processes_.watch_new();
  } else if (event == WEBKIT_LOAD_FINISHED && self->committed_generation_ == self->generation_) {
    self->hand_keys_over_when_page_is_ready();
  }
}

// A page that restores a place (the application's own) gives `__quillstowKeysWhenReady`, which
// settles once the caret is back where it was; any other page takes keys once its scripts have
// run. The held keys then go to it, in order. The engine can say the load finished while the
// page's module scripts have still to run (the document only parsed), so a page that has not
// given the function yet is asked again after its load event, which comes after every one of
// its scripts.
void GtkShell::hand_keys_over_when_page_is_ready() {
  if (view_ == nullptr || window_ == nullptr) return;
  if (!context_->main_window.scripts) {  // nothing in the page could say so
    held_keys_.hand_over(GTK_WIDGET(window_));
    return;
  }
  static constexpr const char* ready =
      "if (typeof window.__quillstowKeysWhenReady !== 'function' && document.readyState !== 'complete')"
      "  await new Promise((loaded) => window.addEventListener('load', loaded, { once: true }));"
      " const ready = window.__quillstowKeysWhenReady;"
      " if (typeof ready === 'function') { try { await ready(); } catch { /* the keys go on all the same */ "
      "} }"
      " return true;";
  struct Asked {
    GtkShell* shell;
    std::uint64_t generation;
  };
  webkit_web_view_call_async_javascript_function(
      view_, ready, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // No answer: the page went (its process ended, or another load replaced it); its successor
        // is asked in turn, and the keys wait for it.
        if (value == nullptr) {
          g_error_free(error);
          return;
        }
        g_object_unref(value);
        GtkShell* self = asked->shell;
        if (self->window_ != nullptr && asked->generation == self->generation_)
          self->held_keys_.hand_over(GTK_WIDGET(self->window_));
      },
      new Asked{this, generation_});
}

// The engine's page process can end on its own (a crash, its memory limit); the window would then
// stay a dead picture. The page starts again instead and, as at any start, shows the notebook the
// program holds open. Every end counts, also one that hits the page while it is loading again: a
// reload armed only by a finished load left the window empty for good after a second end. A page
// that keeps ending is loaded a few times a minute at most; past that the person is asked.
void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  ++self->generation_;
  self->held_while_unresponsive_ = false;
  if (self->unresponsive_timer_ != 0) g_source_remove(self->unresponsive_timer_);
  self->unresponsive_timer_ = 0;
  self->start_keys_afresh();
  self->hold_keys_for_next_page();
  self->app_->page_reset(self->context_->main_window.label);
  const bool reload = self->restarts_.try_again(PageRestarts::Clock::now());
  std::fprintf(stderr, "[quillstow] the page's process ended (%s); %s\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit"
                                                                    : "ended by the program",
               reload ? "loading the page again" : "asking before loading it again");
  if (reload) {
    self->load_page_again();
  } else if (self->quit_timer_ != 0) {
    // A close waits for this page, which will not come back by itself now: the window closes, as
    // a close does while the question is up.
    self->stop_waiting_for_quit();
    self->request_close();
  } else {
    self->ask_before_loading_again();
  }
}

// The engine says whether the page's process answers it. One that stops answering (stuck in a loop,
// or stopped) takes no keys: they are held from then on, and given to it if it answers again. One that
// stays silent past the limit is ended, which loads the page again as after a crash.
void GtkShell::on_responsiveness(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->view_ == nullptr || self->window_ == nullptr) return;
  if (webkit_web_view_get_is_web_process_responsive(self->view_)) {
    if (self->unresponsive_timer_ != 0) g_source_remove(self->unresponsive_timer_);
    self->unresponsive_timer_ = 0;
    if (self->held_while_unresponsive_) {
      self->held_while_unresponsive_ = false;
      self->hand_keys_over_when_page_is_ready();
    }
    return;
  }
  std::fprintf(stderr, "[quillstow] the page's process stopped answering\n");
  if (!self->held_keys_.holding()) {
    self->held_while_unresponsive_ = true;
    self->hold_keys_for_next_page();
  }
  if (self->unresponsive_timer_ != 0) return;
  self->unresponsive_timer_ = g_timeout_add(
      static_cast<guint>(unresponsive_limit.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->unresponsive_timer_ = 0;
        if (self->view_ == nullptr || webkit_web_view_get_is_web_process_responsive(self->view_))
          return G_SOURCE_REMOVE;
        std::fprintf(stderr, "[quillstow] the page's process did not answer in time; ending it\n");
        self->held_while_unresponsive_ = false;
        webkit_web_view_terminate_web_process(self->view_);
        return G_SOURCE_REMOVE;
      },
      self);
}

// From the loop, not from inside the engine's signal, while it is still taking the ended process
// down; one load however many ends came before it.
void GtkShell::load_page_again() {
  if (reload_source_ != 0) return;
  reload_source_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->reload_source_ = 0;
        if (self->view_) webkit_web_view_load_uri(self->view_, self->context_->start_url.c_str());
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::ask_before_loading_again() {
  if (reload_question_ != nullptr || window_ == nullptr) return;
  show_page_as_live(false);
  reload_question_ = ask_to_load_again(
      window_,
      [this] {
        show_page_as_live(true);
        restarts_.forget();
        load_page_again();
      },
      [this] { request_close(); });
  g_object_add_weak_pointer(G_OBJECT(reload_question_), reinterpret_cast<gpointer*>(&reload_question_));
}

// The view keeps the dead page's last picture; faded, it no longer passes for a page that can be
// used. Clicks on it reach nothing and keys wait, so fading is all it takes.
void GtkShell::show_page_as_live(bool live) {
  if (view_ != nullptr) gtk_widget_set_opacity(GTK_WIDGET(view_), live ? 1.0 : 0.3);
}

gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
  return TRUE;  // the page shows its own dialogs; the engine's are never shown
}

bool GtkShell::is_ours(GdkDragContext* drag) const {
  return takes_drag(gtk_drag_get_source_widget(drag), offers_uri_list(drag));
}

gboolean GtkShell::on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer data) {
  if (!static_cast<GtkShell*>(data)->is_ours(drag)) return FALSE;
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean GtkShell::on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                                gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->is_ours(drag)) return FALSE;
  self->taken_drag_ = drag;
  self->drop_x_ = x;
  self->drop_y_ = y;
  gtk_drag_get_data(widget, drag, uri_list_atom(), time);
  return TRUE;
}

void GtkShell::on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint,
                                     GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (drag != self->taken_drag_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  self->taken_drag_ = nullptr;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  const std::string uri_list = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes),
                                                                 static_cast<std::size_t>(length))
                                                   : "";
  gtk_drag_finish(drag, TRUE, FALSE, time);
  self->drop_from_outside(uri_list, self->drop_x_, self->drop_y_);
}

void GtkShell::on_drag_leave(GtkWidget* widget, GdkDragContext* drag, guint, gpointer data) {
  if (static_cast<GtkShell*>(data)->is_ours(drag)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

void GtkShell::drop_from_outside(std::string_view uri_list, double x, double y) {
  if (!app_ || !view_) return;
  std::vector<std::string> paths = paths_from_uri_list(uri_list);
  if (paths.empty()) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  app_->on_window_event(WindowEvent{WindowEvent::Kind::drag_drop, std::move(paths), x * scale, y * scale});
}

namespace {

// Where a chooser opens when nothing else says: the documents folder, else home. Never the "Recent"
// view GTK falls back to without a folder, where a typed path cannot be taken.
std::string documents_or_home() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::error_code error;
  if (documents != nullptr && std::filesystem::is_directory(documents, error)) return documents;
  return g_get_home_dir();
}

// The folder an answer leaves for the next opening of the same chooser: a chosen folder itself (so
// "Open" takes it again at once), else the folder of the chosen file.
std::string folder_of_answer(const std::filesystem::path& chosen, bool directory) {
  std::error_code error;
  if (directory && std::filesystem::is_directory(chosen, error)) return chosen.string();
  return chosen.parent_path().string();
}

struct PendingDialog {
  DialogDone done;
  std::string* remembered;  // the shell's entry for this chooser
  bool directory;
};

}  // namespace

void GtkShell::show_dialog(const commands::DialogOptions& options, DialogDone done) {
  using Kind = commands::DialogOptions::Kind;
  const bool save = options.kind == Kind::save;
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                  window_, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Return in the chooser (also in its typed location) answers with the accept button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  std::string& remembered = chooser_folders_[std::string(save                ? "save:"
                                                         : options.directory ? "folder:"
                                                                             : "open:") +
                                             options.title];
  const std::filesystem::path given(options.default_path);
  std::error_code error;
  // The chooser opens in a real folder: the one the caller names, else the one this chooser was last
  // answered in (while it still exists), else documents or home.
  std::string start_folder;
  if (given.is_absolute() && given.has_parent_path())
    start_folder = given.parent_path().string();
  else if (!remembered.empty() && std::filesystem::is_directory(remembered, error))
    start_folder = remembered;
  else
    start_folder = documents_or_home();
  gtk_file_chooser_set_current_folder(chooser, start_folder.c_str());
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) take_typed_locations_in_recent(dialog, start_folder);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_path.empty()) gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
  }
  for (const commands::DialogFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<PendingDialog*>(data);
        if (!pending->done) return;  // answered already
        DialogAnswer answer;
        if (response == GTK_RESPONSE_ACCEPT) {
          answer.emplace();
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          for (GSList* n = names; n; n = n->next) answer->emplace_back(static_cast<char*>(n->data));
          g_slist_free_full(names, g_free);
          if (!answer->empty()) *pending->remembered = folder_of_answer(answer->front(), pending->directory);
        }
        DialogDone taken = std::move(pending->done);
        pending->done = nullptr;
        close_after_answer(d);
        taken(std::move(answer));
      }),
      new PendingDialog{std::move(done), &remembered, options.directory},
      +[](gpointer data, GClosure*) { delete static_cast<PendingDialog*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace quillstow::app
