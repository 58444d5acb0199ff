/*
 * Turns argument vectors or quoted text into a program, switches and plain arguments, and writes
 * them back in either form. Text is first cut into words, so both inputs pass through the same
 * element-by-element parse, which sends switches through one store step and the rest to the
 * argument list. Each writing method does nothing on a read-only object, so a command line must be
 * filled before it is marked. One process-wide instance sits in a slot guarded by a mutex; it is
 * read from the system on first request unless it was set earlier.
 */
#include "platform/cef/runtime/cef_command_line.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/string_util.h"

namespace {

// The longer prefix is tested first, since "--x" also begins with "-" and would otherwise keep a
// dash in its name.
size_t SwitchPrefixLength(const std::string& s) {
  if (s.compare(0, 2, "--") == 0)
    return 2;
  if (s.compare(0, 1, "-") == 0)
    return 1;
  return 0;
}

// Splits "--name=value" into its parts; false when the element is not a
// switch (no prefix, or nothing after it).
bool ParseSwitch(const std::string& element,
                 std::string* name,
                 std::string* value) {
  size_t prefix = SwitchPrefixLength(element);
  if (prefix == 0 || prefix == element.size())
    return false;
  // The first '=' divides the element, so "--a=x=y" gives the name "a" and the value "x=y".
  size_t equals = element.find('=');
  if (equals == std::string::npos) {
    *name = element.substr(prefix);
    value->clear();
  } else {
    *name = element.substr(prefix, equals < prefix ? 0 : equals - prefix);
    *value = element.substr(equals + 1);
  }
  return true;
}

// An empty element needs quotes too, because it would otherwise vanish between two blanks when the
// text is split again.
bool NeedsQuotes(const std::string& s) {
  if (s.empty())
    return true;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
        c == '\\' || c == '\'') {
      return true;
    }
  }
  return false;
}

std::string Quote(const std::string& s) {
  if (!NeedsQuotes(s))
    return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // Separates "no word yet" from "a word that is still empty", so that "" in the text yields an
  // empty element while a run of blanks yields none.
  bool in_word = false;
  bool in_quotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Applies inside and outside quotes alike. A backslash that ends the text has nothing to
    // escape and is kept as an ordinary character by the last branch.
    if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      in_word = true;
    } else if (c == '"') {
      // A quote only toggles the grouping and does not end the word: a"b c"d becomes the single
      // word ab cd.
      in_quotes = !in_quotes;
      in_word = true;
    } else if (!in_quotes &&
               (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (in_word)
        words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word)
    words.push_back(word);
  return words;
}

// Allocated once and never freed, as is the slot below, so both stay usable while static objects
// are being destroyed at exit.
std::mutex& GlobalMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

CefRefPtr<CefCommandLine>& GlobalSlot() {
  static CefRefPtr<CefCommandLine>* slot = new CefRefPtr<CefCommandLine>;
  return *slot;
}

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return new CefCommandLine();
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (GlobalSlot())
      return GlobalSlot();
  }
  // The process's own argument vector, NUL-separated.
  std::vector<std::string> argv;
  // Read without holding the lock. Two threads may both get here; the second look at the slot
  // below keeps whichever command line was stored first, including one set meanwhile.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos)
      end = all.size();
    argv.push_back(all.substr(start, end - start));
    // Steps over the NUL, so the final terminator adds no element, while two NULs in a row give an
    // empty one.
    start = end + 1;
  }
  CefRefPtr<CefCommandLine> command_line = CreateCommandLine();
  command_line->InitFromArgv(argv);
  // Set only after parsing, because InitFromArgv returns at once on a read-only object.
  command_line->read_only_ = true;
  std::lock_guard<std::mutex> lock(GlobalMutex());
  if (!GlobalSlot())
    GlobalSlot() = command_line;
  return GlobalSlot();
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() const {
  CefRefPtr<CefCommandLine> copy = CreateCommandLine();
  copy->program_ = program_;
  copy->switch_order_ = switch_order_;
  copy->switches_ = switches_;
  copy->arguments_ = arguments_;
  // The read-only mark is deliberately absent from the copied fields, which leaves the copy
  // writable.
  return copy;
}

