// The player's options: the named table parsed per player into its option
// context, the numbered options the instance sets directly, and the
// routing of other names into the framework's dictionaries.
#ifndef LORVAN_PLAYER_PLAYER_FF_OPTIONS_H_
#define LORVAN_PLAYER_PLAYER_FF_OPTIONS_H_

#include "player/player/ff_player.h"

// Scaler "flags" = "bicubic".
void init_opts(FFOptionCtx* o);
// Format "appctx" = the context's address as an unsigned decimal.
void init_appctx_opt(FFOptionCtx* o, APPCtx* ctx);
void uninit_opts(FFOptionCtx* o);

#endif  // LORVAN_PLAYER_PLAYER_FF_OPTIONS_H_
