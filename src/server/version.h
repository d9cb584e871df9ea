// The server's version number.
#pragma once

namespace brevant {

/// Written as 0.16 in the log and as 0.160000 in the "initialize" reply.
inline constexpr float server_version = 0.16f;

} // namespace brevant
