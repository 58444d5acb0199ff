#ifndef LORVAN_PLATFORM_PPAPI_CPP_URL_LOADER_H_
#define LORVAN_PLATFORM_PPAPI_CPP_URL_LOADER_H_

#include "ppapi/cpp/resource.h"

namespace pp {
// Document loads are not delivered by this host; the type exists for the
// HandleDocumentLoad signature.
class URLLoader : public Resource {};
}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_URL_LOADER_H_
