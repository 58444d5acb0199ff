// The C boundary between a plug-in library and the program that hosts it.
//
// A plug-in library exports three entries (see LORVAN_PPP_* below). The host
// calls the initialise entry with a function that hands out its tables by
// name, asks the plug-in for its instance table, and calls the shutdown entry
// before unloading. Everything that crosses is plain C: ids, structs, and
// function pointers, so any host build can load any plug-in build.
#ifndef LORVAN_PLATFORM_PPAPI_C_PP_ABI_H_
#define LORVAN_PLATFORM_PPAPI_C_PP_ABI_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PP_Instance;
typedef int32_t PP_Resource;
typedef int32_t PP_Module;
typedef double PP_Time;
typedef double PP_TimeTicks;

// Results. 0 is success; a pending operation completes through its callback.
enum {
  PP_OK = 0,
  PP_OK_COMPLETIONPENDING = -1,
  PP_ERROR_FAILED = -2,
  PP_ERROR_ABORTED = -3,
  PP_ERROR_BADARGUMENT = -4,
  PP_ERROR_BADRESOURCE = -5,
  PP_ERROR_NOINTERFACE = -6,
  PP_ERROR_INPROGRESS = -11,
  PP_ERROR_NOTSUPPORTED = -12,
  PP_ERROR_BLOCKS_MAIN_THREAD = -13,
  PP_ERROR_CONTEXT_LOST = -50,
};

typedef struct {
  int32_t x, y;
} PP_Point;
typedef struct {
  float x, y;
} PP_FloatPoint;
typedef struct {
  int32_t width, height;
} PP_Size;
typedef struct {
  PP_Point point;
  PP_Size size;
} PP_Rect;

// Values. Strings, arrays, dictionaries and array buffers are host objects
// with thread-safe reference counts, named by `as_id`.
typedef enum {
  PP_VARTYPE_UNDEFINED = 0,
  PP_VARTYPE_NULL = 1,
  PP_VARTYPE_BOOL = 2,
  PP_VARTYPE_INT32 = 3,
  PP_VARTYPE_DOUBLE = 4,
  PP_VARTYPE_STRING = 5,
  PP_VARTYPE_OBJECT = 6,
  PP_VARTYPE_ARRAY = 7,
  PP_VARTYPE_DICTIONARY = 8,
  PP_VARTYPE_ARRAY_BUFFER = 9,
  PP_VARTYPE_RESOURCE = 10,
} PP_VarType;

typedef struct {
  int32_t type;  // PP_VarType
  int32_t padding;
  union {
    bool as_bool;
    int32_t as_int;
    double as_double;
    int64_t as_id;
  } value;
} PP_Var;

// Completion callbacks run on the plug-in's main thread.
typedef void (*PP_CompletionCallback_Func)(void* user_data, int32_t result);
enum {
  PP_COMPLETIONCALLBACK_FLAG_NONE = 0,
  PP_COMPLETIONCALLBACK_FLAG_OPTIONAL = 1
};
typedef struct {
  PP_CompletionCallback_Func func;
  void* user_data;
  int32_t flags;
} PP_CompletionCallback;

// Input events.
typedef enum {
  PP_INPUTEVENT_TYPE_UNDEFINED = -1,
  PP_INPUTEVENT_TYPE_MOUSEDOWN = 0,
  PP_INPUTEVENT_TYPE_MOUSEUP = 1,
  PP_INPUTEVENT_TYPE_MOUSEMOVE = 2,
  PP_INPUTEVENT_TYPE_MOUSEENTER = 3,
  PP_INPUTEVENT_TYPE_MOUSELEAVE = 4,
  PP_INPUTEVENT_TYPE_WHEEL = 5,
  PP_INPUTEVENT_TYPE_RAWKEYDOWN = 6,
  PP_INPUTEVENT_TYPE_KEYDOWN = 7,
  PP_INPUTEVENT_TYPE_KEYUP = 8,
  PP_INPUTEVENT_TYPE_CHAR = 9,
  PP_INPUTEVENT_TYPE_CONTEXTMENU = 10,
} PP_InputEvent_Type;

