/*
 * Draws frames with OpenGL ES: the Y, U, V and optional alpha planes go into four textures, and a
 * fragment shader turns them into RGB. InitGL makes a context and program, CreateTextures then
 * sizes the textures and sets the vertices, and Upload and Draw run for a frame. That order is
 * repeated whenever the context is lost or the frame size changes, since GL objects do not survive
 * their context. View changes are just flagged and applied in the next Render that has a frame.
 */
#include "ppapi-render/graphic_render_3d.h"

#include "ppapi-render/render_log.h"
#include "ppapi/c/gles2.h"

namespace {

const char kVertexShader[] =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_Position = a_position;\n"
    "  v_texCoord = a_texCoord;\n"
    "}\n";

// Converts video-range YUV to RGB. A luma byte of 235 is sampled as about 0.9216, and 1.1643 *
// (0.9216 - 0.0625) is about 1.0, full white. Alpha is 1 unless has_alpha is 1.
const char kFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D y_texture;\n"
    "uniform sampler2D u_texture;\n"
    "uniform sampler2D v_texture;\n"
    "uniform sampler2D a_texture;\n"
    "uniform int has_alpha;\n"
    "void main() {\n"
    "  float y = 1.1643 * (texture2D(y_texture, v_texCoord).r - 0.0625);\n"
    "  float u = texture2D(u_texture, v_texCoord).r - 0.5;\n"
    "  float v = texture2D(v_texture, v_texCoord).r - 0.5;\n"
    "  float r = y + 1.5958 * v;\n"
    "  float g = y - 0.39173 * u - 0.81290 * v;\n"
    "  float b = y + 2.017 * u;\n"
    "  float a = has_alpha == 1 ? texture2D(a_texture, v_texCoord).r : 1.0;\n"
    "  gl_FragColor = vec4(r, g, b, a);\n"
    "}\n";

GLuint Compile(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

}  // namespace

GraphicRender3D::GraphicRender3D(pp::Instance* instance)
    : GraphicRender(instance) {}

GraphicRender3D::~GraphicRender3D() {
  if (!context_.is_null()) {
    // GL calls act on the current context, so it is selected before the deletes and deselected
    // before the context member is destroyed.
    glSetCurrentContextPPAPI(context_.pp_resource());
    glDeleteTextures(4, textures_);
    if (program_)
      glDeleteProgram(program_);
    glSetCurrentContextPPAPI(0);
  }
}

// Reads one pending GL error and clears it, so a failure reported here may come from an earlier
// call that was not checked.
bool GraphicRender3D::CheckGl() {
  GLenum error = glGetError();
  if (error == GL_NO_ERROR)
    return true;
  RENDER_LOG("instance:%d, gl error:%d", instance_id_, error);
  return false;
}

bool GraphicRender3D::Init() {
  // Starting sizes that let the context and textures exist before a view or a frame is known.
  view_size_ = pp::Size(320, 240);
  if (!InitGL())
    return false;
  texture_size_ = pp::Size(320, 240);
  CreateTextures();
  return true;
}

// Replaces the context and builds the program in it. The new context has no textures, so callers
// follow a success with CreateTextures.
bool GraphicRender3D::InitGL() {
  RENDER_LOG("width:%d, height:%d", view_size_.width(), view_size_.height());
  const int32_t attribs[] = {PP_GRAPHICS3DATTRIB_ALPHA_SIZE,
                             8,
                             PP_GRAPHICS3DATTRIB_BLUE_SIZE,
                             8,
                             PP_GRAPHICS3DATTRIB_GREEN_SIZE,
                             8,
                             PP_GRAPHICS3DATTRIB_RED_SIZE,
                             8,
                             PP_GRAPHICS3DATTRIB_DEPTH_SIZE,
                             0,
                             PP_GRAPHICS3DATTRIB_STENCIL_SIZE,
                             0,
                             PP_GRAPHICS3DATTRIB_SAMPLES,
                             0,
                             PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS,
                             0,
                             PP_GRAPHICS3DATTRIB_WIDTH,
                             view_size_.width(),
                             PP_GRAPHICS3DATTRIB_HEIGHT,
                             view_size_.height(),
                             PP_GRAPHICS3DATTRIB_NONE};
  // The objects of an old context go with it.
  program_ = 0;
  // Zeroed names make the delete in CreateTextures harmless, since GL ignores name 0; old names
  // could otherwise hit objects of the new context.
  for (GLuint& t : textures_)
    t = 0;
  context_ = pp::Graphics3D(instance_, attribs);
  if (context_.is_null()) {
    RENDER_LOG("instance:%d, 3dcontext is null", instance_id_);
    return false;
  }
  glSetCurrentContextPPAPI(context_.pp_resource());
  glViewport(0, 0, view_size_.width(), view_size_.height());
  if (!CheckGl())
    return false;
  instance_->BindGraphics(context_);
  GLuint vertex = Compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fragment = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
  program_ = glCreateProgram();
  glAttachShader(program_, vertex);
  glAttachShader(program_, fragment);
  glLinkProgram(program_);
  // An attached shader is only marked for deletion and lives on until the program releases it.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  glUseProgram(program_);
  // Plane rows are packed bytes. With the default alignment of 4, a row of 321 bytes would be read
  // as 324 and the picture would slant.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  return CheckGl();
}

void GraphicRender3D::CreateTextures() {
  glDeleteTextures(4, textures_);
  const int32_t w = texture_size_.width(), h = texture_size_.height();
  // Chroma sizes round up so that odd frames keep their last column and row: 321x241 needs
  // 161x121.
  const int32_t sizes[4][2] = {
      {w, h}, {(w + 1) / 2, (h + 1) / 2}, {(w + 1) / 2, (h + 1) / 2}, {w, h}};
  glGenTextures(4, textures_);
  for (int i = 0; i < 4; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Reserves storage without pixels; Upload fills it later with glTexSubImage2D, which needs a
    // texture of sufficient size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, sizes[i][0], sizes[i][1], 0,
                 GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
  }
  // A new program needs its vertex attributes set again, even when the letterbox is unchanged.
  OnFramSizeChange();
}

void GraphicRender3D::OnFramSizeChange() {
  const pp::Rect src(0, 0, texture_size_.width(), texture_size_.height());
  const pp::Rect dst(0, 0, view_size_.width(), view_size_.height());
  pp::Rect box = LetterBoxRect(src, dst);
  if (!(box == letter_box_)) {
    letter_box_ = box;
    RENDER_LOG(
        "src(x:%d, y:%d, w:%d, h:%d), dst(x:%d, y:%d, w:%d, h:%d), "
        "letter(x:%d, y:%d, w:%d, h:%d)",
        src.x(), src.y(), src.width(), src.height(), dst.x(), dst.y(),
        dst.width(), dst.height(), box.x(), box.y(), box.width(), box.height());
  }
  // Maps view pixels to clip space, from -1 to 1 with y pointing up. In a view 1000 wide, a box at
  // x 167 with width 666 runs from -0.666 to 0.666.
  const float vw = static_cast<float>(view_size_.width());
  const float vh = static_cast<float>(view_size_.height());
  const float left = letter_box_.x() / vw * 2 - 1;
  const float right = (letter_box_.x() + letter_box_.width()) / vw * 2 - 1;
  const float top = 1 - letter_box_.y() / vh * 2;
  const float bottom = 1 - (letter_box_.y() + letter_box_.height()) / vh * 2;
  const float xy[4][2] = {
      {left, bottom}, {right, bottom}, {right, top}, {left, top}};
  // A vertex takes five floats, three for position and two for texture coordinates; just the
  // position is rewritten here.
  for (int i = 0; i < 4; ++i) {
    vertices_[i * 5] = xy[i][0];
    vertices_[i * 5 + 1] = xy[i][1];
    vertices_[i * 5 + 2] = 0;
  }
  SetAttributes();
}

void GraphicRender3D::SetAttributes() {
  if (!program_)
    return;
  GLint position = glGetAttribLocation(program_, "a_position");
  GLint coord = glGetAttribLocation(program_, "a_texCoord");
  if (position >= 0) {
    // The stride of 20 bytes is five floats. GL keeps the address and reads the array when
    // drawing, so vertices_ must stay alive and in place until then.
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 20, vertices_);
    glEnableVertexAttribArray(position);
  }
  if (coord >= 0) {
    glVertexAttribPointer(coord, 2, GL_FLOAT, GL_FALSE, 20, vertices_ + 3);
    glEnableVertexAttribArray(coord);
  }
}

