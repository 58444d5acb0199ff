/*
 * Drives the tcp protocol through the URL layer against real loopback sockets and compares both
 * the results and the reports raised on the way. TcpTest::Open passes the recording application
 * context as option text, so the protocol's reports land in app_, and TearDown closes what a test
 * left open in h_. Tests clear app_ between phases so that a comparison sees only the reports of
 * one step. Host lookup stubs and registered hook addresses outlive a test, so the tests that set
 * them take them back.
 */
#include "media_ext/mx_tcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/host_resolver.h"
#include "base/testing/ci.h"
#include "media_ext/mx_address.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

using media_ext_testing::ClosedPort;
using media_ext_testing::Codes;
using media_ext_testing::ConnectTo;
using media_ext_testing::Find;
using media_ext_testing::Listener;
using media_ext_testing::LogCapture;
using media_ext_testing::Parse;
using media_ext_testing::ParsedReport;
using media_ext_testing::ReadBytes;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::SendAll;

using Options = std::vector<std::pair<std::string, std::string>>;

// A fatal socket text without its "ret:%d neterrno:%d " front.
std::string AfterNetErrno(const std::string& msg) {
  // For example "ret:-111 neterrno:-111 default error" gives "default error": the text after the
  // first space behind neterrno. Texts without that word come back whole.
  size_t at = msg.find("neterrno:");
  return at == std::string::npos ? msg : msg.substr(msg.find(' ', at) + 1);
}

std::string Url(int port, const std::string& query = "") {
  return "tcp://127.0.0.1:" + std::to_string(port) + query;
}

class TcpTest : public ::testing::Test {
 protected:
  // The options travel in a dictionary as text, the application context's address included.
  // Options not taken stay in opts, so it is freed whatever the result.
  int Open(const std::string& url,
           const Options& extra = {},
           URLContext** out = nullptr,
           const AVIOInterruptCB* cb = nullptr) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    for (const auto& [k, v] : extra)
      av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    int ret =
        ffurl_open_whitelist(out ? out : &h_, url.c_str(), AVIO_FLAG_READ_WRITE,
                             cb, &opts, nullptr, nullptr, nullptr);
    av_dict_free(&opts);
    return ret;
  }
  std::vector<ParsedReport> Reports() const { return Parse(app_.reports()); }
  // Closing raises a report on app_, so it has to happen here, while app_ still exists.
  void TearDown() override { ffurl_closep(&h_); }

  RecordingAppCtx app_;
  URLContext* h_ = nullptr;
};

TEST_F(TcpTest, ConnectionReportsEveryStepOnTheTcpHandle) {
  Listener server;
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(Open(Url(server.port()), {{"plh", "4242"}}), 0);
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  const int fd = ffurl_get_file_handle(h_);

  std::vector<ParsedReport> r = Reports();
  // The whole list is compared, so an added, absent or reordered report fails here. The messages
  // below pair up with these codes by position.
  EXPECT_EQ(Codes(r),
            (std::vector<int>{kReportCreate, kReportDnsSt, kReportDnsFrom,
                              kReportDnsParser, kReportDnsEt, kReportFamily,
                              kReportTcpConnect, kReportTcpConnected,
                              kReportHost, kReportIp, kReportPort, kReportFd}));
  char create[64];
  snprintf(create, sizeof(create), "|0x4242|tcp|%p", static_cast<void*>(h_));
  std::vector<std::string> msgs;
  for (const ParsedReport& p : r) {
    msgs.push_back(p.msg);
    EXPECT_EQ(p.handle, h_->log_handle) << p.code;
  }
  EXPECT_EQ(msgs, (std::vector<std::string>{
                      create, "", "player", "local", "", "4", "", "",
                      "127.0.0.1", "127.0.0.1", std::to_string(server.port()),
                      std::to_string(fd)}));
  EXPECT_EQ(mx_ctx_get_log_handle(h_), h_->log_handle);
  EXPECT_EQ(ff_url_get_app_ctx(h_), app_.ctx());

  // One send report for the first write, one receive report with its byte
  // count for the first read.
  app_.clear();
  // The send report carries a clock reading, so the write is bracketed by two readings it must lie
  // between.
  const int64_t before = lorvan::Clock::Get()->NowTicksUs();
  ASSERT_EQ(ffurl_write(h_, reinterpret_cast<const unsigned char*>("ping"), 4),
            4);
  const int64_t after = lorvan::Clock::Get()->NowTicksUs();
  ASSERT_EQ(ffurl_write(h_, reinterpret_cast<const unsigned char*>("pong"), 4),
            4);
  // TCP keeps no message borders, so the peer reads both writes as one run of eight bytes.
  EXPECT_EQ(ReadBytes(peer, 8), "pingpong");
  SendAll(peer, "hello");
  unsigned char buf[64];
  ASSERT_EQ(ffurl_read(h_, buf, sizeof(buf)), 5);
  // The second read must raise nothing: the list below still holds one receive report, with the 5
  // bytes of hello.
  SendAll(peer, "again");
  ASSERT_EQ(ffurl_read(h_, buf, sizeof(buf)), 5);
  r = Reports();
  ASSERT_EQ(Codes(r), (std::vector<int>{kReportSendPacket, kReportRecPacket}));
  const long long sent_at = std::stoll(r[0].msg);
  EXPECT_GE(sent_at, before);
  EXPECT_LE(sent_at, after);
  EXPECT_EQ(r[1].msg, "5");

  // Shutting the sending side ends the peer's stream.
  ASSERT_EQ(ffurl_shutdown(h_, AVIO_FLAG_WRITE), 0);
  EXPECT_EQ(ReadBytes(peer, 1), "");

  app_.clear();
  // Copied now, because ffurl_closep frees the context.
  const uint64_t handle = h_->log_handle;
  ffurl_closep(&h_);
  r = Reports();
  ASSERT_EQ(Codes(r), std::vector<int>{kReportClosed});
  EXPECT_EQ(r[0].msg, "");
  EXPECT_EQ(r[0].handle, handle);
  close(peer);
}

