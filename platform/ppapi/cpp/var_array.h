#ifndef LORVAN_PLATFORM_PPAPI_CPP_VAR_ARRAY_H_
#define LORVAN_PLATFORM_PPAPI_CPP_VAR_ARRAY_H_
#include "ppapi/cpp/var.h"
#endif
