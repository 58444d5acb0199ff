// What start-up reports about the machine: the OS version text and three
// device facts. Read from Linux's files below a root ("/" normally, a fixture
// tree in tests), never through a shell. Each fact keeps the form of a
// command's last output line, line end included; a fact the machine does not
// tell is "".
#ifndef LORVAN_HOST_BROWSER_DEVICE_FACTS_H_
#define LORVAN_HOST_BROWSER_DEVICE_FACTS_H_

#include <string>

namespace client {

struct DeviceFacts {
  // MAC address of the first non-loopback interface, in name order, that has
  // one (not all zeros): "aa:bb:cc:dd:ee:ff\n".
  std::string device_id;
  // Processor model: "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n".
  std::string processor;
  // Installed memory, blank first: " 16 GB\n" (" 512 MB\n" below 1 GB).
  std::string memory;
};

// Name, version and, in parentheses, the kernel release run together:
// "Debian GNU/Linux12(6.1.0-18-amd64)". "" without /etc/os-release NAME.
std::string ReadOsVersionText(const std::string& root = "/");

DeviceFacts ReadDeviceFacts(const std::string& root = "/");

// The system version as three numbers (VERSION_ID "22.04" gives 22, 4, 0);
// parts that are missing or unreadable are 0.
void ReadSystemVersion(long* major,
                       long* minor,
                       long* patch,
                       const std::string& root = "/");

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_DEVICE_FACTS_H_
