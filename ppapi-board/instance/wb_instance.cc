/*
 * Takes a board from construction to destruction and routes the page's messages to its handlers.
 * The constructor fills the command table and prepares the text parts for object ids; from then on
 * HandleMessage looks up a message's funcName and runs the handler found. The destructor goes in
 * order through tools, shared services and the pages that may outlive the board. A process-wide
 * atomic pointer names the board locked for pushing, and the free functions read or clear it.
 */
#include "ppapi-board/instance/wb_instance.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/desktop/touch_board.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/sync/data_push.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/sync/service_slot.h"

std::atomic<WBInstance*> WBInstance::_lockPushInstance{nullptr};
std::atomic<bool> WBInstance::_autoStroke{false};

// Clears the pointer in one atomic step and only while it still names this instance, so another
// board locked in the meantime stays locked.
void ForgetLockedPushInstance(WBInstance* instance) {
  WBInstance* expected = instance;
  WBInstance::_lockPushInstance.compare_exchange_strong(expected, nullptr);
}

SyncBoard* LockedPushBoard() {
  return WBInstance::_lockPushInstance.load();
}

void ForgetLockedPushBoard(SyncBoard* board) {
  WBInstance* held = WBInstance::_lockPushInstance.load();
  // SyncBoard is the second base, so its address within the object can differ from the WBInstance
  // address; the cast makes the two comparable.
  if (held && static_cast<SyncBoard*>(held) == board)
    ForgetLockedPushInstance(held);
}

std::string getPrefix() {
  time_t now = static_cast<time_t>(lorvan::Clock::Get()->NowUnixMs() / 1000);
  struct tm local;
  char text[64] = "";
  if (!localtime_r(&now, &local) || !asctime_r(&local, text))
    return std::string();
  std::string prefix = text;
  if (!prefix.empty() && prefix.back() == '\n')
    prefix.back() = ' ';
  return prefix;
}

WBInstance::WBInstance(PP_Instance instance) : pp::Instance(instance) {
  WB_LOG("%d", pp_instance());
  FillCommandTable();
  _idPrefix = getPrefix();
  static std::atomic<uint32_t> boards{0};
  // Process ids repeat across process-id namespaces (containers, sandboxes)
  // and over time: a random part drawn once per process keeps two
  // processes' ids apart, whose lines would cancel in a shared journal.
  static const std::string process_tag = [] {
    uint64_t random = 0;
    // getrandom can fail on a signal or return fewer bytes than asked, so the draw repeats until
    // all eight have come.
    while (getrandom(&random, sizeof random, 0) !=
           static_cast<ssize_t>(sizeof random)) {
    }
    char text[17];
    snprintf(text, sizeof text, "%016llx",
             static_cast<unsigned long long>(random));
    return std::to_string(getpid()) + "-" + text;
  }();
  // In process 41 the second board gets ".41-", sixteen hexadecimal digits and ".2."; fetch_add
  // returns the old count, hence the + 1.
  _idTag =
      "." + process_tag + "." + std::to_string(boards.fetch_add(1) + 1) + ".";
}

WBInstance::~WBInstance() {
  WB_LOG("%d", pp_instance());
  // The shown page's tools go first, handing back what they hold.
  if (_currentPage) {
    std::unique_ptr<BaseTool> released = _currentPage->ReleaseTool();
    _currentPage->SetRemoteTool(nullptr);
  }
  {
    TouchBoardLock hold;
    TouchBoard::Instance()->EmptyInstance(this);
  }
  BmpPush::Instance()->EmptyInstance(this);
  DataPush::Instance()->EmptyInstance(this);
  DataToolManager::Instance()->EmptyInstance(this);
  // Journal tasks may hold pages past this board: they must not reach it,
  // nor may their cameras or snapshot threads (joined, then detached).
  for (const std::weak_ptr<WBPage>& made : _madePages) {
    if (std::shared_ptr<WBPage> page = made.lock())
      TellChangesWithoutRoom(*page);
  }
  // A second pass, so the messages about lost changes are posted before the first page is
  // detached.
  for (const std::weak_ptr<WBPage>& made : _madePages) {
    if (std::shared_ptr<WBPage> page = made.lock()) {
      page->JoinSnapshotThread();
      page->DetachInstance();
    }
  }
}

// The last moment the page can hear of what its board drew that the disk
// never took.
void WBInstance::TellChangesWithoutRoom(WBPage& page) {
  const size_t kept = ToolPathSerialize::Instance()->KeptAtTheEnd(&page);
  if (!kept)
    return;
  WB_LOG("%d, page %d-%d: %zu changes found no room before the end",
         pp_instance(), page.GetDocId(), page.GetPageIndex(), kept);
  pp::VarDictionary params;
  params.Set("docId", pp::Var(page.GetDocId()));
  params.Set("pageIndex", pp::Var(page.GetPageIndex()));
  // Capped because the Var takes the count as an int32_t.
  params.Set("changes",
             pp::Var(static_cast<int32_t>(std::min<size_t>(kept, INT32_MAX))));
  pp::VarDictionary message;
  message.Set("funcName", pp::Var("journalNoRoom"));
  message.Set("params", params);
  PostMessage(message);
}

bool WBInstance::Init(uint32_t argc, const char* argn[], const char* argv[]) {
  RequestInputEvents(PP_INPUTEVENT_CLASS_MOUSE);
  // For these classes the browser waits for HandleInputEvent's answer, and events it declines go
  // on to the page.
  RequestFilteringInputEvents(PP_INPUTEVENT_CLASS_WHEEL |
                              PP_INPUTEVENT_CLASS_KEYBOARD);
  return true;
}

void WBInstance::HandleMessage(const pp::Var& message) {
  if (!message.is_dictionary())
    return;
  pp::VarDictionary dictionary(message);
  // A missing key gives an undefined Var, which the string test below turns away like a number.
  pp::Var name = dictionary.Get("funcName");
  if (!name.is_string()) {
    WB_LOG("%d, funcNameVar is not a string", pp_instance());
    return;
  }
  auto command = _commands.find(name.AsString());
  if (command == _commands.end()) {
    WB_LOG("%d, cannot find %s function", pp_instance(),
           name.AsString().c_str());
    return;
  }
  // Without "params" the handler receives an undefined Var and must check it itself.
  command->second(dictionary.Get("params"));
}
