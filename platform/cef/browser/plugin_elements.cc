/*
 * Runs the plug-in elements of pages in pepper_host processes, one process per plug-in path and
 * one instance per element. The injected page script asks through the binding; Create checks the
 * request, records an Instance under a new tag and sends the create command. The process answers
 * with an event that moves from its reader thread to the UI thread, where OnLibraryEvent sends the
 * view and tells the document the port and secret of its socket. A created instance ends by a
 * destroy command or with its process. The tables in g_plugins exist between StartPlugins and
 * StopPlugins.
 */
#include "platform/cef/browser/plugin_elements.h"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "base/log.h"
#include "base/string_util.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/plugin_page_script.h"  // generated
#include "ppapi/host/pepper_host_process.h"

namespace lorvan::cef {

const char kPluginBinding[] = "__lorvanPlugin";

namespace {

// What a page may hand over for one element.
constexpr size_t kMaxAttributes = 256;
constexpr size_t kMaxAttributeText = 64 * 1024;
constexpr size_t kMaxAttributesTotal = 1024 * 1024;

// One pepper_host process; its instances' documents. UI thread, except
// what the process's reader thread reads under `mutex`.
struct Library {
  std::string path;
  ppapi::PepperHostProcess process;
  std::mutex mutex;
  // 0 until the reader thread sees the ready event; OnLibraryEvent gives no socket to an element
  // while it is 0.
  int port = 0;
  bool load_failed = false;
  bool stopping = false;
  // Browsers that held an instance, by id.
  std::map<int, CefRefPtr<BrowserImpl>> browsers;
};

struct Instance {
  CefRefPtr<BrowserImpl> browser;
  CefRefPtr<FrameImpl> frame;
  int context_id = 0;
  int page_id = 0;
  std::shared_ptr<Library> library;
  int instance = 0;   // 0 while pepper_host makes it
  bool gone = false;  // destroyed while being made
  std::string secret;
  std::vector<double> rect;
  double scale = 1;
};

struct Plugins {
  std::vector<PluginRegistration> registrations;
  std::string program;
  std::map<std::string, std::shared_ptr<Library>> libraries;  // by path
  std::map<int64_t, Instance> instances;                      // by tag
  // Starts at 1 because OnLibraryEvent reads a missing tag as 0, which then finds no instance.
  int64_t next_tag = 1;
  std::set<std::string> granted;  // origins let onto loopback
};

// Null before StartPlugins and after StopPlugins; work posted to the UI thread checks it, since it
// may run after the stop.
Plugins* g_plugins = nullptr;  // UI thread

// Guards g_running, a second record of the running processes, so that their ids can be looked up
// off the UI thread.
std::mutex g_pids_mutex;
std::set<std::shared_ptr<Library>> g_running;

// Returns 64 hex digits for 32 random bytes, high half first: 0xa5 becomes "a5". Empty means
// getrandom failed, and Create then gives up.
std::string MakeSecret() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n <= 0)
      return {};
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// The origin the page's WebSocket handshake will carry.
std::string HandshakeOrigin(const std::string& context_origin) {
  size_t scheme = context_origin.find("://");
  if (scheme == std::string::npos || scheme == 0 ||
      scheme + 3 >= context_origin.size())
    return "null";
  return context_origin;
}

void OnLibraryEvent(std::shared_ptr<Library> library, const Json& event);
void OnLibraryExit(std::shared_ptr<Library> library);

// The first element of a plug-in starts its process and later ones share it. Null means that the
// start failed; nothing is stored then, so the next element tries again.
std::shared_ptr<Library> LibraryFor(const std::string& path) {
  auto it = g_plugins->libraries.find(path);
  if (it != g_plugins->libraries.end())
    return it->second;
  auto library = std::make_shared<Library>();
  library->path = path;
  // The callbacks are held by the process, which is part of the Library; a strong pointer in them
  // could keep the Library alive for ever.
  std::weak_ptr<Library> weak = library;
  ppapi::PepperHostProcess::Options options;
  options.program = g_plugins->program;
  options.plugin = path;
  options.end_with_parent = ChildrenEndWithUsForTesting();
  options.on_event = [weak](const Json& event) {
    std::string name = event.value("event", "");
    // Only PluginInstanceAliveForTesting sends "input" down the descriptor
    // and waits for its answer; everything else is handled or dropped here.
    if (name == "input")
      return false;
    std::shared_ptr<Library> l = weak.lock();
    if (!l)
      return true;
    if (name == "ready" || name == "loadFailed") {
      // Stored on the reader thread at once, not in the posted task: the UI thread finds the port
      // when "created" arrives, and an exit right after loadFailed is not counted as a crash.
      std::lock_guard<std::mutex> lock(l->mutex);
      l->port = event.value("port", 0);
      l->load_failed = name == "loadFailed";
    }
    if (name == "created" || name == "loadFailed")
      RunOnUI([weak, event] {
        if (auto l = weak.lock())
          OnLibraryEvent(l, event);
      });
    return true;
  };
  options.on_exit = [weak](const ppapi::ProcessExit&) {
    RunOnUI([weak] {
      if (auto l = weak.lock())
        OnLibraryExit(l);
    });
  };
  std::string error;
  if (!library->process.Start(options, &error)) {
    LORVAN_LOG(kError, "cannot start %s: %s", g_plugins->program.c_str(),
               error.c_str());
    return nullptr;
  }
  g_plugins->libraries[path] = library;
  std::lock_guard<std::mutex> lock(g_pids_mutex);
  g_running.insert(library);
  return library;
}

void Forget(const std::shared_ptr<Library>& library) {
  {
    std::lock_guard<std::mutex> lock(g_pids_mutex);
    g_running.erase(library);
  }
  if (g_plugins) {
    // Another process may by now serve the same path, so the entry goes only if it still points to
    // this library.
    auto it = g_plugins->libraries.find(library->path);
    if (it != g_plugins->libraries.end() && it->second == library)
      g_plugins->libraries.erase(it);
  }
}

// A frame outlives its documents; the context id tells whether the one that asked is still loaded.
bool ContextAlive(const Instance& i) {
  return i.frame->IsValid() && i.frame->context_id() == i.context_id;
}

void OnLibraryEvent(std::shared_ptr<Library> library, const Json& event) {
  if (!g_plugins)
    return;
  if (event.value("event", "") == "loadFailed") {
    LORVAN_LOG(kError, "plug-in %s: %s", library->path.c_str(),
               event.value("error", "").c_str());
    return;
  }
  auto it = g_plugins->instances.find(event.value("tag", int64_t{0}));
  if (it == g_plugins->instances.end() || it->second.library != library)
    return;
  Instance& i = it->second;
  i.instance = event.value("instance", 0);
  int port;
  {
    std::lock_guard<std::mutex> lock(library->mutex);
    port = library->port;
  }
  // Instance 0 is a refusal and leaves nothing to destroy. In the other cases the process did make
  // an instance, and it must be told to drop it before the tag is forgotten.
  if (i.instance == 0 || port == 0 || i.gone || !ContextAlive(i)) {
    // Refused, or the document went meanwhile: the element stays empty.
    if (i.instance != 0)
      library->process.Send({{"cmd", "destroy"}, {"instance", i.instance}});
    g_plugins->instances.erase(it);
    return;
  }
  library->process.Send({{"cmd", "view"},
                         {"instance", i.instance},
                         {"rect", i.rect},
                         {"scale", i.scale}});
  // Kept after the instance goes, so a crash is still reported to browsers that used the plug-in.
  library->browsers[i.browser->GetIdentifier()] = i.browser;
  // Only the document that asked learns where to connect.
  Json args = Json::array(
      {{{"value", i.page_id}}, {{"value", port}}, {{"value", i.secret}}});
  CefRefPtr<BrowserImpl> browser = i.browser;
  int context = i.context_id;
  std::string session = i.frame->session_id();
  // Captures copies, because the instance may be erased before the permission answers call this.
  auto reply = [browser, context, session, args] {
    browser->Send("Runtime.callFunctionOn",
                  {{"functionDeclaration",
                    "function(i,p,s){var r=window.__lorvanPluginReply;"
                    "if(r)r(i,p,s);}"},
                   {"executionContextId", context},
                   {"arguments", args}},
                  {}, session);
  };
  i.secret.clear();
  std::string origin = HandshakeOrigin(i.frame->context_origin());
  // insert reports whether the origin is new, so the permissions are asked for once per origin.
  // For "null" there is no origin to name and the reply goes out directly.
  if (origin == "null" || !g_plugins->granted.insert(origin).second ||
      !BrowserProcess::Get()) {
    reply();
    return;
  }
  // Chromium keeps pages that are not on this machine off loopback
  // addresses; an origin that made an instance may reach its socket. The
  // permission's name changed between Chromium versions: both are asked.
  auto granted = std::make_shared<int>(0);
  // Both answers are counted on the UI thread, so plain ints do. One refusal and one grant give
  // answered 2 and granted 1: the reply goes out with no warning. With no grant it goes out too,
  // after the warning.
  auto answered = std::make_shared<int>(0);
  for (const char* name : {"loopback-network", "local-network-access"}) {
    BrowserProcess::Get()->transport()->SendCommand(
        "", "Browser.setPermission",
        {{"permission", {{"name", name}}},
         {"setting", "granted"},
         {"origin", origin}},
        [reply, origin, granted, answered](const DevToolsResult& r) {
          RunOnUI([reply, origin, granted, answered, ok = r.ok] {
            *granted += ok;
            if (++*answered < 2)
              return;
            if (*granted == 0)
              LORVAN_LOG(kWarning, "no loopback access for %s", origin.c_str());
            reply();
          });
        });
  }
}

void OnLibraryExit(std::shared_ptr<Library> library) {
  bool crashed;
  {
    std::lock_guard<std::mutex> lock(library->mutex);
    crashed = !library->stopping && !library->load_failed;
  }
  // Taken out of the tables before the handlers below run, so that an element made from then on
  // gets a new process.
  Forget(library);
  if (!g_plugins)
    return;
  for (auto it = g_plugins->instances.begin();
       it != g_plugins->instances.end();) {
    if (it->second.library == library)
      it = g_plugins->instances.erase(it);
    else
      ++it;
  }
  if (!crashed)
    return;
  LORVAN_LOG(kError, "plug-in process for %s ended", library->path.c_str());
  for (auto& [id, browser] : library->browsers) {
    if (!browser || browser->closed())
      continue;
    CefRefPtr<CefClient> client = browser->GetClient();
    CefRefPtr<CefRequestHandler> handler =
        client ? client->GetRequestHandler() : nullptr;
    if (handler)
      handler->OnPluginCrashed(browser.get(), library->path);
  }
}

// Types are compared in lower case against lists that must be lower case already, as
// ParsePluginRegistrations makes them. The first match wins, and the pointer lasts as long as
// g_plugins.
const PluginRegistration* RegistrationFor(const std::string& type) {
  std::string t = AsciiLower(type);
  for (const PluginRegistration& r : g_plugins->registrations)
    if (std::find(r.types.begin(), r.types.end(), t) != r.types.end())
      return &r;
  return nullptr;
}

// Copies the pairs into a new array while checking them. On false *out may hold some of them and
// must not be used.
bool CheckedAttributes(const Json& attrs, Json* out) {
  if (!attrs.is_array() || attrs.size() > kMaxAttributes)
    return false;
  size_t total = 0;
  *out = Json::array();
  for (const Json& pair : attrs) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
        !pair[1].is_string())
      return false;
    const std::string& name = pair[0].get_ref<const std::string&>();
    const std::string& value = pair[1].get_ref<const std::string&>();
    if (name.size() > kMaxAttributeText || value.size() > kMaxAttributeText)
      return false;
    total += name.size() + value.size();
    if (total > kMaxAttributesTotal)
      return false;
    out->push_back(Json::array({name, value}));
  }
  return true;
}

