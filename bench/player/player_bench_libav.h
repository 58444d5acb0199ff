// player_bench's references from libav: the minimal loop to a first
// picture, and a file's own flash/beep offsets; the onset finding and
// pairing the plug-in's figures share with them.
#ifndef LORVAN_BENCH_PLAYER_PLAYER_BENCH_LIBAV_H_
#define LORVAN_BENCH_PLAYER_PLAYER_BENCH_LIBAV_H_

#include <optional>
#include <string>
#include <vector>

namespace player_bench {

// Onsets in a sequence of (time, loud) samples: a loud sample after at
// least `quiet` seconds without one.
class OnsetFinder {
 public:
  explicit OnsetFinder(double quiet) : quiet_(quiet) {}
  void Add(double t, bool loud) {
    if (!loud)
      return;
    if (!last_loud_ || t - *last_loud_ >= quiet_)
      onsets_.push_back(t);
    last_loud_ = t;
  }
  const std::vector<double>& onsets() const { return onsets_; }

 private:
  const double quiet_;
  std::optional<double> last_loud_;
  std::vector<double> onsets_;
};

constexpr int kLoudSample = 3000;  // of 32767; the beep is at half scale

// Pairs each beep onset with the nearest flash onset within `window`
// seconds: flash minus beep, in milliseconds, in beep order.
std::vector<double> Drifts(const std::vector<double>& flashes,
                           const std::vector<double>& beeps,
                           double window);

// Open, stream info, first decoded picture: seconds, or NAN.
double LibavFirstFrame(const std::string& path);

// The file's own flash-minus-beep offsets (ms), from its timestamps.
std::vector<double> FileDrifts(const std::string& path);

}  // namespace player_bench

#endif  // LORVAN_BENCH_PLAYER_PLAYER_BENCH_LIBAV_H_
