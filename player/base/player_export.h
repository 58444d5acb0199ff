// The player library is built with hidden visibility; these few names are
// what the plug-in module shows to its host and to the outside device
// plug-in.
#ifndef LORVAN_PLAYER_BASE_PLAYER_EXPORT_H_
#define LORVAN_PLAYER_BASE_PLAYER_EXPORT_H_

#define PLAYER_EXPORT __attribute__((visibility("default")))

#endif  // LORVAN_PLAYER_BASE_PLAYER_EXPORT_H_
