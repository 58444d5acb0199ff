/*
 * Covers the plug-in's path, its loading and the names this program exports. The path cases are
 * plain string work, while the loading cases build a small bundle tree in a temporary folder, copy
 * a test library into it and look at row 0 of gCreateDevices, the table the plug-in's entry fills.
 * That table is shared by the whole process, so the fixture saves and restores it around each
 * test.
 */
#include "player/cef/registered_unit.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/testing/temp_dir.h"
#include "player/base/player_log.h"
#include "player/cef/ff_device.h"
#include "player/testing/player_test_util.h"
#include "player/utils/sdl_thread.h"

namespace {

namespace fs = std::filesystem;
using lorvan::TempDir;

TEST(RegisteredUnitTest, PluginPathFromTheExecutable) {
  struct Case {
    const char* exe;
    const char* plugin;
  } cases[] = {
      {"/opt/Lorvan.app/Contents/Frameworks/pepper_host",
       "/opt/Lorvan.app/Contents/Frameworks/plugins/libSelvo.so"},
      {"/a/Frameworks/b/Frameworks/c", "/a/Frameworks/plugins/libSelvo.so"},
      {"/a/Frameworks", "/a/Frameworks/plugins/libSelvo.so"},
      {"/a/MyFrameworks/pepper_host", ""},
      {"/a/Frameworks2/pepper_host", ""},
      {"/usr/bin/pepper_host", ""},
      {"Contents/Frameworks/pepper_host", ""},  // only absolute paths
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RegisteredUnit::pluginPath(c.exe), c.plugin) << c.exe;
  std::string own = "/" + std::string(2000, 'd') + "/Frameworks/x";
  EXPECT_EQ(RegisteredUnit::pluginPath(own.c_str()), "");  // over 1024 bytes
  EXPECT_STREQ(SELVO_PATH, "/Frameworks/plugins/libSelvo.so");
}

class RegisteredUnitLoadTest : public ::testing::Test {
 protected:
  // The unit in a test body is destroyed before TearDown, which may leave row 0 pointing into a
  // closed library; the restored copy removes that pointer before another test can call it.
  void SetUp() override { memcpy(saved_, gCreateDevices, sizeof(saved_)); }
  void TearDown() override { memcpy(gCreateDevices, saved_, sizeof(saved_)); }
  // A bundle tree holding `lib` as its outside plug-in (or none); answers
  // its pepper_host path.
  std::string Bundle(const char* lib) {
    fs::path frameworks =
        dir_.path() / "Lorvan.app" / "Contents" / "Frameworks";
    fs::create_directories(frameworks / "plugins");
    if (lib)
      fs::copy_file(lib, frameworks / "plugins" / "libSelvo.so");
    return (frameworks / "pepper_host").string();
  }
  TempDir dir_;
  FFDeviceFactory saved_[kFFDeviceRows];
};

TEST_F(RegisteredUnitLoadTest, EntryFillsRowZeroOnce) {
  std::string exe = Bundle(TEST_SELVO_ENTRY_LIB);
  RegisteredUnit unit;
  unit.registerDeviceUnit(exe.c_str());
  unit.registerDeviceUnit(exe.c_str());
  ASSERT_TRUE(unit.loaded());
  ASSERT_NE(gCreateDevices[0].create, nullptr);
  EXPECT_EQ(gCreateDevices[0].type, 0u);
  EXPECT_EQ(gCreateDevices[0].id, 1u);

  std::string lib = RegisteredUnit::pluginPath(exe.c_str());
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so the counters read here
  // are those of the unit's own copy. It still adds a reference, which the dlclose below gives
  // back.
  void* handle = dlopen(lib.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto* entry_calls =
      static_cast<int*>(dlsym(handle, "test_selvo_entry_calls"));
  auto* factory_calls =
      static_cast<int*>(dlsym(handle, "test_selvo_factory_calls"));
  ASSERT_TRUE(entry_calls && factory_calls);
  // One call after two registrations: the second returned early.
  EXPECT_EQ(*entry_calls, 1);

  // The added device is asked first for "xaudio".
  FFDeviceParam param{};
  param.type = kFFDeviceAudio;
  param.deviceId = 4;
  EXPECT_EQ(ff_device_open(&param), nullptr);
  EXPECT_GE(*factory_calls, 1);
  dlclose(handle);
}

// The first case has the library in place but starts from a path outside the bundle; the second
// has the folders without the file; the third loads, yet has no entry to fill the row.
TEST_F(RegisteredUnitLoadTest, RowZeroStaysEmptyWithoutAUsablePlugin) {
  struct Case {
    const char* what;
    const char* lib;
    bool bundle;
    bool loads;
  } cases[] = {
      {"no Frameworks component", TEST_SELVO_ENTRY_LIB, false, false},
      {"missing file", nullptr, true, false},
      {"missing entry", TEST_SELVO_NOENTRY_LIB, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string exe = Bundle(c.lib);
    if (!c.bundle)
      exe = (dir_.path() / "bin" / "pepper_host").string();
    RegisteredUnit unit;
    unit.registerDeviceUnit(exe.c_str());
    EXPECT_EQ(unit.loaded(), c.loads);
    EXPECT_EQ(gCreateDevices[0].create, nullptr);
    // The next case builds the same tree, and copy_file throws when its target already exists.
    fs::remove_all(dir_.path() / "Lorvan.app");
  }
}

// dlsym sees only dynamic symbols, so a null answer for a function linked into this program means
// that it is hidden.
TEST(RegisteredUnitExportTest, OnlyTheModulesNamesAreVisible) {
  // This program exports its symbols, as the module does its visible ones.
  for (const char* name : {"get_cef_devices", "program_name", "SELVO_PATH"})
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  EXPECT_STREQ(SDL_GetError(), "no error");  // linked in, yet hidden
  for (const char* name : {"SDL_GetError", "SDL_CreateThread",
                           "_Z14ff_device_openP13FFDeviceParam"})
    EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

}  // namespace
