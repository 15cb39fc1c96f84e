// Plain JavaScript, kept free of any framework: it must run before the page's own bundle.
#include "shell/start_scripts.hpp"

namespace quillstow::app {

// The script installs itself once: it stops when the transport is absent or the bridge already
// exists, so a second run adds no second set of listeners. `listen` stores the page's function
// under the id the native side answers with, and each message finds its function through
// `message.listener`. Unlistening deletes the entry first, so delivery stops at once whatever the
// native side answers. For `close-requested` the handler is awaited, so `preventDefault` still
// counts when called after an await, and a handler that throws leaves the window open.
std::string_view start_scripts() {
  // The click listener takes only primary-button clicks that ask for a new window: a `_blank`
  // target, Ctrl or Shift. A plain click on an ordinary link stays with the web view.
  // `composedPath` also finds an anchor around the clicked element, and a click the page has
  // already prevented is left alone.
  static constexpr std::string_view script = R"JS((() => {
  'use strict';
  const transport = window.__quillstowTransport;
  if (!transport || window.__quillstow) return;
  const handlers = new Map();
  transport.onEvent((message) => {
    const handler = handlers.get(message.listener);
    if (handler) handler({ event: message.event, id: message.listener, payload: message.payload });
  });
  const invoke = (name, args) => transport.post(name, args === undefined ? {} : args);
  const destroyWindow = () => invoke('plugin:window|destroy', {}).then(() => undefined);
  const listen = async (event, handler) => {
    let deliver = handler;
    if (event === 'close-requested') {
      // A close request that no handler prevented destroys the window.
      deliver = async () => {
        let prevented = false;
        await handler({ preventDefault() { prevented = true; } });
        if (!prevented) await destroyWindow();
      };
    }
    const id = await invoke('plugin:event|listen', { event, handler: 0 });
    handlers.set(id, deliver);
    return () => {
      handlers.delete(id);
      invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  };
  Object.defineProperty(window, '__quillstow', {
    value: Object.freeze({
      invoke,
      listen,
      destroyWindow,
      dialog: Object.freeze({
        open: (o = {}) => invoke('plugin:dialog|open', { directory: !!o.directory, multiple: !!o.multiple, title: o.title }),
        save: (o = {}) => invoke('plugin:dialog|save', { title: o.title, defaultPath: o.defaultPath }),
      }),
    }),
  });
  // The file-dialog plugin's replacements; both commands are refused by the permission tables.
  // Refused so that no page text, ours or a pasted document's, can raise a native message box:
  // alert shows nothing and returns at once; the page shows its own dialogs instead.
  window.alert = (message) => { invoke('plugin:dialog|message', { message: String(message) }).catch(() => {}); };
  // Refused for the same reason: the promise is rejected with the refusal text, so nothing can
  // take a yes from the user outside the page's own confirmation dialogs.
  window.confirm = (message) => invoke('plugin:dialog|confirm', { message: String(message) });
  // The link opener's listener: a link that would leave the page opens through the opener (refused).
  // Refused so that a link in notebook content never reaches the desktop's handler unchecked: the
  // page opens links itself through `open_external_link`, which checks the address first.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const anchor = e.composedPath().find((el) => el instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(anchor.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
)JS";
  // The view points at a constant with static storage, so it stays valid for the whole run and
  // needs no copy.
  return script;
}

}  // namespace quillstow::app
