// The framework over a scripted transport: what host tests get without
// Chromium.
#include "platform/cef/browser/testing/fake_chromium.h"

#include <gtest/gtest.h>

#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/cef_message_router.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

// A host-like client: no context menu unless asked, certificate errors
// recorded.
class HostLikeClient : public RecordingClient, public CefContextMenuHandler {
 public:
  // Decides whether OnBeforeContextMenu empties the model; the test sets it before opening the
  // browser.
  bool admin = false;
  std::vector<std::string> cert_errors;

  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
    return this;
  }
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> b,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override {
    if (!admin)
      model->Clear();
  }
  bool OnCertificateError(CefRefPtr<CefBrowser> b,
                          cef_errorcode_t code,
                          const CefString& url,
                          CefRefPtr<CefSSLInfo> info,
                          CefRefPtr<CefRequestCallback> callback) override {
    // Each entry reads "code url subject", with "-" for the subject when the info carries no
    // certificate.
    CefRefPtr<CefX509Certificate> cert = info->GetX509Certificate();
    cert_errors.push_back(std::to_string(code) + " " + url.ToString() + " " +
                          (cert
                               ? cert->GetSubject()->GetDisplayName().ToString()
                               : std::string("-")));
    // Returning false leaves the request refused, so the load error still follows; the test waits
    // for that error before it reads cert_errors.
    return false;
  }

 private:
  IMPLEMENT_REFCOUNTING(HostLikeClient);
};

// Searches the recorded commands for a script of this session that mentions "contextmenu". The
// session has to match because the commands of every browser share one history, which also keeps
// those of closed browsers.
bool MenuSuppressed(FakeDevToolsTransport& transport,
                    const std::string& session) {
  for (const auto& c :
       transport.CommandsNamed("Page.addScriptToEvaluateOnNewDocument")) {
    if (c.session_id == session &&
        c.params.value("source", "").find("contextmenu") != std::string::npos)
      return true;
  }
  return false;
}

TEST(FakeChromiumTest, BrowserLoadQueryAndCloseWithoutChromium) {
  // A router made before the framework starts still reaches every page.
  CefRefPtr<CefMessageRouterBrowserSide> early =
      CefMessageRouterBrowserSide::Create(
          CefMessageRouterConfig{"earlyQuery", "earlyCancel"});
  // Declared before chromium so that it is destroyed after it: FakeChromium's destructor still
  // drains the transport.
  FakeDevToolsTransport transport;
  FakeChromium chromium(transport);
  ASSERT_TRUE(testing::StartFrameworkOver(&transport));

  CefRefPtr<HostLikeClient> client = new HostLikeClient();
  // Answers each query straight away with its own text, so the expected reply can be worked out
  // from the request.
  client->on_query = [](const RecordingClient::Query& q) {
    q.callback->Success("answer:" + q.request);
    return true;
  };
  ASSERT_TRUE(testing::OpenBrowser(client, "http://class.test/room"));
  // The 200 is Load's default status; no server is involved.
  ASSERT_TRUE(RunUntil(
      [&] { return client->Has("LoadEnd:http://class.test/room:200"); }));
  // No start window was opened, so the first browser has index 0.
  ASSERT_EQ(1u, chromium.target_count());
  std::string session = chromium.SessionOf(0);
  bool early_installed = false;
  // The scan covers all bindings because cefQuery installs one too. The expected name is the fixed
  // prefix followed by the early router's query function.
  for (const auto& c : transport.CommandsNamed("Runtime.addBinding"))
    early_installed |= c.session_id == session &&
                       c.params.value("name", "") == "__lorvanQuery_earlyQuery";
  EXPECT_TRUE(early_installed);

  chromium.PageQuery(session, 3, "{\"funcName\":\"x\"}");
  ASSERT_TRUE(RunUntil([&] { return !client->queries.empty(); }));
  EXPECT_EQ("{\"funcName\":\"x\"}", client->queries[0].request);
  // The answer goes back into the page that asked.
  ASSERT_TRUE(RunUntil([&] {
    for (const auto& c : transport.CommandsNamed("Runtime.evaluate")) {
      // Both the context and the text must match: 3 is the page_id passed to PageQuery, true marks
      // success, and the quotes of the answer are escaped because it is written as a string
      // literal into the script.
      if (c.params.value("contextId", 0) == chromium.ContextOf(session) &&
          c.params.value("expression", "")
                  .find("(3,true,\"answer:{\\\"funcName\\\":\\\"x\\\"}\")") !=
              std::string::npos)
        return true;
    }
    return false;
  }));

  // A failed load reports the network stack's code.
  chromium.FailLoad(session, "http://class.test/gone",
                    "net::ERR_NAME_NOT_RESOLVED");
  ASSERT_TRUE(RunUntil([&] { return !client->errors.empty(); }));
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, client->errors[0].code);

  // A certificate the network stack refused is reported before the error.
  chromium.FailLoad(session, "https://class.test:8443/x",
                    "net::ERR_CERT_DATE_INVALID");
  // Errors add up over the test, so the second failure is awaited as the second entry. The earlier
  // name error must not have added to cert_errors, which is why exactly one entry is expected
  // there.
  ASSERT_TRUE(RunUntil([&] { return client->errors.size() == 2; }));
  ASSERT_EQ(1u, client->cert_errors.size());
  // FailLoad sends no certificate data, so the expected subject is just the host of the URL,
  // without the port 8443.
  EXPECT_EQ("-201 https://class.test:8443/x class.test",
            client->cert_errors[0]);

  // The handler emptied its menu: pages of this browser get none.
  EXPECT_TRUE(MenuSuppressed(transport, session));
  EXPECT_TRUE(testing::CloseBrowser(client));

  CefRefPtr<HostLikeClient> admin = new HostLikeClient();
  admin->admin = true;
  ASSERT_TRUE(testing::OpenBrowser(admin, "http://class.test/room"));
  // Closing the first browser left its target at index 0, so the second one is found at index 1.
  EXPECT_FALSE(MenuSuppressed(transport, chromium.SessionOf(1)));
  EXPECT_TRUE(testing::CloseBrowser(admin));
  testing::StopFramework();
}

}  // namespace
}  // namespace lorvan::cef
