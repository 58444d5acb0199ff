// Running a program by argument vector and collecting what it prints.
#ifndef LORVAN_PLATFORM_DESKTOP_PROCESS_OUTPUT_H_
#define LORVAN_PLATFORM_DESKTOP_PROCESS_OUTPUT_H_

#include <string>
#include <vector>

namespace lorvan::desktop {

// Starts argv[0] (looked up on PATH when it holds no slash) without a shell,
// stdin from /dev/null, stdout into `output` (at most 1 MiB kept), stderr
// shared with ours. Waits for it. Returns its exit status (128 + signal when
// killed), or -1 when it could not be started.
int RunCollectingOutput(const std::vector<std::string>& argv,
                        std::string* output);

}  // namespace lorvan::desktop

#endif  // LORVAN_PLATFORM_DESKTOP_PROCESS_OUTPUT_H_
