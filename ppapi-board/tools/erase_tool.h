// The eraser's erase type, which the page's erase operations test. The tool
// itself comes with its family.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_ERASE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_ERASE_TOOL_H_

#include <cstdint>

class EraseTool {
 public:
  // Bit set: highlighter strokes, every other erasable kind.
  enum EraseType : int32_t {
    ERASE_HIGHLIGHTER = 1,
    ERASE_OTHERS = 2,
    ERASE_ALL = 3,
  };
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_ERASE_TOOL_H_
