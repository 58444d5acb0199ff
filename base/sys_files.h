// Reading Linux's small text files (/proc, /sys, /etc) below a root: "/"
// normally, a fixture tree in tests. Never through a shell.
#ifndef LORVAN_BASE_SYS_FILES_H_
#define LORVAN_BASE_SYS_FILES_H_

#include <string>

namespace lorvan {

// `relative` (no leading '/') below `root`; "" stands for "/".
std::string SysFilePath(const std::string& root, const std::string& relative);

// The whole file; false when it cannot be opened.
bool ReadSysFile(const std::string& root,
                 const std::string& relative,
                 std::string* text);

// Blanks, tabs and line ends removed from both ends.
std::string TrimSysText(const std::string& text);

// The first line, trimmed; "" when the file cannot be read.
std::string ReadSysFirstLine(const std::string& root,
                             const std::string& relative);

// The first "key : value" entry of a /proc file (meminfo, cpuinfo), both
// sides trimmed; false when there is none.
bool FindProcValue(const std::string& text,
                   const std::string& key,
                   std::string* value);

// KEY=value of os-release, the value trimmed and one pair of matching quotes
// removed; with `resolve_escapes` a backslash takes the next character as it
// is. "" when the key is missing.
std::string OsReleaseValue(const std::string& text,
                           const std::string& key,
                           bool resolve_escapes);

// Name, version and, in parentheses, the kernel release run together:
// "Debian GNU/Linux12(6.1.0-18-amd64)". "" without os-release NAME.
std::string ReadOsVersionText(const std::string& root, bool resolve_escapes);

// MAC address of the first non-loopback interface, in name order, that has
// one (not all zeros), with a line end: "aa:bb:cc:dd:ee:ff\n"; "" for none.
std::string ReadFirstMacAddress(const std::string& root);

}  // namespace lorvan

#endif  // LORVAN_BASE_SYS_FILES_H_
