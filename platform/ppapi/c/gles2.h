// OpenGL ES 2 drawing table of 3D contexts, handed out under the name
// PPB_OPENGLES2_INTERFACE. Every entry takes the context first; the call
// makes that context current on the calling thread when it is not. A context
// is current on one thread at a time: keep drawing on one thread. A thread
// gives a context up when it ends or calls glSetCurrentContextPPAPI(0); until
// then calls from other threads do nothing (a swap from another thread still
// reads the frame).
#ifndef LORVAN_PLATFORM_PPAPI_C_GLES2_H_
#define LORVAN_PLATFORM_PPAPI_C_GLES2_H_

#include <GLES2/gl2.h>

#include "ppapi/c/pp_abi.h"

// The name under which the table is asked for also carries its version, and it stands for one
// exact layout of PPB_OpenGLES2. Callers compiled against this header reach entries by their
// offset, so inserting, removing or reordering rows in the list below would make existing callers
// jump to the wrong function without any compile error. Being a string literal in a macro, it can
// be used from C and C++ alike.
#define PPB_OPENGLES2_INTERFACE "PPB_OpenGLES2;1.0"

// X(return type, name, parameters after the context, argument names)
#define LORVAN_GLES2_FUNCTIONS(X)                                              \
  X(void, ActiveTexture, (GLenum texture), (texture))                          \
  X(void, AttachShader, (GLuint program, GLuint shader), (program, shader))    \
  X(void, BindAttribLocation,                                                  \
    (GLuint program, GLuint index, const char* name), (program, index, name))  \
  X(void, BindBuffer, (GLenum target, GLuint buffer), (target, buffer))        \
  X(void, BindFramebuffer, (GLenum target, GLuint fb), (target, fb))           \
  X(void, BindRenderbuffer, (GLenum target, GLuint rb), (target, rb))          \
  X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))     \
  X(void, BlendColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a),        \
    (r, g, b, a))                                                              \
  X(void, BlendEquation, (GLenum mode), (mode))                                \
  X(void, BlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))     \
  X(void, BlendFuncSeparate,                                                   \
    (GLenum srcRGB, GLenum dstRGB, GLenum srcAlpha, GLenum dstAlpha),          \
    (srcRGB, dstRGB, srcAlpha, dstAlpha))                                      \
  X(void, BufferData,                                                          \
    (GLenum target, GLsizeiptr size, const void* data, GLenum usage),          \
    (target, size, data, usage))                                               \
  X(void, BufferSubData,                                                       \
    (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),       \
    (target, offset, size, data))                                              \
  X(GLenum, CheckFramebufferStatus, (GLenum target), (target))                 \
  X(void, Clear, (GLbitfield mask), (mask))                                    \
  X(void, ClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a),        \
    (r, g, b, a))                                                              \
  X(void, ClearDepthf, (GLclampf depth), (depth))                              \
  X(void, ClearStencil, (GLint s), (s))                                        \
  X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a),     \
    (r, g, b, a))                                                              \
  X(void, CompileShader, (GLuint shader), (shader))                            \
  X(GLuint, CreateProgram, (), ())                                             \
  X(GLuint, CreateShader, (GLenum type), (type))                               \
  X(void, CullFace, (GLenum mode), (mode))                                     \
  X(void, DeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers))     \
  X(void, DeleteFramebuffers, (GLsizei n, const GLuint* fbs), (n, fbs))        \
  X(void, DeleteProgram, (GLuint program), (program))                          \
  X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* rbs), (n, rbs))       \
  X(void, DeleteShader, (GLuint shader), (shader))                             \
  X(void, DeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))  \
  X(void, DepthFunc, (GLenum func), (func))                                    \
  X(void, DepthMask, (GLboolean flag), (flag))                                 \
  X(void, DetachShader, (GLuint program, GLuint shader), (program, shader))    \
  X(void, Disable, (GLenum cap), (cap))                                        \
  X(void, DisableVertexAttribArray, (GLuint index), (index))                   \
  X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count),               \
    (mode, first, count))                                                      \
  X(void, DrawElements,                                                        \
    (GLenum mode, GLsizei count, GLenum type, const void* indices),            \
    (mode, count, type, indices))                                              \
  X(void, Enable, (GLenum cap), (cap))                                         \
  X(void, EnableVertexAttribArray, (GLuint index), (index))                    \
  X(void, Finish, (), ())                                                      \
  X(void, Flush, (), ())                                                       \
  X(void, FramebufferRenderbuffer,                                             \
    (GLenum target, GLenum attachment, GLenum rbtarget, GLuint rb),            \
    (target, attachment, rbtarget, rb))                                        \
  X(void, FramebufferTexture2D,                                                \
    (GLenum target, GLenum attachment, GLenum textarget, GLuint texture,       \
     GLint level),                                                             \
    (target, attachment, textarget, texture, level))                           \
  X(void, FrontFace, (GLenum mode), (mode))                                    \
  X(void, GenBuffers, (GLsizei n, GLuint * buffers), (n, buffers))             \
  X(void, GenerateMipmap, (GLenum target), (target))                           \
  X(void, GenFramebuffers, (GLsizei n, GLuint * fbs), (n, fbs))                \
  X(void, GenRenderbuffers, (GLsizei n, GLuint * rbs), (n, rbs))               \
  X(void, GenTextures, (GLsizei n, GLuint * textures), (n, textures))          \
  X(GLint, GetAttribLocation, (GLuint program, const char* name),              \
    (program, name))                                                           \
  X(void, GetBooleanv, (GLenum pname, GLboolean * params), (pname, params))    \
  X(GLenum, GetError, (), ())                                                  \
  X(void, GetFloatv, (GLenum pname, GLfloat * params), (pname, params))        \
  X(void, GetIntegerv, (GLenum pname, GLint * params), (pname, params))        \
  X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * params),        \
    (program, pname, params))                                                  \
  X(void, GetProgramInfoLog,                                                   \
    (GLuint program, GLsizei bufsize, GLsizei * length, char* infolog),        \
    (program, bufsize, length, infolog))                                       \
  X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * params),          \
    (shader, pname, params))                                                   \
  X(void, GetShaderInfoLog,                                                    \
    (GLuint shader, GLsizei bufsize, GLsizei * length, char* infolog),         \
    (shader, bufsize, length, infolog))                                        \
  X(const GLubyte*, GetString, (GLenum name), (name))                          \
  X(GLint, GetUniformLocation, (GLuint program, const char* name),             \
    (program, name))                                                           \
  X(void, Hint, (GLenum target, GLenum mode), (target, mode))                  \
  X(GLboolean, IsEnabled, (GLenum cap), (cap))                                 \
  X(void, LineWidth, (GLfloat width), (width))                                 \
  X(void, LinkProgram, (GLuint program), (program))                            \
  X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))            \
  X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))     \
  X(void, ReadPixels,                                                          \
    (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,           \
     GLenum type, void* pixels),                                               \
    (x, y, width, height, format, type, pixels))                               \
  X(void, RenderbufferStorage,                                                 \
    (GLenum target, GLenum internalformat, GLsizei width, GLsizei height),     \
    (target, internalformat, width, height))                                   \
  X(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height),          \
    (x, y, width, height))                                                     \
  X(void, ShaderSource,                                                        \
    (GLuint shader, GLsizei count, const char** str, const GLint* length),     \
    (shader, count, str, length))                                              \
  X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask),                  \
    (func, ref, mask))                                                         \
  X(void, StencilMask, (GLuint mask), (mask))                                  \
  X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass),                \
    (fail, zfail, zpass))                                                      \
  X(void, TexImage2D,                                                          \
    (GLenum target, GLint level, GLint internalformat, GLsizei width,          \
     GLsizei height, GLint border, GLenum format, GLenum type,                 \
     const void* pixels),                                                      \
    (target, level, internalformat, width, height, border, format, type,       \
     pixels))                                                                  \
  X(void, TexParameterf, (GLenum target, GLenum pname, GLfloat param),         \
    (target, pname, param))                                                    \
  X(void, TexParameteri, (GLenum target, GLenum pname, GLint param),           \
    (target, pname, param))                                                    \
  X(void, TexSubImage2D,                                                       \
    (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,  \
     GLsizei height, GLenum format, GLenum type, const void* pixels),          \
    (target, level, xoffset, yoffset, width, height, format, type, pixels))    \
  X(void, Uniform1f, (GLint location, GLfloat x), (location, x))               \
  X(void, Uniform1fv, (GLint location, GLsizei count, const GLfloat* v),       \
    (location, count, v))                                                      \
  X(void, Uniform1i, (GLint location, GLint x), (location, x))                 \
  X(void, Uniform1iv, (GLint location, GLsizei count, const GLint* v),         \
    (location, count, v))                                                      \
  X(void, Uniform2f, (GLint location, GLfloat x, GLfloat y), (location, x, y)) \
  X(void, Uniform2fv, (GLint location, GLsizei count, const GLfloat* v),       \
    (location, count, v))                                                      \
  X(void, Uniform3f, (GLint location, GLfloat x, GLfloat y, GLfloat z),        \
    (location, x, y, z))                                                       \
  X(void, Uniform3fv, (GLint location, GLsizei count, const GLfloat* v),       \
    (location, count, v))                                                      \
  X(void, Uniform4f,                                                           \
    (GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w),              \
    (location, x, y, z, w))                                                    \
  X(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* v),       \
    (location, count, v))                                                      \
  X(void, UniformMatrix2fv,                                                    \
    (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v),    \
    (location, count, transpose, v))                                           \
  X(void, UniformMatrix3fv,                                                    \
    (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v),    \
    (location, count, transpose, v))                                           \
  X(void, UniformMatrix4fv,                                                    \
    (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v),    \
    (location, count, transpose, v))                                           \
  X(void, UseProgram, (GLuint program), (program))                             \
  X(void, ValidateProgram, (GLuint program), (program))                        \
  X(void, VertexAttrib4f,                                                      \
    (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w),                \
    (index, x, y, z, w))                                                       \
  X(void, VertexAttribPointer,                                                 \
    (GLuint index, GLint size, GLenum type, GLboolean normalized,              \
     GLsizei stride, const void* ptr),                                         \
    (index, size, type, normalized, stride, ptr))                              \
  X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height),         \
    (x, y, width, height))