typedef enum {
  PP_INPUTEVENT_CLASS_MOUSE = 1 << 0,
  PP_INPUTEVENT_CLASS_KEYBOARD = 1 << 1,
  PP_INPUTEVENT_CLASS_WHEEL = 1 << 2,
  PP_INPUTEVENT_CLASS_TOUCH = 1 << 3,
  PP_INPUTEVENT_CLASS_IME = 1 << 4,
} PP_InputEvent_Class;

typedef enum {
  PP_INPUTEVENT_MOUSEBUTTON_NONE = -1,
  PP_INPUTEVENT_MOUSEBUTTON_LEFT = 0,
  PP_INPUTEVENT_MOUSEBUTTON_MIDDLE = 1,
  PP_INPUTEVENT_MOUSEBUTTON_RIGHT = 2,
} PP_InputEvent_MouseButton;

typedef enum {
  PP_INPUTEVENT_MODIFIER_SHIFTKEY = 1 << 0,
  PP_INPUTEVENT_MODIFIER_CONTROLKEY = 1 << 1,
  PP_INPUTEVENT_MODIFIER_ALTKEY = 1 << 2,
  PP_INPUTEVENT_MODIFIER_METAKEY = 1 << 3,
  PP_INPUTEVENT_MODIFIER_LEFTBUTTONDOWN = 1 << 6,
  PP_INPUTEVENT_MODIFIER_MIDDLEBUTTONDOWN = 1 << 7,
  PP_INPUTEVENT_MODIFIER_RIGHTBUTTONDOWN = 1 << 8,
} PP_InputEvent_Modifier;

typedef struct {
  int32_t type;  // PP_InputEvent_Type
  PP_TimeTicks time_stamp;
  uint32_t modifiers;
  // Mouse.
  int32_t mouse_button;  // PP_InputEvent_MouseButton
  PP_Point mouse_position;
  int32_t click_count;
  PP_Point mouse_movement;
  // Wheel.
  PP_FloatPoint wheel_delta;
  PP_FloatPoint wheel_ticks;
  bool scroll_by_page;
  // Keyboard.
  uint32_t key_code;
  char character_text[16];  // UTF-8, NUL-terminated
  char code[32];            // physical key name, NUL-terminated
} PP_InputEventData;

typedef struct {
  PP_Rect rect;  // CSS pixels
  PP_Rect clip_rect;
  float device_scale;
  float css_scale;
  bool is_visible;
  bool is_page_visible;
  bool is_fullscreen;
} PP_ViewData;

typedef enum {
  PP_MOUSECURSOR_TYPE_CUSTOM = -1,
  PP_MOUSECURSOR_TYPE_POINTER = 0,
  PP_MOUSECURSOR_TYPE_CROSS = 1,
  PP_MOUSECURSOR_TYPE_HAND = 2,
  PP_MOUSECURSOR_TYPE_IBEAM = 3,
  PP_MOUSECURSOR_TYPE_WAIT = 4,
  PP_MOUSECURSOR_TYPE_HELP = 5,
  PP_MOUSECURSOR_TYPE_EASTRESIZE = 6,
  PP_MOUSECURSOR_TYPE_NORTHRESIZE = 7,
  PP_MOUSECURSOR_TYPE_NORTHEASTRESIZE = 8,
  PP_MOUSECURSOR_TYPE_NORTHWESTRESIZE = 9,
  PP_MOUSECURSOR_TYPE_SOUTHRESIZE = 10,
  PP_MOUSECURSOR_TYPE_SOUTHEASTRESIZE = 11,
  PP_MOUSECURSOR_TYPE_SOUTHWESTRESIZE = 12,
  PP_MOUSECURSOR_TYPE_WESTRESIZE = 13,
  PP_MOUSECURSOR_TYPE_MOVE = 29,
  PP_MOUSECURSOR_TYPE_NONE = 37,
} PP_MouseCursor_Type;

typedef enum {
  PP_IMAGEDATAFORMAT_BGRA_PREMUL = 0,
  PP_IMAGEDATAFORMAT_RGBA_PREMUL = 1,
} PP_ImageDataFormat;

typedef struct {
  int32_t format;  // PP_ImageDataFormat
  PP_Size size;
  int32_t stride;
} PP_ImageDataDesc;

