/*
 * Swaps the main display's gamma ramps for eye-care ones and puts the display's own back
 * afterwards. OpenEyeCare builds the tables, saves the current ones if the caller's flag says that
 * is still to do, then writes its own; CloseEyeCare and RestoreDisplayGamma both go through
 * PutSavedBack. The saved copy is shared by the whole process and guarded by a mutex that is held
 * across the display calls. X11GammaDisplay converts between 256-entry tables and ramps of
 * whatever size the CRTC has, under a mutex of its own.
 */
#include "platform/desktop/display_gamma.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace lorvan::desktop {

namespace {

std::mutex& OverrideMutex() {
  static std::mutex m;
  return m;
}
GammaDisplay*& Override() {
  static GammaDisplay* display = nullptr;
  return display;
}

// The process-wide eye-care state: the display's own tables and whether ours
// are loaded now.
struct EyeCareState {
  std::mutex mutex;
  bool have_saved = false;
  bool loaded = false;
  GammaTables saved;
};
// Never deleted, so a restore that runs during static destruction still finds its mutex and
// tables.
EyeCareState& State() {
  static EyeCareState* state = new EyeCareState;
  return *state;
}

// Puts the display's own tables back; false when none were saved or the
// write fails. Under state.mutex.
bool PutSavedBack(EyeCareState& state) {
  if (!state.have_saved || !GammaDisplay::Get().Write(state.saved))
    return false;
  // Cleared only after a successful write, so RestoreDisplayGamma can try again after a failed
  // one.
  state.loaded = false;
  return true;
}

// The main CRTC of a display: the primary output's, else the first active.
struct MainCrtc {
  explicit MainCrtc(Display* display) {
    int event_base, error_base, major = 0, minor = 0;
    // Gamma per CRTC needs RandR 1.2; asking an older server would raise an
    // X error, whose default handler ends the process.
    if (!XRRQueryExtension(display, &event_base, &error_base) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 ||
        (major == 1 && minor < 2)) {
      return;
    }
    Window root = DefaultRootWindow(display);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, root);
    if (!res)
      return;
    // XRRGetOutputPrimary came with RandR 1.3; on 1.2 the loop below picks the CRTC.
    if (major > 1 || minor >= 3) {
      RROutput primary = XRRGetOutputPrimary(display, root);
      if (primary) {
        if (XRROutputInfo* out = XRRGetOutputInfo(display, res, primary)) {
          crtc = out->crtc;
          XRRFreeOutputInfo(out);
        }
      }
    }
    // Also searched when the primary output drives no CRTC, since crtc is then still 0. A CRTC
    // without a mode shows nothing and is passed over.
    for (int i = 0; !crtc && i < res->ncrtc; ++i) {
      if (XRRCrtcInfo* info = XRRGetCrtcInfo(display, res, res->crtcs[i])) {
        if (info->mode != None)
          crtc = res->crtcs[i];
        XRRFreeCrtcInfo(info);
      }
    }
    XRRFreeScreenResources(res);
    if (crtc)
      size = XRRGetCrtcGammaSize(display, crtc);
  }
  // ToRamp divides by size - 1, so a one-entry ramp cannot be used.
  bool ok() const { return crtc && size > 1; }

  RRCrtc crtc = 0;
  int size = 0;
};

// Table (256 entries) to ramp (n entries), interpolating.
void ToRamp(const std::array<float, kGammaTableSize>& table,
            unsigned short* ramp,
            int n) {
  for (int j = 0; j < n; ++j) {
    // Ends map to ends: with n = 511, j = 1 gives pos 0.5, halfway between entries 0 and 1, and j
    // = 510 gives 255, where lo and hi are both 255.
    double pos = j * double(kGammaTableSize - 1) / (n - 1);
    int lo = std::min(int(pos), kGammaTableSize - 1);
    int hi = std::min(lo + 1, kGammaTableSize - 1);
    double v = table[lo] + (table[hi] - table[lo]) * (pos - lo);
    ramp[j] = static_cast<unsigned short>(
        std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
  }
}

void FromRamp(const unsigned short* ramp,
              int n,
              std::array<float, kGammaTableSize>* table) {
  for (int i = 0; i < kGammaTableSize; ++i) {
    // Takes the nearest ramp entry: with n = 1024, i = 1 reads entry 4 (4.01 rounded) and i = 255
    // reads entry 1023.
    int j = static_cast<int>(
        std::lround(i * double(n - 1) / (kGammaTableSize - 1)));
    (*table)[i] = static_cast<float>(ramp[j] / 65535.0);
  }
}

}  // namespace

