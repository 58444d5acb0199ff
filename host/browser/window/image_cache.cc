/*
 * Looks images up under the cache's lock; the returned reference keeps the image alive after the
 * lock is released.
 */
#include "host/browser/window/image_cache.h"

namespace client {

ImageCache::ImageCache() = default;

ImageCache::~ImageCache() = default;

CefRefPtr<CefImage> ImageCache::GetCachedImage(const std::string& image_id) {
  base::AutoLock lock(lock_);
  auto it = images_.find(image_id);
  return it == images_.end() ? nullptr : it->second;
}

}  // namespace client
