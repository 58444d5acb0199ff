/*
 * Draws planar YUV pictures with OpenGL ES in a Pepper 3D context. Each plane is uploaded as a
 * one-channel texture, a fragment shader turns the three into RGB and, with a bitmap, darkens a
 * repeated mask. open() builds context, program, geometry and textures in that order, since the
 * later steps look up names in the linked program. write() uploads and draws on the calling
 * thread, then the main thread swaps the buffers. mBusy is set from the draw until the swap has
 * completed, and write() refuses pictures meanwhile.
 */
#include "player/cef/gles_device.h"

#include <cstring>
#include <utility>

#include "player/base/player_log.h"
#include "player/cef/pepper_instance.h"
#include "player/cef/video_frame_check.h"
#include "ppapi/cpp/module.h"

namespace {

// The position is the plane, the texture unit and the index into mTextures and mUniforms; index 3
// is the mask.
const char* const texsName[] = {"SamplerY", "SamplerU", "SamplerV"};

// Positions pass through unchanged, so mVertices has to be in clip space already.
const char kVertexShader[] =
    "attribute vec4 vPosition;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_Position = vPosition;\n"
    "  v_texCoord = a_texCoord;\n"
    "}\n";

// Limited-range BT.709 to RGB. GLSL matrices are filled by column, so each line of three holds
// what one of Y, U and V adds to red, green and blue. Luma 16 gives 0 and luma 235 gives about
// (0.9216 - 0.0627) * 1.164 = 1.0.
const char kPlainShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D SamplerY;\n"
    "uniform sampler2D SamplerU;\n"
    "uniform sampler2D SamplerV;\n"
    "void main() {\n"
    "  vec3 yuv;\n"
    "  yuv.x = texture2D(SamplerY, v_texCoord).r - 0.0627;\n"
    "  yuv.y = texture2D(SamplerU, v_texCoord).r - 0.5;\n"
    "  yuv.z = texture2D(SamplerV, v_texCoord).r - 0.5;\n"
    "  vec3 rgb = mat3(1.164, 1.164, 1.164,\n"
    "                  0.0, -0.213, 2.112,\n"
    "                  1.793, -0.533, 0.0) * yuv;\n"
    "  gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

// The same conversion with the mask tiled over the picture. m is the position within a tile: for a
// tile width of 0.1, x = 0.25 gives 0.25 - 0.1 * 2 = 0.05, the middle of the mask. Where the mask
// is not zero the colour is scaled down: an alpha of 0.25 leaves 75 percent.
const char kMaskShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D SamplerY;\n"
    "uniform sampler2D SamplerU;\n"
    "uniform sampler2D SamplerV;\n"
    "uniform sampler2D MaskGray;\n"
    "uniform vec4 m_stride;\n"
    "uniform float m_alpha;\n"
    "void main() {\n"
    "  vec3 yuv;\n"
    "  yuv.x = texture2D(SamplerY, v_texCoord).r - 16.0 / 255.0;\n"
    "  yuv.y = texture2D(SamplerU, v_texCoord).r - 0.5;\n"
    "  yuv.z = texture2D(SamplerV, v_texCoord).r - 0.5;\n"
    "  vec3 rgb = mat3(1.164, 1.164, 1.164,\n"
    "                  0.0, -0.213, 2.112,\n"
    "                  1.793, -0.533, 0.0) * yuv;\n"
    "  vec2 m = v_texCoord - m_stride.xy * floor(v_texCoord / m_stride.xy);\n"
    "  if (m.x < m_stride.z && m.y < m_stride.w) {\n"
    "    float g = texture2D(MaskGray, m / m_stride.xy).r;\n"
    "    if (g != 0.0)\n"
    "      rgb = rgb * (1.0 - m_alpha);\n"
    "  }\n"
    "  gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

// OpenGL ES 2 samples a texture whose sides are no powers of two only with clamped edges and a
// filter without mipmaps. Line sizes can be such sides, and the default filter would want mipmaps
// that are never uploaded.
void SetTextureParameters(const PPB_OpenGLES2* gl, PP_Resource c) {
  gl->TexParameteri(c, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl->TexParameteri(c, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl->TexParameteri(c, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl->TexParameteri(c, GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

bool OnMainThread() {
  pp::Module* module = pp::Module::Get();
  return module && module->core()->IsMainThread();
}

}  // namespace

// Only constructs. The context is made in open(), so a failure there lets ff_device_open() go on
// to another row.
FFDevice* createCef3DDevice(FFDeviceParam* param) {
  auto* device = new GLESDevice();
  out_console("create GLESDevice");
  return device;
}

GLESDevice::~GLESDevice() {
  out_console("delete GLESDevice");
}

// GL can hold several error flags and GetError() clears one per call, hence the loop. Errors are
// traced and change nothing in the control flow.
void GLESDevice::CheckError(const char* op) {
  if (!mGL || mContext.is_null())
    return;
  for (GLenum e = mGL->GetError(ctx()); e != GL_NO_ERROR;
       e = mGL->GetError(ctx())) {
    PLAYER_TRACE(mAppCtx, "error::after %s() glError (0x%x)\n", op, e);
  }
}

// On failure close() gives back what was taken so far, whichever step failed.
int32_t GLESDevice::open(FFDeviceParam* param) {
  int32_t result = FFVideoDevice::open(param);
  if (result == 0)
    result = initGL();
  if (result != 0) {
    close();
    return -1;
  }
  return 0;
}

int32_t GLESDevice::initGL() {
  pp::Instance* instance = PepperInstanceOf(mAppCtx);
  pp::Module* module = pp::Module::Get();
  if (!instance || !module || !mWindow)
    return -1;
  mGL = static_cast<const PPB_OpenGLES2*>(
      module->GetBrowserInterface(PPB_OPENGLES2_INTERFACE));
  if (!mGL)
    return -1;
  const int32_t w = mWindow->width;
  const int32_t h = mWindow->height;
  // Name and value pairs, ended by NONE. One flat rectangle needs neither depth nor stencil.
  const int32_t attributes[] = {
      PP_GRAPHICS3DATTRIB_ALPHA_SIZE, 8, PP_GRAPHICS3DATTRIB_BLUE_SIZE,      8,
      PP_GRAPHICS3DATTRIB_GREEN_SIZE, 8, PP_GRAPHICS3DATTRIB_RED_SIZE,       8,
      PP_GRAPHICS3DATTRIB_DEPTH_SIZE, 0, PP_GRAPHICS3DATTRIB_STENCIL_SIZE,   0,
      PP_GRAPHICS3DATTRIB_SAMPLES,    0, PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS, 0,
      PP_GRAPHICS3DATTRIB_WIDTH,      w, PP_GRAPHICS3DATTRIB_HEIGHT,         h,
      PP_GRAPHICS3DATTRIB_NONE};
  out_console("init gl view info width:%d,height:%d", w, h);
  mContext = pp::Graphics3D(instance, attributes);
  if (mContext.is_null() || !instance->BindGraphics(mContext))
    return -1;
  // The shader is chosen once, by whether a bitmap was there at open; a new window or picture size
  // keeps the program.
  if (buildProgram(kVertexShader, mGrayBmp ? kMaskShader : kPlainShader) != 0)
    return -1;
  // Both calls look up locations in mProgram, so they must follow buildProgram().
  windowSizeChanged(false);
  frameChanged();
  if (mGrayBmp)
    createMaskTexture();
  // No plane textures means that the picture size was not known or not usable at open.
  if (!mTextures[0])
    warmUp();
  PLAYER_TRACE(mAppCtx,
               "GLESDevice inited, frame "
               "info:{linesize:[%d,%d,%d,%d],width:%d,height:%d}",
               mLineSizes[0], mLineSizes[1], mLineSizes[2], mLineSizes[3],
               mWidth, mHeight);
  return 0;
}

GLuint GLESDevice::buildShader(GLenum kind, const char* text) {
  const PP_Resource c = ctx();
  GLuint shader = mGL->CreateShader(c, kind);
  CheckError("glCreateShader");
  const GLint length = static_cast<GLint>(strlen(text));
  mGL->ShaderSource(c, shader, 1, &text, &length);
  CheckError("glShaderSource");
  mGL->CompileShader(c, shader);
  CheckError("glCompileShader");
  GLint compiled = 0;
  mGL->GetShaderiv(c, shader, GL_COMPILE_STATUS, &compiled);
  if (compiled)
    return shader;
  // Zero-filled and passed one byte short, so the text is terminated even when the log is cut.
  char log[1024] = {};
  mGL->GetShaderInfoLog(c, shader, sizeof(log) - 1, nullptr, log);
  PLAYER_TRACE(mAppCtx, "error::Could not compile shader %d:\n%s\n",
               static_cast<int>(kind), log);
  mGL->DeleteShader(c, shader);
  return static_cast<GLuint>(-1);
}

// Compiles both shaders, links them and makes the program current. mProgram is set only after a
// successful link, so a failed build leaves it as it was.
int32_t GLESDevice::buildProgram(const char* vertex, const char* fragment) {
  const PP_Resource c = ctx();
  GLuint program = mGL->CreateProgram(c);
  CheckError("glCreateProgram");
  for (auto [kind, text] :
       {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vertex},
        {GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = buildShader(kind, text);
    if (shader == static_cast<GLuint>(-1)) {
      mGL->DeleteProgram(c, program);
      return -1;
    }
    mGL->AttachShader(c, program, shader);
    CheckError("glAttachShader");
    // An attached shader is only marked here; GL deletes it when the program goes.
    mGL->DeleteShader(c, shader);
  }
  mGL->LinkProgram(c, program);
  CheckError("glLinkProgram");
  GLint linked = 0;
  mGL->GetProgramiv(c, program, GL_LINK_STATUS, &linked);
  if (linked != 1) {
    char log[1024] = {};
    mGL->GetProgramInfoLog(c, program, sizeof(log) - 1, nullptr, log);
    out_console("error::Could not link program:\n%s\n", log);
    mGL->DeleteProgram(c, program);
    return -1;
  }
  mProgram = program;
  // The Uniform calls elsewhere act on the current program, so it must stay in use.
  mGL->UseProgram(c, program);
  CheckError("glUseProgram");
  return 0;
}

// Sets up vertices and viewport from the window size and the picture's padding. update() calls it
// too, with `resize` false, when only the picture changed.
void GLESDevice::windowSizeChanged(bool resize) {
  const PP_Resource c = ctx();
  PLAYER_TRACE(mAppCtx, "%d, width:%d.height:%d", resize ? 1 : 0,
               mWindow->width, mWindow->height);
  // A size out of range leaves the last accepted size and viewport in force.
  if (mWindow->width < 1 || mWindow->height < 1 ||
      mWindow->width > kMaxVideoSide || mWindow->height > kMaxVideoSide)
    return;
  mWindowWidth = mWindow->width;
  mWindowHeight = mWindow->height;
  if (resize)
    mContext.ResizeBuffers(mWindowWidth, mWindowHeight);
  const GLint position = mGL->GetAttribLocation(c, mProgram, "vPosition");
  CheckError("glGetAttribLocation");
  const GLint coord = mGL->GetAttribLocation(c, mProgram, "a_texCoord");
  CheckError("glGetAttribLocation");
  // Hide the padding at the end of each texture row.
  GLfloat u = 1.0f;
  if (mLineSizes[0] != mWidth && mLineSizes[0] > 0) {
    // Cut one texel early, so that linear filtering does not blend padding into the right edge.
    // For width 1280 and line size 1344 this is 1279 / 1344, about 0.952. In a chroma row of 672
    // bytes it falls at 639.5, the centre of the last real texel.
    u = static_cast<GLfloat>(mWidth - 1) / mLineSizes[0];
    out_console("width:%d,linesize:%d,tc:%lf", mWidth, mLineSizes[0],
                static_cast<double>(u));
  }
  // A vertex is five floats: three of position, then u and v. Indexes 8 and 13 are the u of
  // vertices 1 and 2, which therefore have to be the right-hand ones.
  mVertices[5 + 3] = u;
  mVertices[10 + 3] = u;
  // No buffer object is bound here, so GL keeps the address and reads mVertices when it draws. The
  // array has to live as long as the drawing goes on.
  mGL->VertexAttribPointer(c, position, 3, GL_FLOAT, GL_FALSE,
                           5 * sizeof(GLfloat), mVertices);
  CheckError("glVertexAttribPointer");
  mGL->VertexAttribPointer(c, coord, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat),
                           mVertices + 3);
  CheckError("glVertexAttribPointer");
  mGL->EnableVertexAttribArray(c, position);
  CheckError("glEnableVertexAttribArray");
  mGL->EnableVertexAttribArray(c, coord);
  CheckError("glEnableVertexAttribArray");
  mGL->Viewport(c, 0, 0, mWindowWidth, mWindowHeight);
  CheckError("glViewport");
}

// Makes the plane textures anew for the current sizes. GL ignores names that are 0, so the first
// call deletes nothing.
void GLESDevice::frameChanged() {
  const PP_Resource c = ctx();
  mGL->DeleteTextures(c, 3, mTextures);
  CheckError("glDeleteTextures");
  // Zeroed before the size check: after an early return mTextures[0] is 0, which render() takes as
  // nothing to draw.
  for (int i = 0; i < 3; ++i)
    mTextures[i] = 0;
  if (mWidth < 1 || mHeight < 1 || mWidth > kMaxVideoSide ||
      mHeight > kMaxVideoSide)
    return;
  for (int i = 0; i < 3; ++i) {
    // Chroma has half the rows, 360 for a height of 720. update() must use the same heights, or
    // its upload would not match this storage.
    const int32_t height = i == 0 ? mHeight : mHeight / 2;
    mGL->GenTextures(c, 1, &mTextures[i]);
    CheckError("glGenTextures");
    mGL->BindTexture(c, GL_TEXTURE_2D, mTextures[i]);
    CheckError("glBindTexture");
    SetTextureParameters(mGL, c);
    CheckError("glTexParameteri");
    // Rows are taken as exactly the line size long. The default of 4 would round a 642-byte row up
    // to 644.
    mGL->PixelStorei(c, GL_UNPACK_ALIGNMENT, 1);
    CheckError("glPixelStorei");
    // As wide as the line size and not the picture, because OpenGL ES 2 cannot skip padding at row
    // ends during an upload. Null only reserves the storage.
    mGL->TexImage2D(c, GL_TEXTURE_2D, 0, GL_LUMINANCE, mLineSizes[i], height, 0,
                    GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    CheckError("glTexImage2D");
    mUniforms[i] = mGL->GetUniformLocation(c, mProgram, texsName[i]);
    CheckError("glGetUniformLocation");
  }
}

void GLESDevice::createMaskTexture() {
  const PP_Resource c = ctx();
  mGL->GenTextures(c, 1, &mTextures[3]);
  CheckError("glGenTextures");
  mGL->BindTexture(c, GL_TEXTURE_2D, mTextures[3]);
  CheckError("glBindTexture");
  SetTextureParameters(mGL, c);
  CheckError("glTexParameteri");
  // GL now steps through the bitmap by its stride rounded up to a multiple of 4, so the rows line
  // up only when the stride is one.
  mGL->PixelStorei(c, GL_UNPACK_ALIGNMENT, 4);
  CheckError("glPixelStorei");
  mGL->TexImage2D(c, GL_TEXTURE_2D, 0, GL_LUMINANCE, mGrayBmp->stride,
                  mGrayBmp->height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                  mGrayBmp->data);
  CheckError("glTexImage2D");
  mUniforms[3] = mGL->GetUniformLocation(c, mProgram, "MaskGray");
  CheckError("glGetUniformLocation");
  // The first two values are the tile size in texture coordinates: 0.1 by 0.08 repeats the mask 10
  // times across and 12.5 times down.
  mGL->Uniform4f(c, mGL->GetUniformLocation(c, mProgram, "m_stride"), 0.1f,
                 0.08f, 0.5f, 0.5f);
  CheckError("glUniform4f");
  mGL->Uniform1f(c, mGL->GetUniformLocation(c, mProgram, "m_alpha"),
                 mMaskAlpha);
  CheckError("glUniform1f");
}

// Opened ahead of its first picture: one draw of stand-in planes into a
// single pixel, never swapped, so that a software renderer builds its
// drawing code for these textures now and not at the first picture. The
// sizes are no powers of two, as a picture's line sizes mostly are not.
void GLESDevice::warmUp() {
  const PP_Resource c = ctx();
  const GLubyte texels[9] = {16, 16, 16, 16, 16, 16, 16, 16, 16};
  GLuint planes[3] = {};
  mGL->GenTextures(c, 3, planes);
  CheckError("glGenTextures");
  // Needed for the 3-byte rows: an alignment of 4 would make GL read 4 + 4 + 3 = 11 bytes from an
  // array of 9.
  mGL->PixelStorei(c, GL_UNPACK_ALIGNMENT, 1);
  CheckError("glPixelStorei");
  for (int i = 0; i < 3; ++i) {
    mGL->ActiveTexture(c, GL_TEXTURE0 + i);
    mGL->BindTexture(c, GL_TEXTURE_2D, planes[i]);
    SetTextureParameters(mGL, c);
    mGL->TexImage2D(c, GL_TEXTURE_2D, 0, GL_LUMINANCE, 3, 3, 0, GL_LUMINANCE,
                    GL_UNSIGNED_BYTE, texels);
    // Looked up by name, because frameChanged() returned before it filled mUniforms.
    mGL->Uniform1i(c, mGL->GetUniformLocation(c, mProgram, texsName[i]), i);
    CheckError("glTexImage2D");
  }
  // The mask shader samples a fourth texture, so the draw needs it bound as well.
  if (mGrayBmp && mTextures[3]) {
    mGL->ActiveTexture(c, GL_TEXTURE3);
    mGL->BindTexture(c, GL_TEXTURE_2D, mTextures[3]);
    mGL->Uniform1i(c, mUniforms[3], 3);
    CheckError("glUniform1i");
  }
  mGL->Viewport(c, 0, 0, 1, 1);
  mGL->DrawElements(c, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, mIndices);
  CheckError("glDrawElements");
  // Put back here, since render() does not set the viewport itself.
  mGL->Viewport(c, 0, 0, mWindowWidth, mWindowHeight);
  // These had names of their own: mTextures stays 0, and render() goes on skipping until a picture
  // arrives.
  mGL->DeleteTextures(c, 3, planes);
  CheckError("glDeleteTextures");
}

// A busy device answers before it looks at the frame, so the core can offer it again. An unusable
// frame is dropped with 0. A null frame draws the textures once more as they are.
int32_t GLESDevice::write(FFFrame* frame) {
  if (mBusy.load())
    return kFFWriteBusy;
  if (mContext.is_null())
    return 0;
  if (frame) {
    if (!VideoFrameUsable(mAppCtx, frame))
      return 0;
    update(frame);
  }
  render();
  return 0;
}

void GLESDevice::update(FFFrame* frame) {
  const PP_Resource c = ctx();
  const bool geometry = frame->lineSizes[0] != mLineSizes[0] ||
                        frame->lineSizes[1] != mLineSizes[1] ||
                        frame->lineSizes[2] != mLineSizes[2];
  // The new sizes are stored before the two calls below, which read them from the members.
  if (frame->width != mWidth || frame->height != mHeight || geometry) {
    for (int i = 0; i < 4; ++i)
      mLineSizes[i] = frame->lineSizes[i];
    mPixelFormat = frame->format;
    mWidth = frame->width;
    mHeight = frame->height;
    frameChanged();
    // The padding cut depends on the line size.
    windowSizeChanged(false);
  }
  for (int i = 0; i < 3; ++i) {
    const int32_t height = i == 0 ? mHeight : mHeight / 2;
    mGL->ActiveTexture(c, GL_TEXTURE0 + i);
    CheckError("glActiveTexture");
    mGL->BindTexture(c, GL_TEXTURE_2D, mTextures[i]);
    CheckError("glBindTexture");
    // Overwrites the storage frameChanged() made; whole rows go up, padding included.
    mGL->TexSubImage2D(c, GL_TEXTURE_2D, 0, 0, 0, mLineSizes[i], height,
                       GL_LUMINANCE, GL_UNSIGNED_BYTE, frame->data[i]);
    CheckError("glTexSubImage2D");
  }
}

void GLESDevice::render() {
  // Opened ahead of its first picture, it has no textures to draw yet.
  if (!mWindow || !mWindow->view || mContext.is_null() || !mTextures[0])
    return;
  const PP_Resource c = ctx();
  // The mask unit joins in only when its texture exists.
  const int units = mGrayBmp && mTextures[3] ? 4 : 3;
  for (int i = 0; i < units; ++i) {
    mGL->ActiveTexture(c, GL_TEXTURE0 + i);
    CheckError("glActiveTexture");
    mGL->BindTexture(c, GL_TEXTURE_2D, mTextures[i]);
    CheckError("glBindTexture");
    mGL->Uniform1i(c, mUniforms[i], i);
    CheckError("glUniform1i");
  }
  mGL->DrawElements(c, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, mIndices);
  CheckError("glDrawArrays");
  // Set before posting: the main thread may finish the swap before PresentOnMain() returns, and a
  // flag set after that would never be cleared.
  mBusy = true;
  PresentOnMain();
}

// `done` gets this device as its user data; the reference taken in PresentOnMain() keeps it alive
// until then.
void GLESDevice::present(void (*done)(void* device, int32_t result)) {
  // A swap that fails at once still runs the callback.
  mContext.SwapBuffers(pp::CompletionCallback(done, this));
}

// From here write() takes pictures again.
void GLESDevice::presented() {
  mBusy = false;
}

// Answers 0 in each case, also for another option or a window that was already released.
int32_t GLESDevice::setOption(int32_t name, void* value) {
  out_console("setOpt,name:%d", name);
  if (!swapWindow(name, value))
    return 0;
  if (mContext.is_null())
    return 0;
  windowSizeChanged(true);
  // With a swap pending the redraw is left out; the next write that draws uses the new size.
  if (!mBusy.load())
    render();
  return 0;
}

// Can run twice: the first call leaves a null context and cleared names, so a second one skips the
// GL part.
void GLESDevice::close() {
  // GL runs on the context's thread only; on the main thread the context
  // is released with everything in it.
  if (!mContext.is_null() && mGL && !OnMainThread()) {
    const PP_Resource c = ctx();
    if (mProgram != static_cast<GLuint>(-1))
      mGL->DeleteProgram(c, mProgram);
    mGL->DeleteTextures(c, 4, mTextures);
    CheckError("glDeleteTextures");
    // The context is released below and must not stay current on this thread.
    glSetCurrentContextPPAPI(0);
  }
  mProgram = static_cast<GLuint>(-1);
  for (GLuint& t : mTextures)
    t = 0;
  mContext = pp::Graphics3D();
  // Traced before the base close(), which drops the context that mAppCtx names.
  PLAYER_TRACE(mAppCtx, "GLESDevice destory");
  FFVideoDevice::close();
}
