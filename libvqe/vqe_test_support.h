// Test helpers for the engine: a fixture with private data, config and home
// folders, an engine and a host callback that records what it is asked.
#ifndef LORVAN_LIBVQE_VQE_TEST_SUPPORT_H_
#define LORVAN_LIBVQE_VQE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "libvqe/vqe_impl.h"
#include "platform/host_callback/testing/recording_host_callback.h"
#include "platform/strova/strova_testing.h"

namespace vqe_testing {

using host_callback_testing::RecordingHostCallback;

// Private XDG folders and HOME, a clean library stand-in and one engine.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    strova_testing::Reset();
    engine_ = std::make_unique<VQEImple>(&host_);
  }
  void TearDown() override {
    engine_.reset();
    EXPECT_EQ(strova_testing::LiveObjects(), 0);
    strova_testing::Reset();
  }

  std::string Call(const std::string& request) {
    return engine_->CallFunc(request.c_str());
  }
  // {"funcName":name,"params":params}
  std::string Call(const std::string& name, const std::string& params) {
    return Call("{\"funcName\":\"" + name + "\",\"params\":" + params + "}");
  }

  static constexpr const char* kOk = "{\"code\":0,\"data\":\"\"}\n";
  static constexpr const char* kFailed = "{\"code\":-1,\"data\":\"\"}\n";

  lorvan::TempDir temp_{"vqe_engine_test"};
  const std::filesystem::path dir_ = temp_.path();
  lorvan::ScopedEnv home_{"HOME", dir_.c_str()};
  lorvan::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  lorvan::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  lorvan::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").c_str()};
  RecordingHostCallback host_;
  std::unique_ptr<VQEImple> engine_;
};

}  // namespace vqe_testing

#endif  // LORVAN_LIBVQE_VQE_TEST_SUPPORT_H_
