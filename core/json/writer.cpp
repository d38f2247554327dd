/*
 * Serialises a JSON document to text and turns the library's exception into an error value, with
 * 0, 0 as position.
 */
#include "core/json/writer.h"

namespace tamberol::core::json {

std::expected<std::string, JsonError> to_pretty(const nlohmann::ordered_json& doc) {
  try {
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(JsonError{ex.what(), 0, 0});
  }
}

}  // namespace tamberol::core::json