void Create(CefRefPtr<BrowserImpl> browser,
            CefRefPtr<FrameImpl> frame,
            int context_id,
            const Json& m) {
  // Reading with a Json default accepts a value of any type, so that the checks below decide, in
  // order, before anything is converted.
  const Json& id = m.value("id", Json());
  const Json& rect = m.value("rect", Json());
  const Json& scale = m.value("scale", Json());
  std::string tag =
      m.value("tag", Json()).is_string() ? m["tag"].get<std::string>() : "";
  Json attrs;
  // The upper bound on the id keeps it within an int, which page_id is. The attributes are checked
  // and copied in the middle of this condition.
  if (!id.is_number_integer() || id.get<int64_t>() <= 0 ||
      id.get<int64_t>() > (1 << 30) || !m.value("type", Json()).is_string() ||
      (tag != "embed" && tag != "object") ||
      !CheckedAttributes(m.value("attrs", Json()), &attrs) ||
      !rect.is_array() || rect.size() != 4 || !scale.is_number() ||
      !std::isfinite(scale.get<double>()) || scale.get<double>() <= 0 ||
      scale.get<double>() > 16) {
    LORVAN_LOG(kWarning, "plug-in element refused: malformed request");
    return;
  }
  std::vector<double> r;
  for (const Json& v : rect) {
    if (!v.is_number() || !std::isfinite(v.get<double>()) ||
        std::fabs(v.get<double>()) > 1e6) {
      LORVAN_LOG(kWarning, "plug-in element refused: bad rectangle");
      return;
    }
    // Halves round away from zero: 10.5 gives 11 and -10.5 gives -11.
    r.push_back(std::round(v.get<double>()));
  }
  const PluginRegistration* registration =
      RegistrationFor(m["type"].get<std::string>());
  if (!registration)
    return;
  for (const auto& [t, i] : g_plugins->instances)
    if (i.browser == browser && i.frame == frame &&
        i.context_id == context_id && i.page_id == id.get<int>())
      return;  // one instance per element
  std::shared_ptr<Library> library = LibraryFor(registration->path);
  std::string secret = MakeSecret();
  if (!library || secret.empty())
    return;
  // The tag goes out with the command and comes back in the answer, as the instance has no number
  // yet.
  int64_t t = g_plugins->next_tag++;
  Instance& i = g_plugins->instances[t];
  i.browser = browser;
  i.frame = frame;
  i.context_id = context_id;
  i.page_id = id.get<int>();
  i.library = library;
  i.secret = secret;
  i.rect = r;
  i.scale = scale.get<double>();
  library->process.Send({{"cmd", "create"},
                         {"attrs", attrs},
                         {"tag", t},
                         {"secret", secret},
                         {"origin", HandshakeOrigin(frame->context_origin())}});
}

