// The one place a page message becomes the Pepper dictionary the page
// receives.
#ifndef LORVAN_PLAYER_PLUGIN_PAGE_VAR_H_
#define LORVAN_PLAYER_PLUGIN_PAGE_VAR_H_

#include "player/base/page_message.h"
#include "ppapi/cpp/var_dictionary.h"

namespace player {

pp::VarDictionary ToVarDictionary(const PageMessage& message);

}  // namespace player

#endif  // LORVAN_PLAYER_PLUGIN_PAGE_VAR_H_
