// The page bridge end to end: headless Chromium, pages from 127.0.0.1, the
// real engine when it is built (else a small stand-in).
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "host/browser/bridge/launch_params.h"
#include "host/browser/bridge/my_runner.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;
using lorvan::cef::testing::RecordingClient;
using lorvan::cef::testing::RunUntil;

class FrameworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The engine's logs go to a private data folder.
    data_home_ = std::filesystem::temp_directory_path() /
                 ("bridge-browser-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(data_home_);
    data_home_env_.emplace("XDG_DATA_HOME", data_home_.c_str());
    ASSERT_TRUE(lorvan::cef::testing::StartFramework());
  }
  void TearDown() override {
    lorvan::cef::testing::StopFramework();
    data_home_env_.reset();
    std::error_code ec;
    std::filesystem::remove_all(data_home_, ec);
  }

 private:
  std::filesystem::path data_home_;
  std::optional<lorvan::ScopedEnv> data_home_env_;
};
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

HttpTestResponse Html(const std::string& body) {
  return HttpTestResponse::Make(200, body, "text/html");
}

// Reports what the page saw through its title (escaped, so line feeds
// survive), and the engine's events the same way.
constexpr char kPageScript[] =
    "<title>start</title><script>"
    "function show(t){document.title=encodeURIComponent(t);}"
    "function onCefCallback(e){show('event:'+e.funcName+':'+e.params);}"
    "cefQuery({request:JSON.stringify({funcName:'GetVersion'}),"
    " onSuccess:function(r){show('answer:'+r);},"
    " onFailure:function(c,m){show('failure:'+c+':'+m);}});"
    "</script>";

class MyRunnerBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    // Pages of this server may reach the engine; the same server under
    // "localhost" is another origin.
    std::string origin = server_.url("/");
    origin.pop_back();
    origins_.emplace("LORVAN_ALLOWED_ORIGINS", origin.c_str());
    // The real engine; the test asks it too.
    my_runner::SetEngineFactoryForTesting(
        {[this](CEFAsyncCallback* callback) {
           return engine_ = CreateVQE(callback);
         },
         [](VQEInterface** engine) { DestroyVQE(engine); }});
    runner_ = my_runner::GetInstance(true);
    ASSERT_NE(nullptr, runner_);
    ASSERT_NE(nullptr, engine_);

    client_ = new RecordingClient();
    // A first page, loaded before the bridge's handler is in place.
    server_.SetResponse("/blank.html", Html("<title>blank</title>"));
    std::string blank = server_.url("/blank.html");
    ASSERT_TRUE(lorvan::cef::testing::OpenBrowser(client_, blank));
    ASSERT_TRUE(
        RunUntil([&] { return client_->Has("LoadEnd:" + blank + ":200"); }));
    ASSERT_TRUE(client_->router);
    // The bridge's handler is asked first, as the client handler adds it.
    client_->router->AddHandler(&handler_, true);
    base::AutoLock hold(my_runner::m_Runner_lock);
    runner_->setBrowser(client_->browser);
  }

  void TearDown() override {
    if (client_ && client_->router)
      client_->router->RemoveHandler(&handler_);
    if (client_ && client_->browser && !client_->closed) {
      EXPECT_TRUE(lorvan::cef::testing::CloseBrowser(client_));
    }
    {
      base::AutoLock hold(my_runner::m_Runner_lock);
      my_runner::SetDestory();
    }
    my_runner::SetEngineFactoryForTesting({});
  }

  void Load(const std::string& url) {
    client_->browser->GetMainFrame()->LoadURL(url);
  }

  // Waits for a title that begins with `prefix`; answers it decoded.
  std::string WaitForTitle(const std::string& prefix) {
    std::string found;
    RunUntil([&] {
      for (const std::string& t : client_->titles) {
        std::string decoded = UrlDecode(t);
        if (decoded.rfind(prefix, 0) == 0) {
          found = decoded;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // What the engine answers to `request` on this thread.
  std::string EngineAnswer(const std::string& request) {
    const char* answer = engine_->CallFunc(request.c_str());
    return answer ? answer : "";
  }

  HttpTestServer server_;
  std::optional<lorvan::ScopedEnv> origins_;
  my_runner* runner_ = nullptr;
  my_runner::Handler handler_;
  CefRefPtr<RecordingClient> client_;
  VQEInterface* engine_ = nullptr;
};

TEST_F(MyRunnerBrowserTest, ThePageGetsTheEngineAnswerAndItsEvents) {
  server_.SetResponse("/room.html", Html(kPageScript));
  Load(server_.url("/room.html"));
  std::string expected = EngineAnswer("{\"funcName\":\"GetVersion\"}");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ("answer:" + expected, WaitForTitle("answer:"));

  // An event sent from another thread runs onCefCallback in the page.
  CEFAsyncCallback* callback = runner_;
  std::thread([callback] {
    callback->DispatchStatusEventAsync(
        nullptr, "{\"funcName\":\"fromThread\",\"params\":\"p \\\"q\\\"\"}\n");
  }).join();
  EXPECT_EQ("event:fromThread:p \"q\"", WaitForTitle("event:"));
}

TEST_F(MyRunnerBrowserTest, AnotherOriginGetsAFailure) {
  server_.SetResponse("/room.html", Html(kPageScript));
  std::string url = server_.url("/room.html");
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  Load(url);
  EXPECT_EQ("failure:403:origin not allowed", WaitForTitle("failure:"));
}

TEST_F(MyRunnerBrowserTest, ALaunchSetsItsCookiesBeforeItsURLLoads) {
  server_.SetResponse("/landing", Html("<title>landed</title>"));
  std::string target = server_.url("/landing") + "?token=dG9rZW4&sid=c2lk&ts=1";
  std::string escaped;
  for (char c : target) {
    if (c == ':' || c == '/' || c == '?' || c == '&' || c == '=') {
      char buf[4];
      snprintf(buf, sizeof(buf), "%%%02X", static_cast<unsigned char>(c));
      escaped += buf;
    } else {
      escaped += c;
    }
  }
  runner_->DealProtocolStr("urlpath=" + escaped);
  ASSERT_TRUE(
      RunUntil([&] { return !server_.RequestsFor("/landing").empty(); }));
  std::vector<lorvan::HttpTestRequest> requests =
      server_.RequestsFor("/landing");
  ASSERT_FALSE(requests.empty());
  std::string cookies = requests.front().Header("Cookie");
  for (const char* want : {"PHPSESSID=token", "JSESSIONID=token",
                           "TELKAR_YUNYING_ID=token", "sid=sid"})
    EXPECT_NE(std::string::npos, cookies.find(want)) << cookies;
}

}  // namespace
}  // namespace client