bool GraphicRender3D::Upload(const PPShareMemory* copy) {
  // Packed planes, as the producer writes them. The header was checked
  // against len with strides at least the packed widths, so these offsets
  // stay inside the copy.
  const FramePlanes strided = PlanesOf(copy);
  const int32_t w = copy->width, h = copy->height;
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* y = strided.y;
  // Each plane starts where the one before ends. A 4x2 frame has Y at 0, U at 8, V at 10 and alpha
  // at 12.
  const uint8_t* u = y + static_cast<size_t>(w) * h;
  const uint8_t* v = u + static_cast<size_t>(cw) * ch;
  const uint8_t* a = strided.a ? v + static_cast<size_t>(cw) * ch : nullptr;
  const uint8_t* planes[4] = {y, u, v, a};
  const int32_t sizes[4][2] = {{w, h}, {cw, ch}, {cw, ch}, {w, h}};
  for (int i = 0; i < 4; ++i) {
    // Without an alpha plane the fourth texture keeps its old content, which the shader ignores
    // because has_alpha is set to 0 below.
    if (!planes[i])
      continue;
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes[i][0], sizes[i][1],
                    GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
    if (!CheckGl())
      return false;
  }
  glUniform1i(glGetUniformLocation(program_, "has_alpha"), a ? 1 : 0);
  return CheckGl();
}