// Puts the context in front of a parameter list. It is written directly before a list that already
// has its parentheses, and those become the macro's own call: (GLenum texture) turns into
// (PP_Resource context, GLenum texture). __VA_OPT__ adds the comma only when something follows, so
// the empty list of CreateProgram gives (PP_Resource context) and not a stray comma, which would
// not compile. It needs a compiler that supports __VA_OPT__, in C as well as in C++.
#define LORVAN_GLES2_PREPEND_CONTEXT(...) \
  (PP_Resource context __VA_OPT__(, ) __VA_ARGS__)
// Turns one row into a function pointer member. The ActiveTexture row becomes
// void(*ActiveTexture)(PP_Resource context, GLenum texture); and the Flush row becomes
// void(*Flush)(PP_Resource context);. The semicolon belongs to the macro because rows follow each
// other with no separator. The args column is unused here: it repeats the parameter names without
// types, in parentheses, so that another expansion of the same list can forward them as a call.
// Both columns must therefore name the same parameters in the same order.
#define LORVAN_GLES2_MEMBER(ret, name, params, args) \
  ret(*name) LORVAN_GLES2_PREPEND_CONTEXT params;

// Holds nothing but function pointers, in the order of the rows, so a member's offset is its row
// number times the pointer size: with 8-byte pointers ActiveTexture is at 0, AttachShader at 8 and
// BindAttribLocation at 16. Whatever fills the table must follow that order if it initialises by
// position; expanding the same list does so by construction. The members drop the gl prefix, so
// they do not share names with the functions declared by GLES2/gl2.h.
typedef struct {
  // The list calls the macro it is given once per row, so this single line declares the whole
  // table. A new function needs one row with all four columns, the parameters and argument names
  // each in their own parentheses to keep their commas from splitting the row. Each row but the
  // last ends in a backslash, and a // comment inside the list would swallow the rows after it,
  // because lines are joined before comments are removed. The member macro is dropped afterwards,
  // while the list and the context macro stay defined for code that includes this header.
  LORVAN_GLES2_FUNCTIONS(LORVAN_GLES2_MEMBER)
} PPB_OpenGLES2;

#undef LORVAN_GLES2_MEMBER

#ifdef __cplusplus
extern "C" {
#endif
// Makes `context` current on this thread for plain gl* calls (0 releases).
void glSetCurrentContextPPAPI(PP_Resource context);
#ifdef __cplusplus
}
#endif

#endif  // LORVAN_PLATFORM_PPAPI_C_GLES2_H_
