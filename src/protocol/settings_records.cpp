/*
 * Writes each settings record as a reply through the codec of the settings store, so the field
 * rules live in one place.
 */
#include "protocol/settings_records.hpp"

#include "protocol/reply.hpp"

namespace quillstow::command_dto {

std::string serialize_app_settings(const AppSettings& settings) {
  return encode_reply(settings_store::app_settings_codec(), settings);
}

std::string serialize_bundle_settings(const BundleSettings& settings) {
  return encode_reply(settings_store::bundle_settings_codec(), settings);
}

}  // namespace quillstow::command_dto
