#ifndef LORVAN_PLATFORM_PPAPI_CPP_VIEW_H_
#define LORVAN_PLATFORM_PPAPI_CPP_VIEW_H_

#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/rect.h"

namespace pp {

// The element's geometry at a view change. The rect is in CSS pixels; the
// device scale turns it into device pixels.
class View {
 public:
  View() : data_{} { data_.device_scale = data_.css_scale = 1.0f; }
  explicit View(const PP_ViewData& data) : data_(data) {}
  bool is_null() const { return false; }
  Rect GetRect() const { return Rect(data_.rect); }
  Rect GetClipRect() const { return Rect(data_.clip_rect); }
  float GetDeviceScale() const { return data_.device_scale; }
  float GetCSSScale() const { return data_.css_scale; }
  bool IsVisible() const { return data_.is_visible; }
  bool IsPageVisible() const { return data_.is_page_visible; }
  bool IsFullscreen() const { return data_.is_fullscreen; }
  const PP_ViewData& pp_view() const { return data_; }

 private:
  PP_ViewData data_;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_VIEW_H_
