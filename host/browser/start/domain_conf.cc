/*
 * Fetches a login address from a list of interchangeable endpoints and keeps it in a file.
 * DownloadDomainConf builds the list from the settings, shuffles it, makes the folder and hands
 * both to DownloadDomainConfFrom. That loop posts the same body to one endpoint after another,
 * extracts the address with TeacherLoginUrl and ends at the first one it could store. One deadline
 * covers the whole loop.
 */
#include "host/browser/start/domain_conf.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "base/file_util.h"
#include "base/net/http_client.h"
#include "base/settings.h"
#include "base/xdg_dirs.h"
#include "platform/cef/runtime/cef_parser.h"
#include "platform/cef/runtime/cef_values.h"

namespace client {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPath[] = "/v1/appTrellis/domain/config";

}  // namespace

std::vector<std::string> DomainConfEndpoints(
    const std::vector<std::string>& hosts) {
  std::vector<std::string> endpoints = hosts;
  for (const std::string& host : hosts)
    endpoints.push_back(host + ":8888");
  return endpoints;
}

void ShuffleDomainConfEndpoints(std::vector<std::string>& endpoints,
                                std::mt19937& generator) {
  // Written as k + 1 < size because size - 1 would wrap around for an empty list.
  for (size_t k = 0; k + 1 < endpoints.size(); ++k) {
    // Both bounds are inclusive: with six entries, k = 0 draws from 0 to 5 and k = 4 from 0 to 1.
    std::uniform_int_distribution<size_t> draw(0, endpoints.size() - 1 - k);
    size_t j = draw(generator);
    if (j != 0)
      std::swap(endpoints[k], endpoints[k + j]);
  }
}

std::string DomainConfRequestBody() {
  CefRefPtr<CefDictionaryValue> body = CefDictionaryValue::Create();
  body->SetInt("pClient", 1);
  body->SetString("mCode", "pc");
  body->SetString("hostVersion", "8.8.9.1019.2");
  body->SetString("did", "12345678");
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(body);
  return CefWriteJSON(value, JSON_WRITER_DEFAULT);
}

std::string TeacherLoginUrl(const std::string& body) {
  CefRefPtr<CefValue> root = CefParseJSON(body, JSON_PARSER_RFC);
  if (!root || root->GetType() != VTYPE_DICTIONARY)
    return std::string();
  CefRefPtr<CefDictionaryValue> dict = root->GetDictionary();
  for (const char* key : {"data", "more"}) {
    // Checked at each level before descending, so an array or string in place of an object ends in
    // "".
    if (dict->GetType(key) != VTYPE_DICTIONARY)
      return std::string();
    dict = dict->GetDictionary(key);
  }
  return dict->GetString("teacherLoginUrl");
}

bool DownloadDomainConfFrom(const std::vector<std::string>& endpoints,
                            const fs::path& file,
                            const DomainConfTimeouts& timeouts) {
  const Clock::time_point deadline = Clock::now() + timeouts.total;
  for (const std::string& endpoint : endpoints) {
    // Cast to milliseconds so that std::min below compares equal types. With the default limits,
    // 17 seconds already spent leave 3, which then caps both the connect and the transfer time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0))
      return false;
    lorvan::http::Request request;
    request.method = lorvan::http::Method::kPost;
    request.url = endpoint + kPath;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = DomainConfRequestBody();
    // A redirect thus arrives as a status other than 200 and moves the loop on.
    request.max_redirects = 0;
    request.connect_timeout = std::min(timeouts.connect, left);
    request.timeout = std::min(timeouts.transfer, left);
    lorvan::http::Response response = lorvan::http::Fetch(request);
    if (response.status != 200 || response.body.empty())
      continue;
    std::string address = TeacherLoginUrl(response.body);
    // A failed write counts like a bad answer: the next endpoint is tried.
    if (!address.empty() && lorvan::WriteFileAtomically(file, address))
      return true;
  }
  return false;
}

fs::path DomainConfPath() {
  return lorvan::DataHome() / "Lorvan" / "domain_conf";
}

void MainContextImpl::DownloadDomainConf() {
  std::vector<std::string> endpoints =
      DomainConfEndpoints(lorvan::settings::GetList("domain_conf_hosts"));
  if (endpoints.empty())
    return;
  std::mt19937::result_type seed;
  try {
    // The constructor throws when the device cannot be opened; the clock then supplies the seed,
    // in whole seconds, so starts within the same second share an order.
    std::random_device device("/dev/urandom");
    seed = device();
  } catch (...) {
    seed = static_cast<std::mt19937::result_type>(std::time(nullptr));
  }
  std::mt19937 generator(seed);
  ShuffleDomainConfEndpoints(endpoints, generator);
  fs::path file = DomainConfPath();
  // Has to come before the download, because the write fails when the folder does not exist.
  if (!lorvan::EnsureDir(file.parent_path(), 0700))
    return;
  // The result is dropped: after a failed run an earlier file simply stays in place.
  DownloadDomainConfFrom(endpoints, file);
}

}  // namespace client
