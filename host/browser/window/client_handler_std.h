// The client handler of windowed browsers.
#ifndef LORVAN_HOST_BROWSER_CLIENT_HANDLER_STD_H_
#define LORVAN_HOST_BROWSER_CLIENT_HANDLER_STD_H_

#include <string>

#include "host/browser/window/client_handler.h"

namespace client {

class ClientHandlerStd : public ClientHandler {
 public:
  ClientHandlerStd(Delegate* delegate, const std::string& startup_url);

 private:
  IMPLEMENT_REFCOUNTING(ClientHandlerStd);
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_CLIENT_HANDLER_STD_H_
