/*
 * Turns the command line into settled values in the constructor, so the getters and Populate
 * methods mostly copy members and give the same answers for the life of the object. Three settings
 * objects are filled from the same members, which keeps frame rate and colour in step between the
 * framework, each browser and the off-screen renderer. A colour value of 0 means "not chosen"
 * throughout and is never copied out. The root window manager exists only between a successful
 * Initialize and Shutdown.
 */
#include "host/browser/start/main_context_impl.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "base/settings.h"
#include "host/browser/osr/browser_window_osr.h"
#include "host/browser/start/client_switches.h"
#include "host/browser/window/windowless_window.h"

namespace client {

namespace {

// The frame rate when none (or no positive one) is given.
constexpr int kDefaultFrameRate = 30;

// Leading decimal digits, as atoi reads them, clamped to int.
int ParseLeadingInt(const std::string& text) {
  // strtol stops at the first character that is no digit, so "45fps" gives 45 and "fast" gives 0.
  // On a 64-bit long a value such as 3000000000 parses in full and must be clamped before the cast
  // to int.
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

cef_color_t ParseColor(std::string name) {
  // Only ASCII letters are folded, on the function's own copy, so "rEd" matches "red" whatever the
  // locale.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "black")
    return CefColorSetARGB(255, 0, 0, 0);
  if (name == "blue")
    return CefColorSetARGB(255, 0, 0, 255);
  if (name == "green")
    return CefColorSetARGB(255, 0, 255, 0);
  if (name == "red")
    return CefColorSetARGB(255, 255, 0, 0);
  if (name == "white")
    return CefColorSetARGB(255, 255, 255, 255);
  // An unknown or empty name gives 0, which the constructor takes as no colour. It cannot be
  // mistaken for black, whose alpha is 255.
  return 0;
}

}  // namespace

MainContextImpl::MainContextImpl(CefRefPtr<CefCommandLine> command_line,
                                 bool terminate_when_all_windows_closed)
    : command_line_(command_line),
      terminate_when_all_windows_closed_(terminate_when_all_windows_closed) {
  SetWindowlessWindowMaker(&MakeBrowserWindowOsr);
  if (command_line_->HasSwitch(switches::kUrl))
    main_url_ = command_line_->GetSwitchValue(switches::kUrl);
  // An empty value counts as no URL, so "--url=" also ends up here. The time in seconds makes the
  // address differ from one start to another.
  if (main_url_.empty()) {
    char buffer[1024] = {0};
    const std::string host = lorvan::settings::Get("web_host");
    std::snprintf(buffer, sizeof(buffer), "https://%s/cweb?v=%" PRId64 "/#/",
                  host.c_str(), static_cast<int64_t>(std::time(nullptr)));
    main_url_ = buffer;
  }

  use_windowless_rendering_ =
      command_line_->HasSwitch(switches::kOffScreenRenderingEnabled);

  bool transparent_painting = false;
  // The frame rate, transparency and begin-frame switches count only with off-screen rendering. A
  // frame rate of 60 given without it is ignored and the default of 30 applies.
  if (use_windowless_rendering_) {
    if (command_line_->HasSwitch(switches::kOffScreenFrameRate)) {
      windowless_frame_rate_ = ParseLeadingInt(
          command_line_->GetSwitchValue(switches::kOffScreenFrameRate));
    }
    transparent_painting =
        command_line_->HasSwitch(switches::kTransparentPaintingEnabled);
    external_begin_frame_enabled_ =
        command_line_->HasSwitch(switches::kExternalBeginFrameEnabled);
  }
  if (windowless_frame_rate_ <= 0)
    windowless_frame_rate_ = kDefaultFrameRate;

  if (command_line_->HasSwitch(switches::kBackgroundColor)) {
    background_color_ =
        ParseColor(command_line_->GetSwitchValue(switches::kBackgroundColor));
  }
  // Missing and unknown colours become opaque white here: "purple" parses to 0 and ends as
  // 0xFFFFFFFF.
  if (background_color_ == 0 && !use_views_)
    background_color_ = CefColorSetARGB(255, 255, 255, 255);

  // With transparent painting this member stays 0, which makes the Populate methods leave the
  // caller's colour alone. GetBackgroundColor still reports the chosen colour.
  if (!transparent_painting)
    browser_background_color_ = background_color_;

  const std::string cdm_path =
      command_line_->GetSwitchValue(switches::kWidevineCdmPath);
  if (!cdm_path.empty())
    CefRegisterWidevineCdm(cdm_path, nullptr);

  try {
    domain_conf_worker_ =
        std::thread(&MainContextImpl::DownloadDomainConf, this);
  } catch (const std::system_error&) {
    // No thread to be had: the client runs without the download, which
    // nothing in the process depends on.
  }
}

MainContextImpl::~MainContextImpl() {
  // Destroying a std::thread that is still joinable ends the process, so the join is required. It
  // is skipped when the thread could not be started.
  if (domain_conf_worker_.joinable())
    domain_conf_worker_.join();
  root_window_manager_.reset();
  command_line_ = nullptr;
}

std::string MainContextImpl::GetConsoleLogPath() {
  return GetAppWorkingDirectory() + "console.log";
}

std::string MainContextImpl::GetDownloadPath(const std::string& file_name) {
  return std::string();
}

std::string MainContextImpl::GetAppWorkingDirectory() {
  char buffer[256];
  // getcwd is offered 255 bytes including the terminator, so a path of up to 254 characters fits.
  // A longer one fails and gives an empty string, which turns the console log path into the
  // relative "console.log".
  if (!getcwd(buffer, sizeof(buffer) - 1))
    return std::string();
  buffer[sizeof(buffer) - 1] = '\0';
  return std::string(buffer) + "/";
}

std::string MainContextImpl::GetMainURL() {
  return main_url_;
}

cef_color_t MainContextImpl::GetBackgroundColor() {
  return background_color_;
}

bool MainContextImpl::UseViews() {
  return use_views_;
}

bool MainContextImpl::UseWindowlessRendering() {
  return use_windowless_rendering_;
}

bool MainContextImpl::TouchEventsEnabled() {
  return command_line_->GetSwitchValue("touch-events") == "enabled";
}

void MainContextImpl::PopulateSettings(CefSettings* settings) {
  // With a multi-threaded message loop the caller's external_message_pump is left as it was;
  // otherwise it is overwritten both ways.
  if (!settings->multi_threaded_message_loop) {
    settings->external_message_pump =
        command_line_->HasSwitch(switches::kExternalMessagePump) ? 1 : 0;
  }
  // Written even without the switch, so a path already in the settings is cleared.
  settings->cache_path = command_line_->GetSwitchValue(switches::kCachePath);
  if (use_windowless_rendering_)
    settings->windowless_rendering_enabled = 1;
  if (browser_background_color_ != 0)
    settings->background_color = browser_background_color_;
}

void MainContextImpl::PopulateBrowserSettings(CefBrowserSettings* settings) {
  settings->windowless_frame_rate = windowless_frame_rate_;
  if (browser_background_color_ != 0)
    settings->background_color = browser_background_color_;
}

void MainContextImpl::PopulateOsrSettings(OsrRendererSettings* settings) {
  settings->show_update_rect =
      command_line_->HasSwitch(switches::kShowUpdateRect);
  settings->external_begin_frame_enabled = external_begin_frame_enabled_;
  settings->begin_frame_rate = windowless_frame_rate_;
  if (browser_background_color_ != 0)
    settings->background_color = browser_background_color_;
}

// The context keeps ownership. The pointer is null before Initialize and after Shutdown, and must
// not be kept beyond Shutdown.
RootWindowManager* MainContextImpl::GetRootWindowManager() {
  return root_window_manager_.get();
}

bool MainContextImpl::Initialize(const CefMainArgs& args,
                                 const CefSettings& settings,
                                 CefRefPtr<CefApp> application,
                                 void* windows_sandbox_info) {
  if (!CefInitialize(args, settings, application, windows_sandbox_info))
    return false;
  root_window_manager_ =
      std::make_unique<RootWindowManager>(terminate_when_all_windows_closed_);
  return true;
}

void MainContextImpl::Shutdown() {
  // The manager goes first because CEF wants browser references released before CefShutdown.
  root_window_manager_.reset();
  CefShutdown();
}

}  // namespace client
