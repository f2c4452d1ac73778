// The exit statuses that the programs share, as their manual pages list
// them; each program's page says what its own status 3 covers.
#pragma once

namespace port {

inline constexpr int kExitOk = 0;       // everything sent or stored whole
inline constexpr int kExitTimeout = 1;  // the calculator stopped answering
// The command line, LINK_CABLE or LINK_TRACE; a port or cable file lost in
// the middle of a run.
inline constexpr int kExitSetUp = 2;
// A file not sent or a variable not stored whole, or nothing sent at all.
inline constexpr int kExitIncomplete = 3;
inline constexpr int kExitSignalBase = 128;  // 128 + N: ended by signal N

}  // namespace port
