// Images of the root windows by identifier. Always destroyed on the UI
// thread: a last release elsewhere posts the destruction there.
#ifndef LORVAN_HOST_BROWSER_IMAGE_CACHE_H_
#define LORVAN_HOST_BROWSER_IMAGE_CACHE_H_

#include <map>
#include <string>

#include "platform/cef/runtime/cef_image.h"
#include "platform/cef/runtime/cef_lock.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {

class ImageCache : public virtual CefBaseRefCounted {
 public:
  ImageCache();

  // The cached image, or null.
  CefRefPtr<CefImage> GetCachedImage(const std::string& image_id);

 protected:
  ~ImageCache() override;

 private:
  friend struct CefDeleteOnThread<TID_UI>;

  base::Lock lock_;
  std::map<std::string, CefRefPtr<CefImage>> images_;

  IMPLEMENT_REFCOUNTING_WITH_DELETER(ImageCache, CefDeleteOnUIThread);
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_IMAGE_CACHE_H_
