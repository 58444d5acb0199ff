/*
 * Hands the delegate and startup URL to the shared handler, passing false between them.
 */
#include "host/browser/window/client_handler_std.h"

namespace client {

ClientHandlerStd::ClientHandlerStd(Delegate* delegate,
                                   const std::string& startup_url)
    : ClientHandler(delegate, false, startup_url) {}

}  // namespace client
