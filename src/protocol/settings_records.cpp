#include "protocol/settings_records.hpp"

#include "protocol/reply.hpp"

namespace quillstow::command_dto {

Decoded<AppSettings> decode_app_settings(const json::Value& v) {
  return decode_with(settings_store::app_settings_codec(), v);
}

Decoded<BundleSettings> decode_bundle_settings(const json::Value& v) {
  return decode_with(settings_store::bundle_settings_codec(), v);
}

std::string serialize_app_settings(const AppSettings& settings) {
  return encode_reply(settings_store::app_settings_codec(), settings);
}

std::string serialize_bundle_settings(const BundleSettings& settings) {
  return encode_reply(settings_store::bundle_settings_codec(), settings);
}

}  // namespace quillstow::command_dto