TEST_F(TcpTest, Ipv6LoopbackReportsFamilySix) {
  Listener server("::1");
  LORVAN_REQUIRE_OR_SKIP(server.ok(), "no ::1 on this machine");
  ASSERT_EQ(Open("tcp://[::1]:" + std::to_string(server.port())), 0);
  std::vector<ParsedReport> r = Reports();
  EXPECT_EQ(Find(r, kReportFamily)->msg, "6");
  EXPECT_EQ(Find(r, kReportIp)->msg, "::1");
  EXPECT_EQ(Find(r, kReportPort)->msg, std::to_string(server.port()));
}

TEST_F(TcpTest, OpenFailuresAndTheirReports) {
  ClosedPort closed;
  // Only localhost resolves here, so nosuch.test fails without a query leaving the machine. The
  // invalid ports are refused before any lookup.
  lorvan::SetHostLookupForTesting(
      [](const std::string& host, lorvan::HostEntry* entry) {
        if (host != "localhost")
          return false;
        entry->addresses = {"127.0.0.1"};
        return true;
      });
  struct Case {
    std::string url;
    int ret;
    std::string fatal;  // the first fatal report starts with it
    std::vector<int> first_codes;
  } cases[] = {
      {"tcp://nosuch.test:80",
       AVERROR(EIO),
       "",
       {kReportCreate, kReportDnsSt, kReportFatal}},
      {"tcp://127.0.0.1:0",
       AVERROR(EINVAL),
       "-22 invalid port",
       {kReportCreate, kReportFatal}},
      {"tcp://127.0.0.1:70000",
       AVERROR(EINVAL),
       "-22 invalid port",
       {kReportCreate, kReportFatal}},
      {"tcp://127.0.0.1",
       AVERROR(EINVAL),
       "-22 invalid port",
       {kReportCreate, kReportFatal}},
      {"tcp://localhost:" + std::to_string(closed.port()),
       AVERROR(ECONNREFUSED),
       "ret:-111 neterrno:",
       {kReportCreate, kReportDnsSt, kReportDnsFrom, kReportDnsParser,
        kReportDnsEt, kReportFamily, kReportTcpConnect, kReportFatal,
        kReportFatal, kReportTrace}},
  };
  for (const Case& c : cases) {
    app_.clear();
    EXPECT_EQ(Open(c.url), c.ret) << c.url;
    EXPECT_EQ(h_, nullptr);
    std::vector<ParsedReport> r = Reports();
    std::vector<int> codes = Codes(r);
    ASSERT_GE(codes.size(), c.first_codes.size()) << c.url;
    // Only the leading codes are compared, so reports after them do not matter; the size check
    // above keeps resize from padding a short list with zeros.
    codes.resize(c.first_codes.size());
    EXPECT_EQ(codes, c.first_codes) << c.url;
    const ParsedReport* fatal = Find(r, kReportFatal);
    ASSERT_NE(fatal, nullptr);
    EXPECT_EQ(fatal->msg.rfind(c.fatal, 0), 0u) << fatal->msg;
  }
  lorvan::SetHostLookupForTesting(nullptr);

  // The name that does not resolve: the resolver's text, and no "dnsfrom".
  app_.clear();
  lorvan::SetHostLookupForTesting(
      [](const std::string&, lorvan::HostEntry*) { return false; });
  EXPECT_EQ(Open("tcp://nosuch.test:80"), AVERROR(EIO));
  lorvan::SetHostLookupForTesting(nullptr);
  std::vector<ParsedReport> r = Reports();
  EXPECT_EQ(Find(r, kReportDnsFrom), nullptr);
  const std::string expected = std::string(" Failed to resolve hostname. ") +
                               gai_strerror(EAI_NONAME) + "\n";
  ASSERT_NE(Find(r, kReportFatal), nullptr);
  // Refers into r, so it may not be used once r is assigned again.
  const std::string& msg = Find(r, kReportFatal)->msg;
  // The number in front comes from errno, which a failed lookup does not fix, so the comparison
  // starts at the first space.
  EXPECT_EQ(msg.substr(msg.find(' ')), expected);

  // The refused connection: the peer's refusal, then the catch-all, then
  // the parallel connect's trace.
  app_.clear();
  const std::string url = Url(closed.port());
  EXPECT_EQ(Open(url), AVERROR(ECONNREFUSED));
  r = Reports();
  std::vector<std::string> fatal_texts;
  for (const ParsedReport& p : r) {
    if (p.code == kReportFatal || p.code == kReportTrace)
      fatal_texts.push_back(AfterNetErrno(p.msg));
  }
  ASSERT_GE(fatal_texts.size(), 3u);
  EXPECT_EQ(fatal_texts[0],
            "Connection to " + url + " failed: Connection refused\n");
  EXPECT_EQ(fatal_texts[1], "default error");
  EXPECT_EQ(fatal_texts[2], "ff_connect_parallel failed");
}

