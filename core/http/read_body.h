#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/http/client.h"

namespace tamberol::core::http {

// Reads the whole body into memory, refusing one longer than limit bytes ("response_too_large", whose
// message names the label): an announced length over the limit fails before any byte is read, and a body
// that grows past the limit fails at the piece that crosses it. Never holds more than limit bytes. The
// status is not looked at.
Result<std::string> read_body_limited(Response response, uint64_t limit, std::string_view label);

}  // namespace tamberol::core::http
