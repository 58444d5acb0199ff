// Recording stand-ins for the three sync services: every call the board
// makes is appended to one shared call log, and objects that would be
// queued get the keys "k1", "k2", ... Install them before the module loads
// to see its start-up calls; the module's teardown destroys them.
#ifndef LORVAN_PPAPI_BOARD_SYNC_TESTING_FAKE_SYNC_H_
#define LORVAN_PPAPI_BOARD_SYNC_TESTING_FAKE_SYNC_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SyncCallLog {
 public:
  void Add(std::string call);
  std::vector<std::string> calls();
  void Clear();
  // The arguments of the last call of a kind whose logged text leaves
  // them out; empty when there was none since Clear.
  void SetDetail(const std::string& call, std::string detail);
  std::string Detail(const std::string& call);

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> details_;
};

// Installs fakes for BmpPush, DataPush and DataToolManager that write into
// `log`. Calls naming a board instance record it as "instance".
void InstallSyncFakes(std::shared_ptr<SyncCallLog> log);

#endif  // LORVAN_PPAPI_BOARD_SYNC_TESTING_FAKE_SYNC_H_
