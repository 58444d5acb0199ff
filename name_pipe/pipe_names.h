// Server names and socket paths of the pipe channels, and the two values
// tests change: the socket folder (peers expect /tmp) and the connect wait.
#ifndef LORVAN_NAME_PIPE_PIPE_NAMES_H_
#define LORVAN_NAME_PIPE_PIPE_NAMES_H_

#include <chrono>
#include <random>
#include <string>

// "<pid>_<next value of `generator`>".
std::string GenerateRandomServerName(unsigned long pid,
                                     std::minstd_rand& generator);
// A name of this process: "<pid>_<a random value from 1 to 2^31 - 2>",
// drawn from the kernel (getrandom), unguessable by another process.
std::string GenerateRandomServerName();

// "<folder>/np." + name; the folder is /tmp outside tests.
std::string GetPipeNameFromServerName(const std::string& name);

// Whether `name` may be connected to: a safe single name whose socket path
// fits a Unix socket address (longer paths would be cut short and reach
// another socket).
bool IsConnectableServerName(const std::string& name);

// How long ConnectServer waits for its result.
std::chrono::milliseconds ConnectWaitLimit();

// For tests only; set before any channel is made.
void SetPipeFolderForTesting(const std::string& folder);
void SetConnectWaitLimitForTesting(std::chrono::milliseconds limit);

#endif  // LORVAN_NAME_PIPE_PIPE_NAMES_H_
