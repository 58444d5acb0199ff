/*
 * Parses the parameters of the drawing tools, the text tool and image insertion from Pepper
 * dictionaries. The brush, line and colour-width parsers all run through ReadColorWidthFlag, which
 * settles the dictionary check, the colour, the width and one boolean in that order. Required keys
 * end a parse with false, and outputs read before that point keep their new values. Optional keys
 * fall back on false or on what the caller passed in, depending on the key.
 */
#include "ppapi-board/params/tool_params.h"

#include <optional>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"
#include "ppapi/cpp/var_array_buffer.h"

namespace ParamsParser {

namespace {

bool IsDictionary(const pp::Var& params) {
  if (params.is_dictionary())
    return true;
  WB_LOG("paramsVar is not a dictionary");
  return false;
}

// "color" (no line when missing) and "width" (above 0).
bool ReadColorWidth(const pp::VarDictionary& d, int32_t& color, float& width) {
  std::optional<int32_t> argb = ReadNumber(d, "color");
  if (!argb)
    return false;
  // Stored before the width is checked, so a bad width returns false with the new colour already
  // in place.
  color = *argb;
  std::optional<float> w = ReadFloat(d, "width");
  if (!w) {
    WB_LOG("cannot find width key");
    return false;
  }
  // The negated comparison also catches NaN, which `*w <= 0` would let through.
  if (!(*w > 0)) {
    WB_LOG("width:%f not above 0", *w);
    return false;
  }
  width = *w;
  return true;
}

// A boolean that is false when missing, with its line.
bool ReadFlag(const pp::VarDictionary& d, const char* key, const char* line) {
  std::optional<bool> flag = ReadBool(d, key);
  if (!flag)
    WB_LOG("%s", line);
  // A missing flag becomes false here and overwrites the caller's value, unlike the optional
  // "mode" and "touchWidth".
  return flag.value_or(false);
}

// "color", "width", then the boolean `key` ("solid" or "isDashed").
bool ReadColorWidthFlag(const pp::Var& params,
                        int32_t& color,
                        float& width,
                        const char* key,
                        const char* line,
                        bool& flag) {
  if (!IsDictionary(params))
    return false;
  pp::VarDictionary d(params);
  if (!ReadColorWidth(d, color, width))
    return false;
  flag = ReadFlag(d, key, line);
  return true;
}

}  // namespace

bool GetChooseBrushParams(const pp::Var& params,
                          int32_t& color,
                          float& width,
                          bool& solid,
                          float& touchWidth,
                          int32_t& mode) {
  // Also proves that params is a dictionary, which the conversion below relies on.
  if (!GetColorWidthParams(params, color, width, solid))
    return false;
  pp::VarDictionary d(params);
  if (std::optional<int32_t> m = ReadInt(d, "mode"))
    mode = *m;
  else
    WB_LOG("cannot find mode key");
  if (std::optional<float> t = ReadFloat(d, "touchWidth")) {
    // A negative value is logged and dropped, and the parse goes on: with a preset of 10, -2
    // leaves 10 and 0 stores 0.
    if (*t < 0)
      WB_LOG("touchWidth:%f less 0", *t);
    else
      touchWidth = *t;
  } else {
    WB_LOG("cannot find touchWidth key");
  }
  return true;
}

bool GetColorWidthParams(const pp::Var& params,
                         int32_t& color,
                         float& width,
                         bool& solid) {
  return ReadColorWidthFlag(params, color, width, "solid",
                            "cannot find solid key", solid);
}

bool GetChooseLineParams(const pp::Var& params,
                         int32_t& color,
                         float& width,
                         bool& dashed) {
  return ReadColorWidthFlag(params, color, width, "isDashed",
                            "cannot find dashed key", dashed);
}

bool GetEraserParams(const pp::Var& params, int32_t& type) {
  if (!IsDictionary(params))
    return false;
  // A double counts as missing, so the type passed in by the caller stays and the answer is still
  // true.
  if (std::optional<int32_t> t = ReadInt(pp::VarDictionary(params), "type"))
    type = *t;
  else
    WB_LOG("cannot found type key");
  return true;
}

bool GetRegularParams(const pp::Var& params, bool& regular) {
  if (!IsDictionary(params))
    return false;
  std::optional<bool> flag = ReadBool(pp::VarDictionary(params), "isRegular");
  if (!flag) {
    WB_LOG("cannot find isRegular key");
    return false;
  }
  regular = *flag;
  return true;
}

bool GetTextParams(const pp::Var& params,
                   int32_t& color,
                   float& size,
                   int32_t& index,
                   int32_t& x,
                   int32_t& y,
                   std::string& text,
                   bool& finished) {
  if (!IsDictionary(params))
    return false;
  pp::VarDictionary d(params);
  // Both helpers capture `d` by reference and log their own failures, so the calls below only need
  // to return false.
  auto number = [&](const char* key, int32_t& out) {
    std::optional<int32_t> value = ReadNumber(d, key);
    if (!value) {
      WB_LOG("cannot find %s key", key);
      return false;
    }
    out = *value;
    return true;
  };
  auto position = [&](const char* key, int32_t& out) {
    if (!number(key, out))
      return false;
    // The number is in `out` before this test, so a refused x of -5 is still visible to the
    // caller.
    if (out < 0) {
      WB_LOG("%s:%d less 0", key, out);
      return false;
    }
    return true;
  };
  if (!number("color", color))
    return false;
  std::optional<float> s = ReadFloat(d, "size");
  if (!s) {
    WB_LOG("cannot find size key");
    return false;
  }
  size = *s;
  // The keys are read from left to right and the first failure stops the rest: with a bad "x", "y"
  // is neither read nor logged.
  if (!number("nIndex", index) || !position("x", x) || !position("y", y))
    return false;
  std::optional<std::string> t = ReadText(d, "text");
  if (!t) {
    WB_LOG("cannot find text key");
    return false;
  }
  text = *t;
  // The one optional key: without it the text counts as unfinished, and no line is logged.
  finished = ReadBool(d, "bFinished").value_or(false);
  return true;
}

bool GetInsertImageParams(const pp::Var& params, sk_sp<SkImage>& picture) {
  if (!IsDictionary(params))
    return false;
  pp::Var bytes = pp::VarDictionary(params).Get("imageData");
  if (!bytes.is_array_buffer()) {
    WB_LOG("cannot find imageData key");
    return false;
  }
  pp::VarArrayBuffer buffer(bytes);
  const uint32_t size = buffer.ByteLength();
  if (size == 0) {
    WB_LOG("buffer_size is 0");
    // An empty buffer is not a failed command: `picture` keeps what the caller passed in.
    return true;
  }
  // The image may decode its pixels later from this data, so it needs its own copy rather than the
  // mapping that Unmap ends.
  sk_sp<SkData> data = SkData::MakeWithCopy(buffer.Map(), size);
  picture = SkImage::MakeFromEncoded(data);
  buffer.Unmap();
  return true;
}

}  // namespace ParamsParser
