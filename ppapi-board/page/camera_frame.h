// The camera's helpers beside the page: the camera library's log sink and
// the turns of a frame's pixels.
#ifndef LORVAN_PPAPI_BOARD_PAGE_CAMERA_FRAME_H_
#define LORVAN_PPAPI_BOARD_PAGE_CAMERA_FRAME_H_

#include <cstdint>

// The camera library's log sink: one line holding the text unchanged.
void CameraLogCallback(const char* text);

// Grids of 32-bit pixels held row by row; `destination` holds width x
// height values. Rotate0 points `destination` at `source`; Rotate90 turns
// clockwise, Rotate270 counter-clockwise (both exchange width and height),
// Rotate180 turns half round.
void Rotate0(uint32_t* source,
             int32_t& width,
             int32_t& height,
             uint32_t*& destination);
void Rotate90(uint32_t* source,
              int32_t& width,
              int32_t& height,
              uint32_t*& destination);
void Rotate180(uint32_t* source,
               int32_t& width,
               int32_t& height,
               uint32_t*& destination);
void Rotate270(uint32_t* source,
               int32_t& width,
               int32_t& height,
               uint32_t*& destination);

#endif  // LORVAN_PPAPI_BOARD_PAGE_CAMERA_FRAME_H_
