// The core's one seam to the media framework's process-wide setup, so the
// media extensions' wrappers can take its place in one file.
#ifndef LORVAN_PLAYER_PLAYER_FF_FRAMEWORK_H_
#define LORVAN_PLAYER_PLAYER_FF_FRAMEWORK_H_

// Once per process: log flags skip repeated lines, network layer up. The
// network layer stays up for the process: players share its TLS state.
void ffp_framework_init_once();

#endif  // LORVAN_PLAYER_PLAYER_FF_FRAMEWORK_H_
