// The tables the host hands the plug-in, by name.
#include <string_view>

#include "ppapi/c/gles2.h"
#include "ppapi/host/host_internal.h"

namespace lorvan::ppapi {
namespace {

// Members are matched to functions by name, and a member left out of this list would be null, so a
// new table entry needs its line here. C++ wants the names in the order the struct declares them.
// The table is constant and lives as long as the program, so a plug-in may keep the pointer it
// gets.
const LorvanPPB kBrowserTable = {
    .add_ref_resource = &CoreAddRefResource,
    .release_resource = &CoreReleaseResource,
    .get_time = &CoreGetTime,
    .get_time_ticks = &CoreGetTimeTicks,
    .call_on_main_thread = &CoreCallOnMainThread,
    .is_main_thread = &CoreIsMainThread,

    .var_add_ref = &VarAddRef,
    .var_release = &VarRelease,
    .var_from_utf8 = &VarFromUtf8,
    .var_to_utf8 = &VarToUtf8,
    .array_create = &VarArrayCreate,
    .array_get = &VarArrayGet,
    .array_set = &VarArraySet,
    .array_get_length = &VarArrayGetLength,
    .array_set_length = &VarArraySetLength,
    .dictionary_create = &VarDictionaryCreate,
    .dictionary_get = &VarDictionaryGet,
    .dictionary_set = &VarDictionarySet,
    .dictionary_delete = &VarDictionaryDelete,
    .dictionary_has_key = &VarDictionaryHasKey,
    .dictionary_get_keys = &VarDictionaryGetKeys,
    .array_buffer_create = &VarArrayBufferCreate,
    .array_buffer_byte_length = &VarArrayBufferByteLength,
    .array_buffer_map = &VarArrayBufferMap,
    .array_buffer_unmap = &VarArrayBufferUnmap,

    .post_message = &InstancePostMessage,
    .bind_graphics = &InstanceBindGraphics,
    .request_input_events = &InstanceRequestInputEvents,
    .request_filtering_input_events = &InstanceRequestFilteringInputEvents,
    .clear_input_event_request = &InstanceClearInputEventRequest,
    .set_cursor = &InstanceSetCursor,

    .image_data_native_format = &ImageDataNativeFormat,
    .image_data_format_supported = &ImageDataFormatSupported,
    .image_data_create = &ImageDataCreate,
    .image_data_describe = &ImageDataDescribe,
    .image_data_map = &ImageDataMap,
    .image_data_unmap = &ImageDataUnmap,

    .graphics2d_create = &Graphics2DCreate,
    .graphics2d_describe = &Graphics2DDescribe,
    .graphics2d_paint_image_data = &Graphics2DPaintImageData,
    .graphics2d_replace_contents = &Graphics2DReplaceContents,
    .graphics2d_flush = &Graphics2DFlush,
    .graphics2d_set_scale = &Graphics2DSetScale,
    .graphics2d_get_scale = &Graphics2DGetScale,

    .graphics3d_create = &Graphics3DCreate,
    .graphics3d_resize_buffers = &Graphics3DResize,
    .graphics3d_swap_buffers = &Graphics3DSwap,
    .graphics3d_make_current = &Graphics3DMakeCurrent,

    .audio_recommend_sample_rate = &AudioRecommendSampleRate,
    .audio_recommend_sample_frame_count = &AudioRecommendSampleFrameCount,
    .audio_config_create = &AudioConfigCreate,
    .audio_config_get = &AudioConfigGet,
    .audio_create = &AudioCreate,
    .audio_start_playback = &AudioStartPlayback,
    .audio_stop_playback = &AudioStopPlayback,
};

}  // namespace

// InitModule passes this function to the plug-in's initialisation entry. The result is untyped, so
// the caller has to cast it to the table type that belongs to the name it asked for.
const void* GetInterface(const char* name) {
  // Building a string_view from a null pointer is undefined, so a null name is turned into empty
  // text first.
  std::string_view n(name ? name : "");
  // This compares characters, not addresses: a plug-in library carries its own copy of the name.
  if (n == LORVAN_PPB_INTERFACE)
    return &kBrowserTable;
  if (n == PPB_OPENGLES2_INTERFACE)
    return Gles2Interface();
  // Null tells the plug-in that the host has no such table, and it must check for that before
  // using the result.
  return nullptr;
}

}  // namespace lorvan::ppapi
