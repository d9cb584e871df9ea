// What the user is told when the assistant service answers with an error status.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevant {

/// How much of an error reply's body is kept to find its message in.
constexpr size_t MAX_ERROR_BODY = 64 * 1024;
/// How much of the service's message is passed on.
constexpr size_t MAX_ERROR_MESSAGE = 500;

/// "The assistant service answered HTTP <status>: <message>", where the message is the
/// body's JSON "error.message" when it has one, else the body's first bytes. The API key
/// is blanked out wherever the service echoes it.
std::string service_error_message(long status, std::string_view body, std::string_view api_key);

/// Replaces every copy of the API key in `text` by "[redacted]".
void blank_out_key(std::string& text, std::string_view api_key);

} // namespace brevant
