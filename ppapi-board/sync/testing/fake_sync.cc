/*
 * Records what a board asks of its three sync services, without real capture threads or queues
 * behind most calls. InstallSyncFakes puts one subclass of each service in place, and all three
 * write readable lines into one SyncCallLog, so the order of calls across services can be checked.
 * Most overrides only record; a few also hand the call on to the real base class. The tool manager
 * also answers new objects with made-up keys, which the board passes back in later append, update
 * and remove calls.
 */
#include "ppapi-board/sync/testing/fake_sync.h"

#include <cstdio>
#include <map>

#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/sync/data_push.h"
#include "ppapi-board/sync/data_tool_manager.h"

void SyncCallLog::Add(std::string call) {
  // The lock allows services on different threads to share one log; lines stand in the order in
  // which their callers got the lock.
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> SyncCallLog::calls() {
  std::lock_guard<std::mutex> hold(lock_);
  // Returns a copy made under the lock, so a test can walk the list while services go on adding to
  // it.
  return calls_;
}

void SyncCallLog::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  // Both containers are emptied under one hold, so no reader sees the calls gone but their details
  // still there.
  calls_.clear();
  details_.clear();
}

void SyncCallLog::SetDetail(const std::string& call, std::string detail) {
  std::lock_guard<std::mutex> hold(lock_);
  // Assigning replaces an earlier detail, so two calls of one kind leave only the second one's
  // arguments.
  details_[call] = std::move(detail);
}

std::string SyncCallLog::Detail(const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  // Looks up with find, since operator[] would add an empty entry for a call that was never made.
  auto found = details_.find(call);
  return found == details_.end() ? std::string() : found->second;
}

namespace {

// Bitmap pusher whose instance and cursor calls still reach BmpPush after being recorded. The
// start of capture, the capture position, the user id and the pipe name stop here and show up only
// in the log.
class FakeBmpPush : public BmpPush {
 public:
  explicit FakeBmpPush(std::shared_ptr<SyncCallLog> log)
      : log_(std::move(log)) {}
  // The fake holds its own reference to the log, so this line can be written even if the test has
  // already let go of the log.
  ~FakeBmpPush() override { log_->Add("BmpPush::Destroy"); }
  void StartCapture() override { log_->Add("BmpPush::StartCapture"); }
  // Recorded first, then passed on, so the base class works with the same instance as in a real
  // run. EmptyInstance must do likewise, or the base would not hear that the instance is going.
  void SetWbInstance(WBInstance* instance) override {
    log_->Add("BmpPush::SetWbInstance");
    BmpPush::SetWbInstance(instance);
  }
  void EmptyInstance(WBInstance* instance) override {
    log_->Add("BmpPush::EmptyInstance");
    BmpPush::EmptyInstance(instance);
  }
  void SetCapturePos(int32_t top, int32_t height) override {
    log_->Add("BmpPush::SetCapturePos(" + std::to_string(top) + "," +
              std::to_string(height) + ")");
  }
  void UpdateUserId(const std::string& user_id) override {
    log_->Add("BmpPush::UpdateUserId(" + user_id + ")");
  }
  void SetWbPipeName(const std::string& name) override {
    log_->Add("BmpPush::SetWbPipeName(" + name + ")");
  }
  std::unique_ptr<pp::ImageData> GetCursorImage(CursorType kind,
                                                WBInstance* instance) override {
    // The kind is logged as its number, while the image itself comes from the real implementation.
    log_->Add("BmpPush::GetCursorImage(" + std::to_string(kind) + ")");
    return BmpPush::GetCursorImage(kind, instance);
  }

 private:
  std::shared_ptr<SyncCallLog> log_;
};

// Data pusher that records its calls; only EmptyInstance goes on to DataPush. Starting, setting
// the instance and resetting have no effect beyond their log line.
class FakeDataPush : public DataPush {
 public:
  explicit FakeDataPush(std::shared_ptr<SyncCallLog> log)
      : log_(std::move(log)) {}
  ~FakeDataPush() override { log_->Add("DataPush::Destroy"); }
  void StartCapture() override { log_->Add("DataPush::StartCapture"); }
  void SetWbInstance(WBInstance* instance) override {
    log_->Add("DataPush::SetWbInstance");
  }
  void EmptyInstance(WBInstance* instance) override {
    log_->Add("DataPush::EmptyInstance");
    DataPush::EmptyInstance(instance);
  }
  void Reset() override { log_->Add("DataPush::Reset"); }

 private:
  std::shared_ptr<SyncCallLog> log_;
};

// Joins with "|" for the log: {"a", "b"} becomes "a|b". The separator depends on the text so far,
// not on the position, so empty items at the front leave no trace: {"", "b"} gives "b", while
// {"a", ""} gives "a|".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : "|") + item;
  return text;
}