GammaDisplay& GammaDisplay::Get() {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (Override())
      return *Override();
  }
  static X11GammaDisplay* display = new X11GammaDisplay;
  return *display;
}

void GammaDisplay::SetForTesting(GammaDisplay* display) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override() = display;
}

X11GammaDisplay::X11GammaDisplay(std::string display_name)
    : display_name_(std::move(display_name)) {}

X11GammaDisplay::~X11GammaDisplay() {
  if (display_)
    XCloseDisplay(display_);
}

Display* X11GammaDisplay::Connection() {
  // A failed open is not remembered, so the next call tries again.
  if (!display_)
    display_ =
        XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  return display_;
}

bool X11GammaDisplay::Read(GammaTables* tables) {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = Connection();
  if (!display)
    return false;
  // Found afresh on each call, as the main CRTC can change while the connection stays open.
  MainCrtc crtc(display);
  if (!crtc.ok())
    return false;
  XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, crtc.crtc);
  if (!gamma)
    return false;
  bool ok = gamma->size > 1;
  if (ok) {
    FromRamp(gamma->red, gamma->size, &tables->red);
    FromRamp(gamma->green, gamma->size, &tables->green);
    FromRamp(gamma->blue, gamma->size, &tables->blue);
  }
  XRRFreeGamma(gamma);
  return ok;
}

bool X11GammaDisplay::Write(const GammaTables& tables) {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = Connection();
  if (!display)
    return false;
  MainCrtc crtc(display);
  if (!crtc.ok())
    return false;
  XRRCrtcGamma* gamma = XRRAllocGamma(crtc.size);
  if (!gamma)
    return false;
  ToRamp(tables.red, gamma->red, crtc.size);
  ToRamp(tables.green, gamma->green, crtc.size);
  ToRamp(tables.blue, gamma->blue, crtc.size);
  XRRSetCrtcGamma(display, crtc.crtc, gamma);
  XRRFreeGamma(gamma);
  // Setting a ramp has no reply, so without the sync the request could sit in Xlib's buffer.
  XSync(display, False);
  return true;
}

GammaTables EyeCareTables(int red_offset, int green_offset, int blue_offset) {
  GammaTables tables;
  auto fill = [](std::array<float, kGammaTableSize>& table, int offset) {
    // Offset 82 gives step 210 and a last entry of 53550 / 65536. Offset 129 gives step 257, which
    // reaches 65535 just at i = 255; larger steps flatten out earlier, 328 from i = 200 on.
    double step = offset + 128;
    for (int i = 0; i < kGammaTableSize; ++i)
      table[i] = static_cast<float>(std::min(i * step, 65535.0) / 65536.0);
  };
  fill(tables.red, red_offset);
  fill(tables.green, green_offset);
  fill(tables.blue, blue_offset);
  return tables;
}

bool OpenEyeCare(int red_offset,
                 int green_offset,
                 int blue_offset,
                 bool& saved) {
  GammaTables tables = EyeCareTables(red_offset, green_offset, blue_offset);
  GammaDisplay& display = GammaDisplay::Get();
  EyeCareState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The caller keeps the flag and must pass the same one back: with false while eye-care tables
  // are loaded, Read would take those for the display's own.
  if (!saved) {
    GammaTables own;
    if (!display.Read(&own))
      return false;
    state.saved = own;
    state.have_saved = true;
    saved = true;
  }
  // When this write fails the save stands and saved stays true, so the next try skips the read.
  if (!display.Write(tables))
    return false;
  state.loaded = true;
  return true;
}

bool CloseEyeCare() {
  EyeCareState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return PutSavedBack(state);
}

void RestoreDisplayGamma() {
  EyeCareState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.loaded)
    PutSavedBack(state);
}

}  // namespace lorvan::desktop