TEST_F(TcpTest, SchemeOtherThanTcpIsRefused) {
  URLContext* h = nullptr;
  ASSERT_EQ(ffurl_alloc(&h, "tcp://127.0.0.1:80", AVIO_FLAG_READ, nullptr), 0);
  // The context was only allocated, so the receiver must be set by hand before url_open raises its
  // first report.
  av_opt_set(h->priv_data, "appctx", app_.option_text().c_str(), 0);
  // Called directly, since the URL layer chooses a protocol by scheme and would not bring a
  // foreign one here. The comparison is case-sensitive, so TCP is not tcp.
  EXPECT_EQ(h->prot->url_open(h, "TCP://127.0.0.1:80", AVIO_FLAG_READ),
            AVERROR(EINVAL));
  std::vector<ParsedReport> r = Reports();
  ASSERT_EQ(Codes(r), (std::vector<int>{kReportCreate, kReportFatal}));
  EXPECT_EQ(r[1].msg, "-22 proto is not tcp");
  EXPECT_EQ(r[1].handle, h->log_handle);
  ffurl_closep(&h);
}

int InterruptNow(void*) {
  return 1;
}

// Lets the URL layer's own check pass, then interrupts the wait below it.
int InterruptAfterFirstAsk(void* opaque) {
  // The old count is tested: the first call sees 0 and returns 0, the second sees 1 and returns 1.
  return (*static_cast<int*>(opaque))++ > 0;
}