// Tool manager that queues nothing: its overrides turn arguments into a log line, and those adding
// an object return a key from Keyed. Only EmptyInstance also runs the base version.
class FakeDataToolManager : public DataToolManager {
 public:
  explicit FakeDataToolManager(std::shared_ptr<SyncCallLog> log)
      : log_(std::move(log)) {}
  ~FakeDataToolManager() override { log_->Add("DataToolManager::Destroy"); }

  void SetClassId(const std::string& class_id) override {
    log_->Add("DataToolManager::SetClassId(" + class_id + ")");
  }
  void SetWbInstance(SyncBoard*) override {
    log_->Add("DataToolManager::SetWbInstance");
  }
  void EmptyInstance(SyncBoard* instance) override {
    log_->Add("DataToolManager::EmptyInstance");
    DataToolManager::EmptyInstance(instance);
  }
  void SetCdnHostName(const std::vector<std::string>& names) override {
    log_->Add("DataToolManager::SetCdnHostName(" + Joined(names) + ")");
  }
  void AddDocContent(int32_t doc_id,
                     int32_t total_pages,
                     const std::string& prefix_url) override {
    log_->Add("DataToolManager::AddDocContent(" + std::to_string(doc_id) + "," +
              std::to_string(total_pages) + "," + prefix_url + ")");
  }
  void UpdatePageShowRect(int32_t doc_id,
                          int32_t page_index,
                          const SkRect&,
                          int32_t) override {
    // Only the document and page are logged; the rectangle and the last argument are left out, so
    // a test can't tell from the log what they were.
    log_->Add("DataToolManager::UpdatePageShowRect(" + std::to_string(doc_id) +
              "," + std::to_string(page_index) + ")");
  }
  void RestoreCommonToolContents(PagePtr, IdMap&, bool force) override {
    log_->Add(std::string("DataToolManager::RestoreCommonToolContents(") +
              (force ? "force" : "") + ")");
  }
  void ResetAllContents(IdMap&, PagePtr) override {
    log_->Add("DataToolManager::ResetAllContents");
  }
  // Not recorded, so a caller that polls for data adds nothing to the log.
  std::string GetDataJson() override { return std::string(); }
  std::string AddImageToolContent(const std::string& file_path,
                                  SkPoint,
                                  SkPoint,
                                  SyncPage*) override {
    return Keyed("AddImageToolContent(" + file_path + ")");
  }
  std::string AddTextToolContent(SkPoint,
                                 float,
                                 SkColor,
                                 const std::vector<std::string>& lines,
                                 SyncPage*) override {
    return Keyed("AddTextToolContent(" + Joined(lines) + ")");
  }
  std::string AddPointsToolContent(int32_t path_type,
                                   const std::vector<SkPoint>& points,
                                   float,
                                   SkColor,
                                   SyncPage*,
                                   bool) override {
    // Logs the number of points, not their positions: path type 3 with five points, as the first
    // object, gives "AddPointsToolContent(3,5)=k1" after the class name.
    return Keyed("AddPointsToolContent(" + std::to_string(path_type) + "," +
                 std::to_string(points.size()) + ")");
  }
  // Its numbers go to the detail "left:top:right:bottom,angle,x:y,width",
  // x:y the rotation centre.
  std::string AddOvalToolContent(const SkRect& bounds,
                                 float angle,
                                 SkPoint centre,
                                 float width,
                                 SkColor,
                                 SyncPage*,
                                 bool) override {
    // Eight floats in %g form take at most 12 characters each, which with seven separators makes
    // 103, so the text fits.
    char numbers[160];
    // Bounds 0,0,100,50 turned by 45 about 50,25 with width 2 read "0:0:100:50,45,50:25,2". %g
    // keeps six significant digits, so 1234.5678 appears as 1234.57.
    std::snprintf(numbers, sizeof numbers, "%g:%g:%g:%g,%g,%g:%g,%g",
                  bounds.fLeft, bounds.fTop, bounds.fRight, bounds.fBottom,
                  angle, centre.fX, centre.fY, width);
    // Stored before the call is logged, so whoever sees the call in the log also finds its detail.
    // The name to ask for has no "DataToolManager::" in front.
    log_->SetDetail("AddOvalToolContent", numbers);
    return Keyed("AddOvalToolContent");
  }
  std::string AddCommonToolContent(SkPoint,
                                   float,
                                   int32_t path_type,
                                   SkColor,
                                   SyncPage*,
                                   bool,
                                   const std::string&) override {
    return Keyed("AddCommonToolContent(" + std::to_string(path_type) + ")");
  }
  std::string AddBrushToolContent(int32_t path_type,
                                  const SkPath& path,
                                  const std::vector<float>&,
                                  SkColor,
                                  SyncPage*,
                                  bool keep_out,
                                  const std::string& paint_path,
                                  float,
                                  float) override {
    // Path type 2, a path of four points, keep_out set and paint path "p.png" give
    // "AddBrushToolContent(2,4,held,p.png)=k1" for the first object. The key is needed below to
    // file the paint path under it.
    std::string key =
        Keyed("AddBrushToolContent(" + std::to_string(path_type) + "," +
              std::to_string(path.countPoints()) + (keep_out ? ",held" : "") +
              (paint_path.empty() ? "" : "," + paint_path) + ")");
    if (!paint_path.empty())
      paint_paths_[key] = paint_path;
    return key;
  }
  // The paint path a stroke was registered under.
  std::string GetPaintPathByToolId(const std::string& key) override {
    // An unknown key and a stroke added without a paint path both answer with an empty string.
    auto found = paint_paths_.find(key);
    return found == paint_paths_.end() ? std::string() : found->second;
  }
  // "(kind,x:y,width[,last],key)"; returns the key it was given.
  std::string AppendToolContent(int32_t path_type,
                                SkPoint point,
                                float width,
                                bool last,
                                SyncPage*,
                                const std::string& key) override {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%d,%g:%g,%g", path_type, point.fX,
                  point.fY, width);
    // Kind 1 at 10,20.5 with width 3 as the last point of k2 reads "(1,10:20.5,3,last,k2)". No new
    // key is drawn, so the stroke keeps the one it was given when added.
    log_->Add("DataToolManager::AppendToolContent(" + std::string(numbers) +
              (last ? ",last," : ",") + key + ")");
    return key;
  }
  std::string UpdateCommonToolContent(int32_t,
                                      float,
                                      SkPoint,
                                      SkPoint,
                                      int32_t,
                                      const std::string& key) override {
    log_->Add("DataToolManager::UpdateCommonToolContent(" + key + ")");
    return key;
  }
  std::string AlterCommonToolContent(int32_t,
                                     float,
                                     SkPoint,
                                     SkPoint,
                                     int32_t,
                                     const std::string& key) override {
    log_->Add("DataToolManager::AlterCommonToolContent(" + key + ")");
    return key;
  }
  void MoveToolContent(const std::vector<ToolPath*>& objects,
                       SyncPage*) override {
    // Logs only how many objects moved; the pointers are not followed.
    log_->Add("DataToolManager::MoveToolContent(" +
              std::to_string(objects.size()) + ")");
  }
  std::string UpdateTextToolContent(SyncPage*,
                                    const std::string& key,
                                    const std::vector<std::string>& lines,
                                    int32_t) override {
    log_->Add("DataToolManager::UpdateTextToolContent(" + key + "," +
              Joined(lines) + ")");
    return key;
  }
  void PushLaserToolContent(SyncPage*,
                            SkPoint,
                            const std::string& key,
                            int32_t) override {
    log_->Add("DataToolManager::PushLaserToolContent(" + key + ")");
  }
  void RemoveLaserToolContent(SyncPage*,
                              const std::string& key,
                              int32_t) override {
    log_->Add("DataToolManager::RemoveLaserToolContent(" + key + ")");
  }
  void RemoveToolContents(const std::vector<std::string>& keys,
                          SyncPage*,
                          bool do_not_queue) override {
    // Keys k1 and k2 with do_not_queue set read "(k1|k2,held)". Paint paths filed under removed
    // keys stay in place.
    log_->Add("DataToolManager::RemoveToolContents(" + Joined(keys) +
              (do_not_queue ? ",held" : "") + ")");
  }
  void UndoToolContents(const std::vector<std::string>& lines,
                        IdMap&,
                        const PagePtr&,
                        bool clear_undo) override {
    // Three lines with clear_undo set read "UndoToolContents(3,clear)"; the lines' text is not
    // logged.
    log_->Add("DataToolManager::UndoToolContents(" +
              std::to_string(lines.size()) + (clear_undo ? ",clear" : "") +
              ")");
  }
  // The same record: a clear's undo, its lines read by the page.
  void RestoreToolContents(size_t lines,
                           const ToolPathList&,
                           IdMap&,
                           const PagePtr&) override {
    log_->Add("DataToolManager::UndoToolContents(" + std::to_string(lines) +
              ",clear)");
  }

 protected:
  // Records the call and answers the next key.
  std::string Keyed(const std::string& call) {
    // One counter serves all kinds of objects, so an image and then a text get k1 and k2. Clearing
    // the log does not restart it.
    std::string key = "k" + std::to_string(++next_key_);
    log_->Add("DataToolManager::" + call + "=" + key);
    return key;
  }

 private:
  std::shared_ptr<SyncCallLog> log_;
  int next_key_ = 0;
  // Paint path by stroke key, filled by AddBrushToolContent for strokes that have one.
  std::map<std::string, std::string> paint_paths_;
};

}  // namespace

// Each fake takes its own share of the log, which therefore lives at least as long as the last of
// them.
void InstallSyncFakes(std::shared_ptr<SyncCallLog> log) {
  BmpPush::SetInstanceForTesting(new FakeBmpPush(log));
  DataPush::SetInstanceForTesting(new FakeDataPush(log));
  DataToolManager::SetInstanceForTesting(new FakeDataToolManager(log));
}
