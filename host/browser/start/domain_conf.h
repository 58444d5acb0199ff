// The domain-configuration download, run once per process on the main
// context's worker thread (MainContextImpl::DownloadDomainConf): the
// service's endpoints are tried in random order until one answers with the
// teachers' login address, which is stored in the file "domain_conf".
#ifndef LORVAN_HOST_BROWSER_DOMAIN_CONF_H_
#define LORVAN_HOST_BROWSER_DOMAIN_CONF_H_

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/browser/start/main_context_impl.h"

namespace client {

// The endpoint texts (host with optional port, no scheme, so plain http):
// each host in order, then each host again on port 8888.
std::vector<std::string> DomainConfEndpoints(
    const std::vector<std::string>& hosts);

// Shuffles in place with the forward Fisher-Yates walk: for each position k
// but the last, j is drawn from 0 to size-1-k and entries k and k+j swap.
void ShuffleDomainConfEndpoints(std::vector<std::string>& endpoints,
                                std::mt19937& generator);

// The JSON body sent to every endpoint.
std::string DomainConfRequestBody();

// The non-empty string at data.more.teacherLoginUrl of a reply body; empty
// when the body is not such an object.
std::string TeacherLoginUrl(const std::string& body);

// The main context's destructor waits for the download, so every attempt is
// bounded and so is the whole run.
struct DomainConfTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(5)};
  std::chrono::milliseconds transfer{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(20)};
};

// POSTs the body to each endpoint in turn and stops at the first answer 200
// that carries a login address, which replaces `file` atomically (a
// temporary file beside it, then a rename). True when the file was written.
bool DownloadDomainConfFrom(const std::vector<std::string>& endpoints,
                            const std::filesystem::path& file,
                            const DomainConfTimeouts& timeouts = {});

// Where the file lives: "domain_conf" in the client's folder of the XDG
// data home.
std::filesystem::path DomainConfPath();

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_DOMAIN_CONF_H_
