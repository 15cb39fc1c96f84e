// The reply travels as a string literal that the page parses with JSON.parse: the reply's text is
// data, never spliced into the script as code.
#include "shell/webview/page_channel.hpp"

#include <glib.h>

#include "json/writer.hpp"
#include "shell/start_scripts.hpp"
#include "shell/webview/quit_key.hpp"

namespace quillstow::app {
namespace {

// `post` numbers each request and keeps its promise's two functions in `pending` until the script
// from reply_script settles them. A reply whose id is not waiting is dropped, so a second reply to
// one request does nothing. Where the message handler is missing, or a transport is already in
// place, the script leaves the page as it is. QUILLSTOW_QUIT_KEY_RULE is no script name:
// window_start_script puts the rule's text in its place.
constexpr std::string_view transport = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillstow;
  if (!channel || window.__quillstowTransport) return;
  const pending = new Map();
  let next = 1;
  let sink = null;
  const base64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  Object.defineProperty(window, '__quillstowReply', {
    value: (id, ok, text) => {
      const waiting = pending.get(id);
      if (!waiting) return;
      pending.delete(id);
      const value = JSON.parse(text);
      if (ok) waiting.resolve(value); else waiting.reject(value);
    },
  });
  Object.defineProperty(window, '__quillstowEvent', {
    value: (text) => { if (sink) sink(JSON.parse(text)); },
  });
  window.__quillstowTransport = {
    post: (name, args) => new Promise((resolve, reject) => {
      const id = next++;
      const message = { id, name: String(name) };
      // Raw bytes travel as base64: a typed array does not survive the message handler's copy.
      if (args instanceof ArrayBuffer) message.bytes = base64(new Uint8Array(args));
      else if (ArrayBuffer.isView(args)) message.bytes = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else message.args = JSON.stringify(args === undefined ? {} : args);
      pending.set(id, { resolve, reject });
      channel.postMessage(message);
    }),
    onEvent: (callback) => { sink = callback; },
  };
  // The window hands Ctrl+Q on behind the keys typed before it (the engine passes keys on one at a
  // time): seen here, every one of them has reached the page, and the window may ask its quit flow.
  // The window's own rule for the key, in the page's words.
  const isQuitKey = QUILLSTOW_QUIT_KEY_RULE;
  // Every key taken is counted to the window, which holds a pointer press behind keys still on their
  // way here (the engine passes those on one at a time, and a press at once).
  let keysTaken = 0;
  window.addEventListener('keydown', (e) => {
    keysTaken += 1;
    channel.postMessage({ keysTaken });
    if (!isQuitKey(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    channel.postMessage({ quitKeySeen: true });
  }, true);
})();
)JS";

// `from` must not be empty, or it would be found at each step and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a `to` that holds `from` is not replaced
  // again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::string window_start_script() {
  std::string script(transport);
  // Done before the start scripts are added, so only the transport's own text is searched.
  replace_all(script, "QUILLSTOW_QUIT_KEY_RULE", quit_key_rule_script());
  script += start_scripts();
  return script;
}

std::string script_string_literal(std::string_view text) {
  json::Writer w;
  w.string(text);
  // The separators are replaced in the finished literal: put in before the writer ran, the escapes
  // would have their own backslashes escaped.
  std::string literal = w.take();
  // Line and paragraph separators end a line in older script grammars; the escapes read the same.
  replace_all(literal, "\xE2\x80\xA8", "\\u2028");
  replace_all(literal, "\xE2\x80\xA9", "\\u2029");
  return literal;
}

// Request 7 answered with the JSON text 5 gives window.__quillstowReply(7,true,"5"); and the page
// parses the literal to the number 5. `json` must be one whole JSON value: the page forgets the
// request before it parses, so a text that fails to parse leaves the promise unsettled.
std::string reply_script(std::uint64_t id, bool ok, std::string_view json) {
  return "window.__quillstowReply(" + std::to_string(id) + (ok ? ",true," : ",false,") +
         script_string_literal(json) + ");";
}

// `payload_json` goes into the message as it stands and must be a whole JSON value; an empty one
// would make the message unreadable to JSON.parse. `event` is plain text and is quoted here.
std::string event_script(std::uint64_t listener, std::string_view event, std::string_view payload_json) {
  std::string message = "{\"listener\":" + std::to_string(listener) +
                        ",\"event\":" + script_string_literal(event) +
                        ",\"payload\":" + std::string(payload_json) + "}";
  // The message is quoted once more as a whole, since the page's side takes a string and parses
  // it.
  return "window.__quillstowEvent(" + script_string_literal(message) + ");";
}

std::string origin_of(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  const char* host = g_uri_get_host(parsed);
  if (host && *host) {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    // The port is -1 when the address names none; one that is written out is kept.
    if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

}  // namespace quillstow::app
