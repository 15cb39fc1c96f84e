// The scripts every page of the application runs before its own: the page bridge
// `window.__quillstow` over one transport seam, the alert/confirm replacement and the link-click
// listener. A host runs its transport script first, which sets `window.__quillstowTransport`
// ({ post(name, args) -> Promise, onEvent(callback) }).
#pragma once

#include <string_view>

namespace quillstow::app {

std::string_view start_scripts();

}  // namespace quillstow::app
