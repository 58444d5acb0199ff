// libVQE is built with hidden symbols; only what carries this is exported.
#ifndef LORVAN_LIBVQE_VQE_EXPORT_H_
#define LORVAN_LIBVQE_VQE_EXPORT_H_

#define VQE_EXPORT __attribute__((visibility("default")))

#endif  // LORVAN_LIBVQE_VQE_EXPORT_H_
