// Base64 with modp_b64's behaviour: standard alphabet, '=' padding on
// encode; decoding answers failure on any input that is not valid Base64.
#ifndef LORVAN_BASE_BASE64_H_
#define LORVAN_BASE_BASE64_H_

#include <string>
#include <string_view>

namespace lorvan {

std::string Base64Encode(std::string_view data);
// False (and `out` cleared) on bad input.
bool Base64Decode(std::string_view text, std::string* out);

}  // namespace lorvan

#endif  // LORVAN_BASE_BASE64_H_
