// How the downloader judges an answer: what its head says, whether a
// failed one may be asked again, and the text that says why it failed.
#ifndef LORVAN_ZORUPDATER_CURL_ANSWER_H_
#define LORVAN_ZORUPDATER_CURL_ANSWER_H_

#include <string>
#include <string_view>

namespace zor::curl_internal {

// A "Content-Range: bytes ..." header in `headers`, the name in any case.
bool HasByteContentRange(const std::string& headers);

// The status and reason of the last answer in `headers` ("502 Bad
// Gateway"), or `status` alone when no status line came.
std::string StatusText(std::string_view headers, long status);

// A redirect libcurl follows for a GET: 301, 302, 303, 307 or 308.
bool IsRedirect(long status);

// An answer that says the package is not there, or never will be for this
// request: a 4xx other than a time-out (408) or a request to slow down
// (429). Asking again brings the same.
bool NotThere(long status);

}  // namespace zor::curl_internal

#endif  // LORVAN_ZORUPDATER_CURL_ANSWER_H_