void GraphicRender3D::Draw() {
  // Clearing to transparent keeps remains of an earlier picture out of the letterbox bars.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  const char* samplers[4] = {"y_texture", "u_texture", "v_texture",
                             "a_texture"};
  // Unit numbers must match the plane order used in Upload and CreateTextures.
  for (int i = 0; i < 4; ++i)
    glUniform1i(glGetUniformLocation(program_, samplers[i]), i);
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, indices_);
  CheckGl();
}

void GraphicRender3D::Render(const pp::CompletionCallback& callback,
                             ShareMemory* reader,
                             std::atomic<bool>& in_flight) {
  if (context_.is_null()) {
    RENDER_LOG("3DContext is null");
    if (!InitGL()) {
      // No swap is started, so no callback will come; clearing the flag tells the caller that this
      // frame has ended.
      in_flight = false;
      return;
    }
    CreateTextures();
  }
  glSetCurrentContextPPAPI(context_.pp_resource());
  std::unique_lock<std::mutex> lock(reader->Mutex());
  const PPShareMemory* copy = reader->GetVideoData();
  if (!copy) {
    // There is nothing to draw, but the swap still carries the callback.
    lock.unlock();
    context_.SwapBuffers(callback);
    return;
  }
  // Served before any rebuild, so a failing InitGL does not cost the screenshot.
  ServeScreenShot(copy);
  if (copy->width != texture_size_.width() ||
      copy->height != texture_size_.height()) {
    texture_size_ = pp::Size(copy->width, copy->height);
    if (!InitGL()) {
      // Dropping the context sends the next Render through the null branch at the top, which
      // builds it again.
      context_ = pp::Graphics3D();
      in_flight = false;
      return;
    }
    CreateTextures();
  }
  // The resize is done here because the context is current and the texture size is settled, so the
  // new letterbox fits both view and frame.
  if (resize_pending_) {
    resize_pending_ = false;
    glViewport(0, 0, view_size_.width(), view_size_.height());
    OnFramSizeChange();
    context_.ResizeBuffers(view_size_.width(), view_size_.height());
  }
  // A failed upload skips the drawing, yet the swap below still runs so the callback is not lost.
  // The lock is held this far because Upload reads the copy.
  if (Upload(copy))
    Draw();
  lock.unlock();
  context_.SwapBuffers(callback);
}

void GraphicRender3D::DidChangeView(const pp::View& view) {
  if (UpdateViewSize(view))
    resize_pending_ = true;
}

void GraphicRender3D::Graphics3DContextLost() {
  RENDER_LOG("instance:%d", instance_id_);
  if (!InitGL())
    return;
  // The new textures hold no frame until the next Render uploads one.
  CreateTextures();
  Draw();
}
