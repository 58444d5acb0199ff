#ifndef LORVAN_PLATFORM_PPAPI_CPP_POINT_H_
#define LORVAN_PLATFORM_PPAPI_CPP_POINT_H_
#include "ppapi/cpp/rect.h"
#endif
