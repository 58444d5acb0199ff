/*
 * Checks the command line by parsing literal vectors and comparing what the getters return, by
 * writing lines out and parsing them again, and by trying to change the global instance. The
 * helpers convert framework strings to standard ones so that whole vectors can be compared in one
 * expectation. The last test replaces process-wide state and does not restore it, so a test added
 * after it would see that command line.
 */
#include "platform/cef/runtime/cef_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

CefRefPtr<CefCommandLine> Parse(const std::vector<std::string>& argv) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromArgv(argv);
  return cl;
}

std::vector<std::string> Args(CefRefPtr<CefCommandLine> cl) {
  CefCommandLine::ArgumentList list;
  cl->GetArguments(list);
  return {list.begin(), list.end()};
}

std::vector<std::string> Argv(CefRefPtr<CefCommandLine> cl) {
  std::vector<CefString> list;
  cl->GetArgv(list);
  return {list.begin(), list.end()};
}

TEST(CommandLineTest, ParsingRules) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> switches;
    std::vector<std::string> arguments;
  };
  // Each row gives the input, the switches expected after lower-casing and merging, and the
  // arguments expected in order. A lone "-" is no longer than its own prefix and therefore counts
  // as an argument, as does "urlpath=a b", which has no prefix.
  const Case cases[] = {
      {{"prog"}, {}, {}},
      {{"prog", "--url=https://h/p?a=b&c=d"},
       {{"url", "https://h/p?a=b&c=d"}},
       {}},
      {{"prog", "--flag", "-short", "-k=v"},
       {{"flag", ""}, {"short", ""}, {"k", "v"}},
       {}},
      {{"prog", "--Background-Color=Green"},
       {{"background-color", "Green"}},
       {}},
      {{"prog", "--url="}, {{"url", ""}}, {}},
      {{"prog", "--a=x=y"}, {{"a", "x=y"}}, {}},
      {{"prog", "one", "--mid", "two"}, {{"mid", ""}}, {"one", "two"}},
      {{"prog", "--x", "--", "--y", "-z", "--"},
       {{"x", ""}},
       {"--y", "-z", "--"}},
      {{"prog", "-", "urlpath=a b"}, {}, {"-", "urlpath=a b"}},
      {{"prog", "--dup=1", "--dup=2"}, {{"dup", "2"}}, {}},
  };
  for (const Case& c : cases) {
    // Names the failing row, since the expectations below share the same lines for all cases.
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    CefRefPtr<CefCommandLine> cl = Parse(c.argv);
    EXPECT_EQ(cl->GetProgram(), "prog");
    CefCommandLine::SwitchMap map;
    cl->GetSwitches(map);
    // The size check catches surplus switches, which the loop over the expected ones would not
    // notice.
    EXPECT_EQ(map.size(), c.switches.size());
    for (const auto& [name, value] : c.switches) {
      EXPECT_TRUE(cl->HasSwitch(name)) << name;
      EXPECT_EQ(cl->GetSwitchValue(name), value) << name;
    }
    EXPECT_EQ(Args(cl), c.arguments);
    EXPECT_EQ(cl->HasArguments(), !c.arguments.empty());
  }
}

TEST(CommandLineTest, LookupIgnoresCaseAndAbsentSwitchIsEmpty) {
  CefRefPtr<CefCommandLine> cl = Parse({"prog", "--Touch-Events=Enabled"});
  EXPECT_TRUE(cl->HasSwitch("TOUCH-events"));
  EXPECT_EQ(cl->GetSwitchValue("touch-events"), "Enabled");
  EXPECT_FALSE(cl->HasSwitch("url"));
  EXPECT_EQ(cl->GetSwitchValue("url"), "");
}

TEST(CommandLineTest, AppendKeepsSwitchesBeforeArguments) {
  CefRefPtr<CefCommandLine> cl = Parse({"/app/Lorvan", "urlpath=x"});
  cl->AppendSwitch("no-sandbox");
  cl->AppendSwitchWithValue("--autoplay-policy", "no-user-gesture-required");
  cl->AppendArgument("second");
  EXPECT_TRUE(cl->HasSwitch("autoplay-policy"));
  // The appended switches come out ahead of "urlpath=x", although that argument was there first,
  // and the prefix given with the second switch is not doubled.
  EXPECT_EQ(Argv(cl), (std::vector<std::string>{
                          "/app/Lorvan", "--no-sandbox",
                          "--autoplay-policy=no-user-gesture-required",
                          "urlpath=x", "second"}));
  EXPECT_EQ(cl->GetCommandLineString(),
            "/app/Lorvan --no-sandbox "
            "--autoplay-policy=no-user-gesture-required urlpath=x second");
}

TEST(CommandLineTest, CommandLineStringRoundTrips) {
  // The rows cover blanks in the program and in a value, embedded quotes, a backslash, an empty
  // last element, arguments that need the "--" terminator, a single quote and a tab.
  const std::vector<std::vector<std::string>> cases = {
      {"/path with space/prog", "--cache-path=/home/a b/cache", "plain"},
      {"prog", "--q=say \"hi\"", "back\\slash", ""},
      {"prog", "--x", "--", "-looks-like-switch", "--"},
      {"prog", "it's", "tab\there"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    CefRefPtr<CefCommandLine> a = Parse(argv);
    CefRefPtr<CefCommandLine> b = CefCommandLine::CreateCommandLine();
    b->InitFromString(a->GetCommandLineString());
    // The rebuilt vector is compared with the one written by the first object, not with the
    // literal input, because writing moves switches ahead of arguments.
    EXPECT_EQ(Argv(b), Argv(a));
    EXPECT_EQ(b->GetCommandLineString(), a->GetCommandLineString());
    EXPECT_EQ(Args(b), Args(a));
  }
  CefRefPtr<CefCommandLine> quoted = Parse({"prog", "a b"});
  EXPECT_EQ(quoted->GetCommandLineString(), "prog \"a b\"");
}

TEST(CommandLineTest, GlobalCommandLineIsReadOnly) {
  const char* argv[] = {"/bin/Lorvan", "--crl-sets-path=/tmp/crl", "arg"};
  cef_runtime::SetGlobalCommandLineArgv(3, argv);
  CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
  EXPECT_TRUE(global->IsReadOnly());
  EXPECT_EQ(global->GetSwitchValue("crl-sets-path"), "/tmp/crl");
  // A write to a read-only command line is dropped silently, so the test has to look for the
  // switch afterwards.
  global->AppendSwitch("touch-events");
  EXPECT_FALSE(global->HasSwitch("touch-events"));
  CefRefPtr<CefCommandLine> copy = global->Copy();
  EXPECT_FALSE(copy->IsReadOnly());
  copy->AppendSwitch("touch-events");
  EXPECT_TRUE(copy->HasSwitch("touch-events"));
  // Fetches the global instance again to show that the copy shares no switch storage with it.
  EXPECT_FALSE(
      CefCommandLine::GetGlobalCommandLine()->HasSwitch("touch-events"));
}

}  // namespace
