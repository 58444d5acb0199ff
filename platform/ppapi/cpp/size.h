#ifndef LORVAN_PLATFORM_PPAPI_CPP_SIZE_H_
#define LORVAN_PLATFORM_PPAPI_CPP_SIZE_H_
#include "ppapi/cpp/rect.h"
#endif