template <typename Pred>
void DestroyWhere(Pred pred) {
  if (!g_plugins)
    return;
  for (auto it = g_plugins->instances.begin();
       it != g_plugins->instances.end();) {
    if (!pred(it->second)) {
      ++it;
      continue;
    }
    if (it->second.instance == 0) {
      // Still being made: destroyed when pepper_host answers.
      it->second.gone = true;
      ++it;
      continue;
    }
    it->second.library->process.Send(
        {{"cmd", "destroy"}, {"instance", it->second.instance}});
    it = g_plugins->instances.erase(it);
  }
}

}  // namespace

// Splits at commas into plug-ins and at semicolons into a path and its types. With base
// "/opt/app", "lib/p.so#demo;application/X-Demo" gives the path "/opt/app/lib/p.so" and the type
// "application/x-demo", if that file exists. Bad entries are logged and left out; the rest still
// count.
std::vector<PluginRegistration> ParsePluginRegistrations(
    const std::string& value,
    const std::string& base_dir) {
  std::vector<PluginRegistration> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string entry = value.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    // One past the end stops the loop after the last entry; an empty value still runs it once and
    // is skipped as blank.
    start = comma == std::string::npos ? value.size() + 1 : comma + 1;
    if (Trim(entry).empty())
      continue;
    std::vector<std::string> parts;
    size_t p = 0;
    while (true) {
      size_t semi = entry.find(';', p);
      parts.emplace_back(Trim(std::string_view(entry).substr(
          p, semi == std::string::npos ? std::string::npos : semi - p)));
      if (semi == std::string::npos)
        break;
      p = semi + 1;
    }
    std::string path = parts[0].substr(0, parts[0].find('#'));
    PluginRegistration r;
    for (size_t k = 1; k < parts.size(); k++)
      if (!parts[k].empty())
        r.types.push_back(AsciiLower(parts[k]));
    std::filesystem::path file(path);
    if (!path.empty() && file.is_relative())
      file = std::filesystem::path(base_dir) / file;
    std::error_code ec;
    if (path.empty() || r.types.empty() ||
        !std::filesystem::is_regular_file(file, ec)) {
      LORVAN_LOG(kError,
                 "plug-in \"%s\" is not a file: its types are unavailable",
                 path.c_str());
      continue;
    }
    // Normalised because the path is the key that shares a process: "a/../p.so" and "p.so" end up
    // the same.
    r.path = file.lexically_normal().string();
    out.push_back(std::move(r));
  }
  return out;
}