// Read and write failures once connected.
TEST_F(TcpTest, ReadFailures) {
  // The timeout of 200000 is in microseconds, so the silent peer costs a fifth of a second.
  struct Case {
    const char* name;
    Options opts;
    bool peer_closes;
    bool interrupt;
    int ret;
    int code;
    std::string text;
  } cases[] = {
      {"silent peer",
       {{"timeout", "200000"}},
       false,
       false,
       AVERROR(ETIMEDOUT),
       kReportFatal,
       "ret:" + std::to_string(AVERROR(ETIMEDOUT))},
      {"interrupted wait",
       {},
       false,
       true,
       AVERROR_EXIT,
       kReportFatal,
       "ret:" + std::to_string(AVERROR_EXIT)},
      {"peer closes before sending",
       {},
       true,
       false,
       AVERROR_EOF,
       kReportTrace,
       "AVERROR_EOF,errno:"},
  };
  for (const Case& c : cases) {
    Listener server;
    ASSERT_EQ(Open(Url(server.port()), c.opts), 0) << c.name;
    int peer = server.Accept();
    if (c.peer_closes)
      close(peer);
    int asked = 0;
    // Installed after the open, so only the read is interrupted. asked lives until the end of the
    // pass, after ffurl_closep has dropped the context that points to it.
    if (c.interrupt)
      h_->interrupt_callback = {InterruptAfterFirstAsk, &asked};
    app_.clear();
    unsigned char buf[16];
    EXPECT_EQ(ffurl_read(h_, buf, sizeof(buf)), c.ret) << c.name;
    std::vector<ParsedReport> r = Reports();
    ASSERT_FALSE(r.empty()) << c.name;
    EXPECT_EQ(r[0].code, c.code) << c.name;
    EXPECT_EQ(r[0].msg.rfind(c.text, 0), 0u) << r[0].msg;
    if (c.code == kReportFatal) {
      EXPECT_EQ(AfterNetErrno(r[0].msg), "network wait timeout");
    }
    // Neither a timeout, an interrupt nor an end of stream delivers bytes, so first_read_done
    // stays unset.
    EXPECT_EQ(Find(r, kReportRecPacket), nullptr) << c.name;
    ffurl_closep(&h_);
    if (!c.peer_closes)
      close(peer);
  }
}

// A peer that is gone: the send fails with an error, never a signal.
TEST_F(TcpTest, SendToAClosedPeerFailsWithoutSigpipe) {
  Listener server;
  ASSERT_EQ(Open(Url(server.port())), 0);
  int peer = server.Accept();
  // Linger switched on with zero seconds makes close send a reset instead of an orderly end.
  linger reset = {1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close(peer);
  std::string block(65536, 'x');
  int ret = 0;
  // The first writes may still be accepted into the socket buffer before the reset is noticed,
  // hence the loop; 64 blocks of 64 KiB, 4 MiB, bound it.
  for (int i = 0; i < 64 && ret >= 0; ++i) {
    ret = ffurl_write(h_, reinterpret_cast<const unsigned char*>(block.data()),
                      block.size());
  }
  ASSERT_LT(ret, 0);
  // Once reset, the socket answers EPIPE, which would raise the signal.
  EXPECT_EQ(ffurl_write(h_, reinterpret_cast<const unsigned char*>("x"), 1),
            AVERROR(EPIPE));
  std::vector<ParsedReport> r = Parse(app_.reports());
  const ParsedReport* fatal = Find(r, kReportFatal);
  ASSERT_NE(fatal, nullptr);
  EXPECT_NE(fatal->msg.find("socket send failed"), std::string::npos);
  int sends = 0;
  for (const ParsedReport& p : r)
    sends += p.code == kReportSendPacket;
  // Many writes, one report: first_write_done is set by the first send.
  EXPECT_EQ(sends, 1);
}

struct HookCall {
  uint64_t net_point;
  int fd;
  int peer_errno;  // getpeername's, before the connect
  int nodelay;     // TCP_NODELAY as the hook finds it
};
// A hook is a plain function pointer and cannot capture test state, so its calls are kept in a
// global that the hook tests clear first.
std::vector<HookCall>* g_hook_calls = new std::vector<HookCall>;

void RecordHook(uint64_t net_point, int32_t fd) {
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  int peer_errno =
      getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) ? errno : 0;
  int nodelay = -1;
  socklen_t optlen = sizeof(nodelay);
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &optlen);
  g_hook_calls->push_back({net_point, fd, peer_errno, nodelay});
}

// Never registered. A call would leave an entry in the list and fail the empty check.
void UnregisteredHook(uint64_t net_point, int32_t fd) {
  g_hook_calls->push_back({net_point, fd, -1, -1});
}

// The set_ap_fun option is a number, so the address goes in as decimal text.
std::string AddressText(MxNetPointHook hook) {
  return std::to_string(reinterpret_cast<uintptr_t>(hook));
}

