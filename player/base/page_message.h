// A message for the page as plain values: what the instance posts, built
// where the rules are and turned into a Pepper dictionary in one place.
#ifndef LORVAN_PLAYER_BASE_PAGE_MESSAGE_H_
#define LORVAN_PLAYER_BASE_PAGE_MESSAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace player {

// Bytes that become an array buffer.
struct PageBytes {
  std::vector<uint8_t> bytes;
  bool operator==(const PageBytes&) const = default;
};

using PageValue = std::variant<std::string, int32_t, double, PageBytes>;
// A dictionary of values, in the order the members are set.
using PageFields = std::vector<std::pair<std::string, PageValue>>;

struct PageMessage {
  std::string event;
  PageValue code = std::string();
  std::optional<int32_t> id;  // only on the messages that carry "id"
  std::string msg;
  // No "data" member, a value, or a dictionary.
  std::variant<std::monostate, PageValue, PageFields> data = PageValue();
  bool operator==(const PageMessage&) const = default;
};

// Where the instance's messages go; called from any thread.
class PagePoster {
 public:
  virtual ~PagePoster() = default;
  virtual void PostPageMessage(const PageMessage& message) = 0;
};

}  // namespace player

#endif  // LORVAN_PLAYER_BASE_PAGE_MESSAGE_H_