void StartPlugins(std::vector<PluginRegistration> plugins,
                  const std::string& program) {
  delete g_plugins;
  g_plugins = new Plugins;
  g_plugins->registrations = std::move(plugins);
  g_plugins->program = program;
}

bool IsPluginSwitch(const std::string& name) {
  // A name of dashes only gives npos, which min turns into the length, so substr returns an empty
  // string and does not throw.
  std::string n =
      name.substr(std::min(name.find_first_not_of('-'), name.size()));
  return n == "register-pepper-plugins" || n == "ppapi-out-of-process";
}

void StartPluginsFrom(const CefSettings& settings,
                      CefRefPtr<CefCommandLine> command_line) {
  std::string value = command_line->GetSwitchValue("register-pepper-plugins");
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  std::string program = settings.browser_subprocess_path.ToString();
  if (program.empty()) {
    std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/self/exe", ec);
    // For a program at /x/bin/app this gives /x/Frameworks/pepper_host.
    program = (exe.parent_path().parent_path() / "Frameworks" / "pepper_host")
                  .string();
  }
  StartPlugins(value.empty() ? std::vector<PluginRegistration>()
                             : ParsePluginRegistrations(value, cwd),
               program);
}

void StopPlugins() {
  if (!g_plugins)
    return;
  Plugins* plugins = g_plugins;
  // Cleared first: events and exits that arrive while the processes end then find no tables and
  // return.
  g_plugins = nullptr;
  plugins->instances.clear();
  for (auto& [path, library] : plugins->libraries) {
    std::lock_guard<std::mutex> lock(library->mutex);
    library->stopping = true;
  }
  {
    std::lock_guard<std::mutex> lock(g_pids_mutex);
    // The set holds references of its own; without this the delete below would not end the
    // processes.
    g_running.clear();
  }
  // Each process is asked to quit and waited for.
  delete plugins;
}

