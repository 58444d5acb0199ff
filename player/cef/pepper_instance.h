// The Pepper instance a device draws or plays for: the context's value 34.
#ifndef LORVAN_PLAYER_CEF_PEPPER_INSTANCE_H_
#define LORVAN_PLAYER_CEF_PEPPER_INSTANCE_H_

#include "player/base/app_ctx.h"
#include "ppapi/cpp/instance.h"

inline pp::Instance* PepperInstanceOf(APPCtx* ctx) {
  if (!ctx || !ctx->getAppValue)
    return nullptr;
  return static_cast<pp::Instance*>(
      ctx->getAppValue(ctx->owner, kAppValueInstance));
}

#endif  // LORVAN_PLAYER_CEF_PEPPER_INSTANCE_H_