TEST_F(TcpTest, NetPointHookSeesTheSocketBeforeOptionsAndConnect) {
  mx_register_address(reinterpret_cast<const void*>(RecordHook),
                      kMxAddressNetPointHook);
  Listener server;
  g_hook_calls->clear();
  ASSERT_EQ(Open(Url(server.port()), {{"net_point", "7"},
                                      {"set_ap_fun", AddressText(RecordHook)},
                                      {"tcp_nodelay", "1"}}),
            0);
  ASSERT_EQ(g_hook_calls->size(), 1u);
  const HookCall& call = (*g_hook_calls)[0];
  EXPECT_EQ(call.net_point, 7u);
  EXPECT_EQ(call.fd, ffurl_get_file_handle(h_));
  // ENOTCONN and nodelay 0 show the hook ran before the connect and before the options; the 1 read
  // afterwards shows the option was then applied to the same socket.
  EXPECT_EQ(call.peer_errno, ENOTCONN);
  EXPECT_EQ(call.nodelay, 0);
  int nodelay = 0;
  socklen_t optlen = sizeof(nodelay);
  getsockopt(call.fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &optlen);
  EXPECT_EQ(nodelay, 1);
  ffurl_closep(&h_);

  struct Case {
    const char* name;
    std::string net_point;
    std::string hook;
    bool logged;  // the unregistered address is named in a log line
  } not_called[] = {
      {"net point 0", "0", AddressText(RecordHook), false},
      {"no hook", "7", "0", false},
      {"unregistered hook", "7", AddressText(UnregisteredHook), true},
  };
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_DEBUG);  // the hook line is at info level
  for (const Case& c : not_called) {
    LogCapture log;
    g_hook_calls->clear();
    // No one accepts these connections: the kernel completes them from the listen backlog, so the
    // open still succeeds.
    ASSERT_EQ(Open(Url(server.port()),
                   {{"net_point", c.net_point}, {"set_ap_fun", c.hook}}),
              0)
        << c.name;
    EXPECT_TRUE(g_hook_calls->empty()) << c.name;
    EXPECT_EQ(log.Contains("is not registered"), c.logged) << c.name;
    EXPECT_TRUE(log.Contains("func:" + c.hook + ",net point:" + c.net_point))
        << c.name;
    ffurl_closep(&h_);
  }
  av_log_set_level(level);
  mx_unregister_address(reinterpret_cast<const void*>(RecordHook),
                        kMxAddressNetPointHook);
}

// Several addresses: attempts in turn until one answers, each socket seen
// by the hook; the family report names the first address.
TEST_F(TcpTest, ParallelConnectFallsBackToTheAddressThatAnswers) {
  mx_register_address(reinterpret_cast<const void*>(RecordHook),
                      kMxAddressNetPointHook);
  lorvan::SetHostLookupForTesting(
      [](const std::string& host, lorvan::HostEntry* entry) {
        entry->addresses = {"::1", "127.0.0.1"};
        return host == "two.test";
      });
  Listener server;
  g_hook_calls->clear();
  int ret = Open("tcp://two.test:" + std::to_string(server.port()),
                 {{"net_point", "3"}, {"set_ap_fun", AddressText(RecordHook)}});
  lorvan::SetHostLookupForTesting(nullptr);
  mx_unregister_address(reinterpret_cast<const void*>(RecordHook),
                        kMxAddressNetPointHook);
  ASSERT_EQ(ret, 0);
  std::vector<ParsedReport> r = Reports();
  EXPECT_EQ(Find(r, kReportFamily)->msg, "6");
  EXPECT_EQ(Find(r, kReportHost)->msg, "two.test");
  EXPECT_EQ(Find(r, kReportIp)->msg, "127.0.0.1");
  // An attempt that fails on the way to a success raises no fatal report.
  EXPECT_EQ(Find(r, kReportFatal), nullptr);
  // One call per address, and the last one saw the socket that won.
  ASSERT_EQ(g_hook_calls->size(), 2u);
  EXPECT_EQ(g_hook_calls->back().fd, ffurl_get_file_handle(h_));
}

