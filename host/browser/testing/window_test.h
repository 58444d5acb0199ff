// Tests that open root windows in real headless Chromium: a main context
// without files or views, pages from 127.0.0.1 that may reach the bridge,
// and the fake engine answering every request with success.
#ifndef LORVAN_HOST_BROWSER_TESTING_WINDOW_TEST_H_
#define LORVAN_HOST_BROWSER_TESTING_WINDOW_TEST_H_

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "host/browser/testing/fake_engine.h"
#include "host/browser/testing/test_main_context.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_context.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace client::testing {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    std::string origin = server_.url("/");
    origin.pop_back();
    origins_.emplace("LORVAN_ALLOWED_ORIGINS", origin.c_str());
    // Every request is answered with success; the window is accepted.
    engine_.SetAnswer(
        [](const std::string&) { return "{\"code\":0,\"data\":\"\"}\n"; });
    engine_.SetWindowAnswers({}, true);
    loop_ = std::make_unique<MainMessageLoopStd>();
    context_ = std::make_unique<TestMainContext>();
  }
  void TearDown() override {
    using lorvan::cef::testing::RunUntil;
    if (context_->manager && context_->manager->root_window_count() > 0) {
      context_->manager->CloseAllWindows(true);
      RunUntil([&] { return context_->manager->root_window_count() == 0; });
    }
    DestroyBridge();
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    context_.reset();
    loop_.reset();
  }

  lorvan::HttpTestServer server_;
  std::optional<lorvan::ScopedEnv> origins_;
  FakeEngine engine_;
  ScopedFakeEngine engine_factory_{&engine_};
  std::unique_ptr<MainMessageLoopStd> loop_;
  std::unique_ptr<TestMainContext> context_;
};

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_WINDOW_TEST_H_
