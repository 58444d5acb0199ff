// The built libVQE.so exports exactly its plain-named entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/testing/build_paths.h"

namespace {

TEST(VqeExportsTest, TheLibraryExportsItsEntryPointsAndHidesTheRest) {
  // Test programs live in <build>/tests.
  const std::filesystem::path tests =
      std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // This test program's own location gives the build folder: one level above the folder that holds
  // the program, as BuildDir then answers it.
  std::string build = lorvan::BuildDir(tests.parent_path().string());
  std::string path = build + "/Lorvan.app/Contents/Frameworks/libVQE.so";
  // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails at the
  // check below instead of at a later call. RTLD_LOCAL keeps its symbols out of the global scope.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"CreateVQE", "DestroyVQE", "cpu_sample",
                           "total_memory", "used_memory", "GetMachineID"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  // Mangled C++ names of code inside the library. They would be found here if it were built with
  // default visibility.
  for (const char* name :
       {"_ZN8VQEImple8CallFuncEPKc", "_ZN10FileLogger8InstanceEv",
        "_Z24DispatchStatusEventAsyncP16CEFAsyncCallbackPKcRN4Json5ValueE"})
    EXPECT_EQ(dlsym(library, name), nullptr) << name;

  using Create = void* (*)(void*);
  using Destroy = void (*)(void**);
  auto create = reinterpret_cast<Create>(dlsym(library, "CreateVQE"));
  auto destroy = reinterpret_cast<Destroy>(dlsym(library, "DestroyVQE"));
  ASSERT_TRUE(create && destroy);
  void* engine = create(nullptr);
  EXPECT_NE(engine, nullptr);
  // A second create must hand back the same engine, so one destroy is enough. Destroy takes the
  // pointer's address because it also sets the caller's pointer to null.
  EXPECT_EQ(create(nullptr), engine);
  destroy(&engine);
  EXPECT_EQ(engine, nullptr);
  dlclose(library);
}

}  // namespace
