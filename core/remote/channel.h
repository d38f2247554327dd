#pragma once

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::core {

// 1 to 32 characters of a-z, 0-9 and '-', not starting with '-'.
bool is_valid_channel(std::string_view channel);

Error invalid_channel_error(std::string_view channel);
Error unknown_channel_error(std::string_view channel, std::string url);

}  // namespace tamberol::core