// Attribute names of a 3D context (EGL's numbering).
enum {
  PP_GRAPHICS3DATTRIB_ALPHA_SIZE = 0x3021,
  PP_GRAPHICS3DATTRIB_BLUE_SIZE = 0x3022,
  PP_GRAPHICS3DATTRIB_GREEN_SIZE = 0x3023,
  PP_GRAPHICS3DATTRIB_RED_SIZE = 0x3024,
  PP_GRAPHICS3DATTRIB_DEPTH_SIZE = 0x3025,
  PP_GRAPHICS3DATTRIB_STENCIL_SIZE = 0x3026,
  PP_GRAPHICS3DATTRIB_SAMPLES = 0x3031,
  PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS = 0x3032,
  PP_GRAPHICS3DATTRIB_NONE = 0x3038,
  PP_GRAPHICS3DATTRIB_HEIGHT = 0x3056,
  PP_GRAPHICS3DATTRIB_WIDTH = 0x3057,
};

typedef enum {
  PP_AUDIOSAMPLERATE_NONE = 0,
  PP_AUDIOSAMPLERATE_44100 = 44100,
  PP_AUDIOSAMPLERATE_48000 = 48000,
} PP_AudioSampleRate;
enum { PP_AUDIOMINSAMPLEFRAMECOUNT = 64, PP_AUDIOMAXSAMPLEFRAMECOUNT = 32768 };

// Fills `buffer` with `length` bytes of interleaved 16-bit stereo PCM. Runs on
// the audio thread.
typedef void (*PPB_Audio_Callback)(void* buffer,
                                   uint32_t length,
                                   void* user_data);

// Host table, named LORVAN_PPB_INTERFACE. Calls marked (any thread) may come
// from any thread; the rest belong on the plug-in's main thread.
#define LORVAN_PPB_INTERFACE "LorvanPPB;1"
typedef struct {
  // Core (any thread).
  void (*add_ref_resource)(PP_Resource resource);
  void (*release_resource)(PP_Resource resource);
  PP_Time (*get_time)(void);
  PP_TimeTicks (*get_time_ticks)(void);
  void (*call_on_main_thread)(int32_t delay_ms,
                              PP_CompletionCallback callback,
                              int32_t result);
  bool (*is_main_thread)(void);

  // Vars (any thread).
  void (*var_add_ref)(PP_Var var);
  void (*var_release)(PP_Var var);
  PP_Var (*var_from_utf8)(const char* data, uint32_t length);
  const char* (*var_to_utf8)(PP_Var var, uint32_t* length);
  PP_Var (*array_create)(void);
  PP_Var (*array_get)(PP_Var array, uint32_t index);  // new reference
  bool (*array_set)(PP_Var array, uint32_t index, PP_Var value);
  uint32_t (*array_get_length)(PP_Var array);
  bool (*array_set_length)(PP_Var array, uint32_t length);
  PP_Var (*dictionary_create)(void);
  PP_Var (*dictionary_get)(PP_Var dict, PP_Var key);  // new reference
  bool (*dictionary_set)(PP_Var dict, PP_Var key, PP_Var value);
  void (*dictionary_delete)(PP_Var dict, PP_Var key);
  bool (*dictionary_has_key)(PP_Var dict, PP_Var key);
  PP_Var (*dictionary_get_keys)(PP_Var dict);  // new array
  PP_Var (*array_buffer_create)(uint32_t byte_length);
  bool (*array_buffer_byte_length)(PP_Var buffer, uint32_t* byte_length);
  void* (*array_buffer_map)(PP_Var buffer);
  void (*array_buffer_unmap)(PP_Var buffer);

  // Instance.
  void (*post_message)(PP_Instance instance, PP_Var message);  // any thread
  // Any thread.
  bool (*bind_graphics)(PP_Instance instance, PP_Resource device);
  int32_t (*request_input_events)(PP_Instance instance, uint32_t classes);
  int32_t (*request_filtering_input_events)(PP_Instance instance,
                                            uint32_t classes);
  void (*clear_input_event_request)(PP_Instance instance, uint32_t classes);
  bool (*set_cursor)(PP_Instance instance,
                     int32_t type,
                     PP_Resource image,
                     const PP_Point* hot_spot);

  // Image data (any thread; the pixels too).
  int32_t (*image_data_native_format)(void);
  bool (*image_data_format_supported)(int32_t format);
  PP_Resource (*image_data_create)(PP_Instance instance,
                                   int32_t format,
                                   const PP_Size* size,
                                   bool init_to_zero);
  bool (*image_data_describe)(PP_Resource image, PP_ImageDataDesc* desc);
  void* (*image_data_map)(PP_Resource image);
  void (*image_data_unmap)(PP_Resource image);

  // 2D graphics. Create, describe and scale from any thread; paints,
  // replacements and flushes on the main thread.
  PP_Resource (*graphics2d_create)(PP_Instance instance,
                                   const PP_Size* size,
                                   bool is_always_opaque);
  bool (*graphics2d_describe)(PP_Resource graphics,
                              PP_Size* size,
                              bool* is_always_opaque);
  void (*graphics2d_paint_image_data)(PP_Resource graphics,
                                      PP_Resource image,
                                      const PP_Point* top_left,
                                      const PP_Rect* src_rect);
  void (*graphics2d_replace_contents)(PP_Resource graphics, PP_Resource image);
  int32_t (*graphics2d_flush)(PP_Resource graphics,
                              PP_CompletionCallback callback);
  bool (*graphics2d_set_scale)(PP_Resource graphics, float scale);
  float (*graphics2d_get_scale)(PP_Resource graphics);

  // 3D graphics (any thread; see gles2.h for the drawing table).
  PP_Resource (*graphics3d_create)(PP_Instance instance,
                                   const int32_t* attrib_list);
  int32_t (*graphics3d_resize_buffers)(PP_Resource context,
                                       int32_t width,
                                       int32_t height);
  int32_t (*graphics3d_swap_buffers)(PP_Resource context,
                                     PP_CompletionCallback callback);
  // Makes the context current on the calling thread (0 releases it).
  bool (*graphics3d_make_current)(PP_Resource context);

  // Audio (any thread).
  int32_t (*audio_recommend_sample_rate)(PP_Instance instance);
  uint32_t (*audio_recommend_sample_frame_count)(PP_Instance instance,
                                                 int32_t sample_rate,
                                                 uint32_t requested);
  PP_Resource (*audio_config_create)(PP_Instance instance,
                                     int32_t sample_rate,
                                     uint32_t sample_frame_count);
  bool (*audio_config_get)(PP_Resource config,
                           int32_t* sample_rate,
                           uint32_t* sample_frame_count);
  PP_Resource (*audio_create)(PP_Instance instance,
                              PP_Resource config,
                              PPB_Audio_Callback callback,
                              void* user_data);
  bool (*audio_start_playback)(PP_Resource audio);
  bool (*audio_stop_playback)(PP_Resource audio);
} LorvanPPB;

