// The settings records as the command protocol carries them: `AppSettings` and `BundleSettings`
// decoded from a parsed argument and written as compact replies, by the settings files' rules.
#pragma once

#include <string>

#include "appdata/settings.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"

namespace quillstow::command_dto {

// A parsed value holds no repeated member, so "duplicate field" never comes from these.
Decoded<AppSettings> decode_app_settings(const json::Value& value);
Decoded<BundleSettings> decode_bundle_settings(const json::Value& value);

// Compact JSON, every field in declared order.
std::string serialize_app_settings(const AppSettings& settings);
std::string serialize_bundle_settings(const BundleSettings& settings);

}  // namespace quillstow::command_dto