void CefCommandLine::Reset() {
  if (read_only_)
    return;
  program_.clear();
  switch_order_.clear();
  switches_.clear();
  arguments_.clear();
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> list;
  for (int i = 0; argv && i < argc; ++i)
    list.push_back(argv[i] ? argv[i] : "");
  InitFromArgv(list);
}

void CefCommandLine::InitFromArgv(const std::vector<std::string>& argv) {
  if (read_only_)
    return;
  Reset();
  if (argv.empty())
    return;
  program_ = argv[0];
  bool parse_switches = true;
  for (size_t i = 1; i < argv.size(); ++i)
    AddElement(argv[i], &parse_switches);
}

void CefCommandLine::InitFromString(const CefString& command_line) {
  InitFromArgv(SplitCommandLine(command_line));
}

void CefCommandLine::AddElement(const std::string& element,
                                bool* parse_switches) {
  // Only the first "--" is swallowed. The flag belongs to the caller and stays false for the rest
  // of the vector, so a later "--" is stored as an argument.
  if (*parse_switches && element == "--") {
    *parse_switches = false;
    return;
  }
  std::string name, value;
  if (*parse_switches && ParseSwitch(element, &name, &value))
    StoreSwitch(lorvan::AsciiLower(name), value);
  else
    arguments_.push_back(element);
}

void CefCommandLine::StoreSwitch(const std::string& name,
                                 const std::string& value) {
  // A repeated switch stays in the ordered list each time: after --dup=1 --dup=2, GetArgv writes
  // both, and parsing that again still ends with 2.
  switch_order_.emplace_back(name, value);
  switches_[name] = value;
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
  argv.clear();
  argv.push_back(program_);
  // An empty value is stored just like a missing one, so "--url=" is written back as "--url".
  for (const auto& [name, value] : switch_order_)
    argv.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  bool needs_terminator = false;
  for (const std::string& argument : arguments_) {
    std::string n, v;
    if (argument == "--" || ParseSwitch(argument, &n, &v))
      needs_terminator = true;
  }
  if (needs_terminator)
    argv.push_back("--");
  for (const std::string& argument : arguments_)
    argv.push_back(argument);
}

CefString CefCommandLine::GetCommandLineString() const {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i)
      out += ' ';
    out += Quote(argv[i]);
  }
  return out;
}

void CefCommandLine::SetProgram(const CefString& program) {
  if (!read_only_)
    program_ = program;
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
  return switches_.count(lorvan::AsciiLower(name)) != 0;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  auto it = switches_.find(lorvan::AsciiLower(name));
  return it == switches_.end() ? CefString() : CefString(it->second);
}

void CefCommandLine::GetSwitches(SwitchMap& switches) const {
  switches.clear();
  for (const auto& [name, value] : switches_)
    switches[name] = value;
}

void CefCommandLine::AppendSwitch(const CefString& name) {
  AppendSwitchWithValue(name, CefString());
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name,
                                           const CefString& value) {
  if (read_only_)
    return;
  std::string key = name;
  // The prefix is stripped here but not in the lookups, which expect the bare name.
  key.erase(0, SwitchPrefixLength(key));
  StoreSwitch(lorvan::AsciiLower(key), value);
}

void CefCommandLine::GetArguments(ArgumentList& arguments) const {
  arguments.clear();
  for (const std::string& argument : arguments_)
    arguments.push_back(argument);
}

void CefCommandLine::AppendArgument(const CefString& argument) {
  if (!read_only_)
    arguments_.push_back(argument);
}

namespace cef_runtime {

void SetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line) {
  CefRefPtr<CefCommandLine> copy =
      command_line ? command_line->Copy() : CefCommandLine::CreateCommandLine();
  // The mark goes on the private copy, so the caller's object stays writable. References handed
  // out earlier keep the previous command line.
  copy->read_only_ = true;
  std::lock_guard<std::mutex> lock(GlobalMutex());
  GlobalSlot() = copy;
}

void SetGlobalCommandLineArgv(int argc, const char* const* argv) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(argc, argv);
  SetGlobalCommandLine(command_line);
}

}  // namespace cef_runtime