// Plug-in table, named LORVAN_PPP_INTERFACE. All on the main thread.
#define LORVAN_PPP_INTERFACE "LorvanPPP;1"
typedef struct {
  bool (*did_create)(PP_Instance instance,
                     uint32_t argc,
                     const char* argn[],
                     const char* argv[]);
  void (*did_destroy)(PP_Instance instance);
  void (*did_change_view)(PP_Instance instance, const PP_ViewData* view);
  void (*did_change_focus)(PP_Instance instance, bool has_focus);
  bool (*handle_input_event)(PP_Instance instance,
                             const PP_InputEventData* event);
  // The host keeps its reference to `message`.
  void (*handle_message)(PP_Instance instance, PP_Var message);
  void (*graphics3d_context_lost)(PP_Instance instance);
} LorvanPPP;

typedef const void* (*LorvanGetInterface)(const char* name);

// Exported entries of a plug-in library.
#define LORVAN_PPP_INITIALIZE_MODULE "LorvanPPP_InitializeModule"
#define LORVAN_PPP_GET_INTERFACE "LorvanPPP_GetInterface"
#define LORVAN_PPP_SHUTDOWN_MODULE "LorvanPPP_ShutdownModule"
typedef int32_t (*LorvanPPP_InitializeModuleFunc)(PP_Module module,
                                                  LorvanGetInterface get);
typedef const void* (*LorvanPPP_GetInterfaceFunc)(const char* name);
typedef void (*LorvanPPP_ShutdownModuleFunc)(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // LORVAN_PLATFORM_PPAPI_C_PP_ABI_H_
