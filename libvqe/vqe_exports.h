// libVQE's exported helpers beside CreateVQE/DestroyVQE (the samplers are in
// system_info.h). Family files add theirs here with VQE_EXPORT.
#ifndef LORVAN_LIBVQE_VQE_EXPORTS_H_
#define LORVAN_LIBVQE_VQE_EXPORTS_H_

#include <string>

#include <json/value.h>

#include "libvqe/vqe_export.h"

// Replaces, scanning from the start, each occurrence of `search` by
// `replacement`; the scan resumes after the inserted text, and an empty
// `search` changes nothing.
VQE_EXPORT void ReplaceAll(std::wstring& text,
                           const std::wstring& search,
                           const std::wstring& replacement);

// Number readers of the beauty settings: when params[key] is a number, `out`
// becomes it as a 32-bit integer divided by 100 (ParseBase), as a float
// (ParseGreenBase) or as a 32-bit integer (ParseVender); otherwise `out`
// keeps its value. Like every params reading, a number outside the 32-bit
// range, or a params value that is neither an object nor null, throws
// jsoncpp's exception, which CallFunc answers with code -1.
VQE_EXPORT void ParseBase(Json::Value& params, const char* key, float& out);
VQE_EXPORT void ParseGreenBase(Json::Value& params,
                               const char* key,
                               float& out);
VQE_EXPORT void ParseVender(Json::Value& params, const char* key, int& out);

// False when params is not an object or has no "muted"; otherwise `out`
// becomes "muted" read as a flag (a text or container there throws, as
// above).
VQE_EXPORT bool HasMutedParam(Json::Value& params, bool& out);

extern "C" {
// Leaves `buffer` untouched on this platform.
VQE_EXPORT void GetMachineID(char* buffer);
}

#endif  // LORVAN_LIBVQE_VQE_EXPORTS_H_
