// The settings records as the command protocol answers them: `AppSettings` and `BundleSettings`
// written as compact replies, by the settings files' rules (their arguments are read through the
// settings files' own codecs).
#pragma once

#include <string>

#include "appdata/settings.hpp"

namespace quillstow::command_dto {

// Compact JSON, every field in declared order.
std::string serialize_app_settings(const AppSettings& settings);
std::string serialize_bundle_settings(const BundleSettings& settings);

}  // namespace quillstow::command_dto
