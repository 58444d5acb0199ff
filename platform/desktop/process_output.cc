/*
 * Turns one Spawn call into an int result; the output string is emptied first, so a program that
 * cannot start leaves it blank beside the -1.
 */
#include "platform/desktop/process_output.h"

#include "base/spawn.h"

namespace lorvan::desktop {

int RunCollectingOutput(const std::vector<std::string>& argv,
                        std::string* output) {
  output->clear();
  SpawnOptions options;
  options.fds = {{0, kSpawnDevNull}};
  options.capture_output = true;
  options.output_limit = 1 << 20;
  SpawnResult result = Spawn(argv, options);
  if (!result.started)
    return -1;
  *output = std::move(result.output);
  return result.exit_status;
}

}  // namespace lorvan::desktop
