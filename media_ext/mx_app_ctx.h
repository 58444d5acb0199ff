// The application context record through which the player core, the output
// devices and the media extensions reach back into the plug-in instance
// without knowing it, and the codes they report with. Shared as plain
// C-style data.
//
// Texts that replace an asker's buffers (NextUrlInfo's url and host) are
// allocated with av_malloc; the asker frees them with av_free.
#ifndef LORVAN_MEDIA_EXT_MX_APP_CTX_H_
#define LORVAN_MEDIA_EXT_MX_APP_CTX_H_

#include <cstdint>

struct APPCtx {
  int32_t refCount;  // changed only by compare-and-swap
  void (*release)(APPCtx* ctx);
  void* owner;  // first argument of every callback below
  char* logPath;
  void* (*getAppValue)(void* owner, int32_t key);
  void (*recvMessage)(void* owner, int32_t type, int32_t code, void* data);
  void (*postInfo)(void* owner, int32_t code, const char* text, int32_t len);
  void (*onThreadStart)(void* owner, const char* name);
  void (*onThreadEnd)(void* owner, const char* name);
};

// One next-URL request.
struct NextUrlInfo {
  char* url;
  int32_t urlSize;
  char* host;
  int32_t hostSize;
  int32_t code;
  int64_t param;
  uint64_t netPoint;
};

// getAppValue keys.
enum AppValueKey : int32_t {
  kAppValueNextUrlFunc = 23,  // int32_t (*)(void* owner, NextUrlInfo*)
  kAppValueInstance = 34,     // the plug-in instance
};

// The code a next-URL asker polls with, and the pending answer's empty code.
constexpr int32_t kNextUrlPending = -35;

// Report codes; the page receives the name of each beside it.
enum ReportCode : int32_t {
  kReportRespHeader = 0,
  kReportReqHeader = 1,
  kReportHttpCode = 2,
  kReportMvid = 3,
  kReportFileSize = 4,
  kReportUrl = 5,
  kReportFamily = 6,
  kReportPort = 7,
  kReportFd = 8,
  kReportDnsFrom = 9,
  kReportDnsParser = 10,
  kReportIp = 11,
  kReportHost = 12,
  kReportFormat = 13,
  kReportSendPacket = 14,
  kReportRecPacket = 15,
  kReportVRenderStart = 16,
  kReportARenderStart = 17,
  kReportStartPlay = 18,
  kReportEndPlay = 19,
  kReportRetryTimes = 20,
  kReportACodec = 21,
  kReportVCodec = 22,
  kReportDnsSt = 23,
  kReportDnsEt = 24,
  kReportBuffing = 25,
  kReportPrepare = 26,
  kReportComplete = 27,
  kReportErrorInfo = 28,
  kReportLocation = 29,
  kReportReferer = 30,
  kReportDenyReason = 31,
  kReportErrorCode = 32,
  kReportTracEnd = 33,
  kReportFatal = 34,
  kReportTrace = 35,
  kReportAvLogTracEnd = 36,
  kReportTcpConnect = 37,
  kReportTcpConnected = 38,
  kReportHttpConnect = 39,
  kReportHttpConnected = 40,
  kReportLoadStart = 41,
  kReportOpenedContext = 42,
  kReportCreate = 43,
  kReportRemoveTcpLog = 44,
  kReportBuffingStart = 45,
  kReportSeekComplete = 46,
  kReportPause = 47,
  kReportResume = 48,
  kReportSeekFail = 49,
  kReportClosed = 50,
  kReportPosition = 51,
  kReportFileHead = 52,
  kReportPlaybackRate = 53,
  kReportRequestRange = 54,
  kReportResponseRange = 55,
  kReportDuration = 56,
  kReportCurrentPosition = 57,
  kReportTrack = 58,
  kReportStartPosition = 59,
  kReportDataCount = 60,
  kReportCodeCount = 61,
};

#endif  // LORVAN_MEDIA_EXT_MX_APP_CTX_H_