std::string PluginPageScript() {
  Json types = Json::array();
  if (!g_plugins || g_plugins->registrations.empty())
    return {};
  if (g_plugins)
    for (const PluginRegistration& r : g_plugins->registrations)
      for (const std::string& t : r.types)
        types.push_back(t);
  // Appends a call such as (["application/x-demo"]); to the script, which therefore has to end in
  // a function that takes the list of types.
  return kPluginPageScript + ("(" + types.dump() + ");");
}

void PluginBindingCalled(CefRefPtr<BrowserImpl> browser,
                         CefRefPtr<FrameImpl> frame,
                         int context_id,
                         const std::string& payload) {
  if (!g_plugins)
    return;
  Json m = Json::parse(payload, nullptr, false);
  std::string t = m.is_object() ? m.value("t", "") : "";
  if (t == "create") {
    Create(browser, frame, context_id, m);
  } else if (t == "csp") {
    // The page's policy forbids the plug-in socket; it is not bypassed.
    LORVAN_LOG(kError, "plug-in element in %s blocked by the page's %s",
               frame->GetURL().ToString().c_str(),
               m.value("directive", Json()).is_string()
                   ? m["directive"].get<std::string>().c_str()
                   : "policy");
  } else if (t == "destroy" && m.value("id", Json()).is_number_integer()) {
    int id = m["id"].get<int>();
    DestroyWhere([&](const Instance& i) {
      return i.browser == browser && i.frame == frame &&
             i.context_id == context_id && i.page_id == id;
    });
  }
}

// A null frame matches every frame and context 0 every context: (browser, frame, 0) clears one
// frame, (browser, null, 0) the whole browser.
void DestroyPluginInstances(CefRefPtr<BrowserImpl> browser,
                            CefRefPtr<FrameImpl> frame,
                            int context_id) {
  DestroyWhere([&](const Instance& i) {
    return i.browser == browser && (!frame || i.frame == frame) &&
           (context_id == 0 || i.context_id == context_id);
  });
}

std::vector<pid_t> PluginProcessIdsForTesting() {
  std::lock_guard<std::mutex> lock(g_pids_mutex);
  std::vector<pid_t> pids;
  for (const auto& library : g_running)
    pids.push_back(library->process.pid());
  return pids;
}

std::vector<int> PluginInstancesForTesting(CefRefPtr<CefBrowser> browser) {
  std::vector<int> out;
  if (g_plugins)
    for (const auto& [t, i] : g_plugins->instances)
      if (i.browser.get() == browser.get() && i.instance != 0)
        out.push_back(i.instance);
  return out;
}

bool PluginInstanceAliveForTesting(pid_t pid, int instance) {
  // The lock covers only the search; the shared pointer keeps the library alive during the wait of
  // up to a minute, without holding up others.
  std::shared_ptr<Library> library;
  {
    std::lock_guard<std::mutex> lock(g_pids_mutex);
    for (const auto& l : g_running)
      if (l->process.pid() == pid)
        library = l;
  }
  if (!library || !library->process.Send(
                      {{"cmd", "input"},
                       {"instance", instance},
                       {"event", {{"type", "mousemove"}, {"x", 0}, {"y", 0}}}}))
    return false;
  Json reply;
  // on_event lets "input" through for this wait. The result is read only if an event came, as
  // reply is null otherwise; a missing result counts as alive.
  return library->process.WaitForEvent(
             [&](const Json& e) {
               return e.value("event", "") == "input" &&
                      e.value("instance", 0) == instance;
             },
             std::chrono::seconds(60), &reply) &&
         reply.value("result", "") != "not_delivered";
}

}  // namespace lorvan::cef
