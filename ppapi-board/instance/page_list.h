// One entry of a board's page list, and the queue that decides which
// entries keep their page objects in memory.
#ifndef LORVAN_PPAPI_BOARD_INSTANCE_PAGE_LIST_H_
#define LORVAN_PPAPI_BOARD_INSTANCE_PAGE_LIST_H_

#include <cstdint>
#include <deque>
#include <memory>

class WBPage;

struct PageInfo {
  int32_t docId = -1;
  int32_t pageIndex = -1;
  // The tool id of the page object last shown for this pair, handed to the
  // next object rebuilt for it so new ids follow those in its journal.
  int32_t savedToolId = 0;
  bool isPdf = false;
  // Empty once released.
  std::shared_ptr<WBPage> page;
};

// First in, first out (a turn to a queued index does not refresh it).
class PPTPriorityQueue {
 public:
  static constexpr uint64_t kNone = ~uint64_t{0};

  // kNone when `index` was queued already (nothing changes) or the queue
  // still has room; otherwise the oldest index, which leaves the queue.
  uint64_t insert(uint64_t index);
  void Reset(uint64_t capacity) {
    _capacity = capacity;
    _indices.clear();
  }
  uint64_t capacity() const { return _capacity; }
  const std::deque<int32_t>& indices() const { return _indices; }

 private:
  uint64_t _capacity = 0;
  std::deque<int32_t> _indices;
};

#endif  // LORVAN_PPAPI_BOARD_INSTANCE_PAGE_LIST_H_
