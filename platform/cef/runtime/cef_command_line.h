// A process command line: program, switches and plain arguments.
//
// Parsing rules: the first element is the program. An element beginning with
// "--" or "-" (and longer than that prefix) is a switch, "--name=value" or
// "--name"; switch names are lower-cased (ASCII). A lone "--" ends switch
// parsing: every later element is a plain argument. Plain arguments keep
// their order; switches always come before them in GetArgv. A repeated
// switch keeps its last value in GetSwitchValue/GetSwitches.
//
// Not thread-safe; the global command line is read-only.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_COMMAND_LINE_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_COMMAND_LINE_H_

#include <map>
#include <vector>

#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_string.h"

class CefCommandLine;
namespace cef_runtime {
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line);
}  // namespace cef_runtime

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  typedef std::vector<CefString> ArgumentList;
  typedef std::map<CefString, CefString> SwitchMap;

  // A new, empty, writable command line.
  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The process's command line (read-only). Until the runtime sets it (from
  // the main arguments given to CefInitialize), it is read from
  // /proc/self/cmdline.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return read_only_; }
  // A writable copy.
  CefRefPtr<CefCommandLine> Copy() const;

  void InitFromArgv(int argc, const char* const* argv);
  void InitFromArgv(const std::vector<std::string>& argv);
  // Splits the text at blanks outside double quotes ("..." groups; a
  // backslash takes the next character literally), then as InitFromArgv. The
  // inverse of GetCommandLineString.
  void InitFromString(const CefString& command_line);
  void Reset();

  // Program, switches, then the plain arguments; a "--" is put before the
  // arguments when one of them would otherwise read as a switch.
  void GetArgv(std::vector<CefString>& argv) const;
  // GetArgv joined by single blanks; an element that is empty or holds a
  // blank, quote or backslash is written in double quotes with '"' and '\'
  // escaped by a backslash.
  CefString GetCommandLineString() const;
  CefString GetProgram() const { return program_; }
  void SetProgram(const CefString& program);

  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const;
  // Empty when absent or given without a value.
  CefString GetSwitchValue(const CefString& name) const;
  void GetSwitches(SwitchMap& switches) const;
  // The name may carry its "--" or "-" prefix; it is stripped.
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);

  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) const;
  void AppendArgument(const CefString& argument);

 private:
  friend void cef_runtime::SetGlobalCommandLine(
      CefRefPtr<CefCommandLine> command_line);
  CefCommandLine() = default;
  void AddElement(const std::string& element, bool* parse_switches);
  void StoreSwitch(const std::string& name, const std::string& value);

  bool read_only_ = false;
  std::string program_;
  // Switches in the order given, as (name, value); the map keeps the last.
  std::vector<std::pair<std::string, std::string>> switch_order_;
  std::map<std::string, std::string> switches_;
  std::vector<std::string> arguments_;

  IMPLEMENT_REFCOUNTING(CefCommandLine);
};

namespace cef_runtime {

// Replaces the process's command line with a read-only copy of the given one
// (the runtime calls it from CefInitialize; the browser layer may call it
// again after the application has processed the command line).
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line);
void SetGlobalCommandLineArgv(int argc, const char* const* argv);

}  // namespace cef_runtime

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_COMMAND_LINE_H_
