// The template commands: a template made from a page, a page made from a template, a page's
// canvases copied onto another page, and the template flag set on a page.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> template_tasks();

}  // namespace quillstow::commands
