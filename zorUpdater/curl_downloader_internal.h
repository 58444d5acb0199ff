// Helpers of the downloader that its probing half shares.
#ifndef LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_
#define LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zor::curl_internal {

int64_t NowMs();
// Write and header callbacks: drop the bytes, or append them to the
// std::string `user` points at.
size_t Discard(char*, size_t size, size_t n, void*);
size_t CollectHeaders(char* data, size_t size, size_t n, void* user);
// A "Content-Range: bytes ..." header in `headers`, the name in any case.
bool HasByteContentRange(const std::string& headers);

}  // namespace zor::curl_internal

#endif  // LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_
