// The main display's gamma transfer tables, for the eye-care mode.
//
// On X11 the tables are CRTC gamma ramps of the XRandR extension. They are
// server state and outlive the process that set them, so whoever loads
// tables must restore the saved ones on switch-off and when the engine ends
// (RestoreDisplayGamma).
#ifndef LORVAN_PLATFORM_DESKTOP_DISPLAY_GAMMA_H_
#define LORVAN_PLATFORM_DESKTOP_DISPLAY_GAMMA_H_

#include <array>
#include <memory>
#include <mutex>
#include <string>

// Xlib's Display, without Xlib's macros in every includer.
struct _XDisplay;

namespace lorvan::desktop {

inline constexpr int kGammaTableSize = 256;

// Transfer tables, each entry in 0..1.
struct GammaTables {
  std::array<float, kGammaTableSize> red{};
  std::array<float, kGammaTableSize> green{};
  std::array<float, kGammaTableSize> blue{};
};

// Reads and loads the main display's tables.
class GammaDisplay {
 public:
  virtual ~GammaDisplay() = default;
  virtual bool Read(GammaTables* tables) = 0;
  virtual bool Write(const GammaTables& tables) = 0;

  // The process-wide display: X11 on $DISPLAY unless a test replaced it.
  static GammaDisplay& Get();
  // Null goes back to X11. Not owned.
  static void SetForTesting(GammaDisplay* display);
};

// X11: the primary output's CRTC (else the first active one). No X display
// makes every call fail. The connection, once open, is kept: some servers
// (Xvfb) drop a client's ramps when it disconnects.
class X11GammaDisplay : public GammaDisplay {
 public:
  // Empty: $DISPLAY.
  explicit X11GammaDisplay(std::string display_name = {});
  ~X11GammaDisplay() override;
  bool Read(GammaTables* tables) override;
  bool Write(const GammaTables& tables) override;

 private:
  _XDisplay* Connection();

  std::mutex mutex_;
  std::string display_name_;
  _XDisplay* display_ = nullptr;
};

// The eye-care tables: entry i of a channel is min(i * (offset + 128),
// 65535) / 65536.
GammaTables EyeCareTables(int red_offset, int green_offset, int blue_offset);

// Loads the eye-care tables built from the offsets. When `saved` is false the
// display's own tables are saved first (a failed save changes nothing and
// answers false) and `saved` becomes true. True when the tables were loaded.
bool OpenEyeCare(int red_offset,
                 int green_offset,
                 int blue_offset,
                 bool& saved);
// Loads the saved tables back. False when nothing was saved or loading
// failed.
bool CloseEyeCare();
// For the engine's end: puts the saved tables back when eye-care tables are
// still loaded; does nothing otherwise.
void RestoreDisplayGamma();

}  // namespace lorvan::desktop

#endif  // LORVAN_PLATFORM_DESKTOP_DISPLAY_GAMMA_H_