TEST_F(TcpTest, ListenWithoutAcceptingThenAcceptClients) {
  const int port = media_ext_testing::FreePort();
  ASSERT_EQ(Open(Url(port, "?listen=2")), 0);
  std::vector<ParsedReport> r = Reports();
  // A listening socket has no peer, so get_add_info leaves the zeroed fields alone.
  EXPECT_EQ(Find(r, kReportIp)->msg, "");
  EXPECT_EQ(Find(r, kReportPort)->msg, "0");
  EXPECT_EQ(Find(r, kReportFd)->msg, std::to_string(ffurl_get_file_handle(h_)));

  // The client can connect before anyone accepts, since the backlog holds it; no second thread is
  // needed.
  int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  URLContext* c = nullptr;
  ASSERT_EQ(ffurl_accept(h_, &c), 0);
  ASSERT_EQ(ffurl_handshake(c), 0);
  SendAll(client, "abc");
  unsigned char buf[8];
  EXPECT_EQ(ffurl_read(c, buf, sizeof(buf)), 3);
  // Holds only because tcp_accept copies the pointer, as no appctx option was given to this
  // context.
  EXPECT_EQ(ff_url_get_app_ctx(c), app_.ctx());
  ffurl_closep(&c);
  close(client);

  // A failed accept raises its report on the listening context.
  app_.clear();
  // No client is waiting now, so accept has to wait and the callback ends it at once.
  h_->interrupt_callback = {InterruptNow, nullptr};
  EXPECT_EQ(ffurl_accept(h_, &c), AVERROR_EXIT);
  EXPECT_EQ(c, nullptr);
  r = Reports();
  const ParsedReport* fatal = Find(r, kReportFatal);
  ASSERT_NE(fatal, nullptr);
  EXPECT_EQ(fatal->handle, h_->log_handle);
  EXPECT_EQ(
      fatal->msg.rfind("ret:" + std::to_string(AVERROR_EXIT) + " neterrno:", 0),
      0u);
  EXPECT_EQ(AfterNetErrno(fatal->msg), "ff_accept failed");
}

// A port another socket listens on cannot be bound, in either mode.
TEST_F(TcpTest, ListenOnATakenPortFails) {
  Listener taken;
  for (const char* mode : {"?listen=2", "?listen=1"}) {
    app_.clear();
    // Linux refuses the bind even with SO_REUSEADDR while another socket listens on the port. The
    // two modes differ in the call that fails and so in the text.
    EXPECT_EQ(Open(Url(taken.port(), mode)), AVERROR(EADDRINUSE)) << mode;
    std::vector<ParsedReport> r = Reports();
    const ParsedReport* fatal = Find(r, kReportFatal);
    ASSERT_NE(fatal, nullptr) << mode;
    EXPECT_EQ(AfterNetErrno(fatal->msg), std::string(mode) == "?listen=2"
                                             ? "ff_listen failed"
                                             : "ff_listen_bind failed");
  }
}

TEST_F(TcpTest, ListenAcceptsOneClientAndReadsItsBytes) {
  const int port = media_ext_testing::FreePort();
  media_ext_testing::AcceptSignal listening;
  // In mode 1 the open does not return until a client connects, so it runs on its own thread while
  // this one plays the client.
  std::future<int> opened = std::async(std::launch::async, [&] {
    return Open(Url(port, "?listen=1"), {}, &h_, listening.callback());
  });
  // Connecting before the port is bound would be refused, so the client waits for the signal that
  // the open is already waiting.
  listening.Wait();
  int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  SendAll(client, "hello listener");
  // get() ends the other thread's work, so h_ and the reports can be read from here on without a
  // race.
  ASSERT_EQ(opened.get(), 0);
  unsigned char buf[64];
  // The bytes may arrive in pieces; ffurl_read_complete goes on until all 14 are there.
  int n = ffurl_read_complete(h_, buf, 14);
  ASSERT_EQ(n, 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "hello listener");
  std::vector<ParsedReport> r = Reports();
  EXPECT_EQ(Find(r, kReportIp)->msg, "127.0.0.1");
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  EXPECT_EQ(Find(r, kReportPort)->msg, std::to_string(ntohs(local.sin_port)));
  close(client);
}

TEST(AddInfoTest, FilledOnlyForAPeer) {
  // Marker values, so a field that was left alone can be told from one that was written.
  const AddInfo untouched = {99, "unchanged", 99, 99};
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  AddInfo info = untouched;
  // A pipe is no socket, so getpeername fails and nothing is written.
  get_add_info(pipe_fds[0], &info);
  EXPECT_EQ(info.fd, 99);
  EXPECT_STREQ(info.ip, "unchanged");
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  // A peer of another family: only the socket.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  info = untouched;
  get_add_info(pair[0], &info);
  EXPECT_EQ(info.fd, pair[0]);
  EXPECT_EQ(info.family, 99);
  EXPECT_STREQ(info.ip, "unchanged");
  EXPECT_EQ(info.port, 99);
  close(pair[0]);
  close(pair[1]);

  // The connection is never accepted; being established by the kernel is enough for it to have a
  // peer.
  Listener server;
  int client = ConnectTo(server.port());
  info = untouched;
  get_add_info(client, &info);
  EXPECT_EQ(info.fd, client);
  EXPECT_EQ(info.family, AF_INET);
  EXPECT_STREQ(info.ip, "127.0.0.1");
  EXPECT_EQ(info.port, server.port());
  close(client);
}

}  // namespace
