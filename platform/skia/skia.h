// Everything of the 2D drawing layer in one include.
#ifndef PLATFORM_SKIA_SKIA_H_
#define PLATFORM_SKIA_SKIA_H_

#include "platform/skia/pdf_view.h"
#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_canvas.h"
#include "platform/skia/sk_data.h"
#include "platform/skia/sk_font.h"
#include "platform/skia/sk_image.h"
#include "platform/skia/sk_image_info.h"
#include "platform/skia/sk_matrix.h"
#include "platform/skia/sk_paint.h"
#include "platform/skia/sk_path.h"
#include "platform/skia/sk_ref_cnt.h"
#include "platform/skia/sk_stream.h"
#include "platform/skia/sk_types.h"

#endif  // PLATFORM_SKIA_SKIA_H_
