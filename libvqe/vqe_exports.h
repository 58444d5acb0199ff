// libVQE's exported helpers beside CreateVQE/DestroyVQE (the samplers are in
// system_info.h). Family files add theirs here with VQE_EXPORT.
#ifndef LORVAN_LIBVQE_VQE_EXPORTS_H_
#define LORVAN_LIBVQE_VQE_EXPORTS_H_

#include <string>

#include "libvqe/vqe_export.h"

// Replaces, scanning from the start, each occurrence of `search` by
// `replacement`; the scan resumes after the inserted text, and an empty
// `search` changes nothing.
VQE_EXPORT void ReplaceAll(std::wstring& text,
                           const std::wstring& search,
                           const std::wstring& replacement);

extern "C" {
// Leaves `buffer` untouched on this platform.
VQE_EXPORT void GetMachineID(char* buffer);
}

#endif  // LORVAN_LIBVQE_VQE_EXPORTS_H_
