// The board's recorder of changes for the board-data channel: it turns each
// change the board and its tools report into a queued record (ToolContent),
// gives every drawn object a sync identity (ToolConfig: object id, sync path
// and shared property) and writes the queue as sync JSON when the
// board-data pusher drains it. Nothing is queued unless a board is set and
// its data channel is open.
//
// Threads: every operation runs on the plug-in's main thread except
// GetDataJson (and the GetMouse* helpers it uses), which the pusher calls on
// its own. The queue and the object table have their own locks; the board
// is used only under the board lock, which EmptyInstance takes, so a pass
// never outlives its board. Lock order: board lock, then the board's own
// page or cursor lock; the board never calls in here holding its page lock.
//
// Operations are virtual so tests of the board can record them
// (sync/testing).
#ifndef LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_H_
#define LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/skia/skia.h"
#include "ppapi-board/record/tool_path.h"
#include "ppapi-board/sync/served_board.h"
#include "ppapi-board/sync/service_slot.h"
#include "ppapi-board/sync/sync_board.h"
#include "ppapi-board/sync/tool_content.h"

// Instance, Destroy and SetInstanceForTesting come from SyncService.
class DataToolManager : public SyncService<DataToolManager> {
 public:
  // Journal object id -> sync object id.
  using IdMap = std::map<std::string, std::string>;
  using PagePtr = std::shared_ptr<SyncPage>;

  // Records held while no client drains them; older ones give way.
  static constexpr size_t kMaxQueuedRecords = 100000;

  virtual ~DataToolManager();

  // Set-up.
  virtual void SetClassId(const std::string& class_id);
  virtual void SetWbInstance(SyncBoard* instance);
  virtual void EmptyInstance(SyncBoard* instance);
  virtual void SetCdnHostName(const std::vector<std::string>& host_names);
  virtual void ClearAllContents();

  // Documents and pages.
  virtual void AddKeyFrame();
  virtual void AddDocContent(int32_t doc_id,
                             int32_t max_page,
                             const std::string& url_prefix);
  virtual void AddPageContent(int32_t doc_id, int32_t page_no, SyncPage* page);
  virtual void RemovePageContent(const std::string& page_path, int32_t sync_id);
  virtual void UpdatePageShowRect(int32_t doc_id,
                                  int32_t page_no,
                                  const SkRect& show_rect,
                                  int32_t sync_id);
  virtual void RestoreCommonToolContents(PagePtr page, IdMap& ids, bool force);
  virtual void ResetAllContents(IdMap& ids, PagePtr page);
  virtual void HandleToolContents(const std::vector<std::string>& lines,
                                  IdMap& ids,
                                  const PagePtr& page);

  // Drawn objects; each answers the object id, empty when nothing was
  // queued.
  virtual std::string AddTextToolContent(SkPoint point,
                                         float font_size,
                                         SkColor color,
                                         const std::vector<std::string>& lines,
                                         SyncPage* page);
  virtual std::string AddPointsToolContent(int32_t path_type,
                                           const std::vector<SkPoint>& points,
                                           float width,
                                           SkColor color,
                                           SyncPage* page,
                                           bool solid);
  virtual std::string AddOvalToolContent(const SkRect& rect,
                                         float angle,
                                         SkPoint centre,
                                         float width,
                                         SkColor color,
                                         SyncPage* page,
                                         bool solid);
  virtual std::string AddImageToolContent(const std::string& file_name,
                                          SkPoint left_top,
                                          SkPoint right_bottom,
                                          SyncPage* page);
  virtual std::string AddCommonToolContent(SkPoint point,
                                           float width,
                                           int32_t path_type,
                                           SkColor color,
                                           SyncPage* page,
                                           bool solid,
                                           const std::string& text);
  // keepOut: the identity is made but the record is not queued.
  virtual std::string AddBrushToolContent(int32_t path_type,
                                          const SkPath& path,
                                          const std::vector<float>& widths,
                                          SkColor color,
                                          SyncPage* page,
                                          bool keep_out,
                                          const std::string& paint_path,
                                          float width_rate,
                                          float height_rate);
  // Names the stroke `object_id`; empty names the object made last.
  virtual std::string AppendToolContent(int32_t path_type,
                                        SkPoint point,
                                        float width,
                                        bool last,
                                        SyncPage* page,
                                        const std::string& object_id);
  virtual void PushLaserToolContent(SyncPage* page,
                                    SkPoint point,
                                    const std::string& object_id,
                                    int32_t sync_id);
  virtual void RemoveLaserToolContent(SyncPage* page,
                                      const std::string& object_id,
                                      int32_t sync_id);
  virtual std::string UpdateCommonToolContent(int32_t path_type,
                                              float width,
                                              SkPoint start,
                                              SkPoint end,
                                              int32_t sync_id,
                                              const std::string& object_id);
  virtual std::string AlterCommonToolContent(int32_t path_type,
                                             float width,
                                             SkPoint start,
                                             SkPoint end,
                                             int32_t sync_id,
                                             const std::string& object_id);
  virtual std::string UpdateTextToolContent(
      SyncPage* page,
      const std::string& object_id,
      const std::vector<std::string>& lines,
      int32_t sync_id);
  virtual void MoveToolContent(const std::vector<ToolPath*>& objects,
                               SyncPage* page);
  virtual void RemoveToolContents(const std::vector<std::string>& object_ids,
                                  SyncPage* page,
                                  bool keep_out);
  // `lines`: the undone record group ("CLEAR" included); restoreAll: the
  // group was a clear and `lines` are every record of the page up to it.
  virtual void UndoToolContents(const std::vector<std::string>& lines,
                                IdMap& ids,
                                const PagePtr& page,
                                bool restore_all);
  // The restore of a clear's undo: `objects`, what the page puts back of
  // its `lines` records (none: nothing is restored). `ids` gets the sync
  // key of each object the peers get again and loses the others.
  virtual void RestoreToolContents(size_t lines,
                                   const ToolPathList& objects,
                                   IdMap& ids,
                                   const PagePtr& page);
  virtual std::string HandleToolContentsAdd(const ToolPath& object,
                                            const PagePtr& page);
  virtual std::string GetPaintPathByToolId(const std::string& object_id);
  virtual std::string GetPropertyIdByToolId(const std::string& object_id);

  // The pusher's side: the queued records and at most one cursor record as
  // one JSON array text; "" when there is nothing.
  virtual std::string GetDataJson();
  // Appends a cursor record when the cursor moved (a null value becomes an
  // array).
  bool GetMouseJson(nlohmann::json& records);
  // The current tool's mouse type; adds its hot-spot offsets to x and y.
  int32_t GetMouseType(int32_t& x, int32_t& y);

  // Helpers with fixed answers.
  static std::string GetPropertyJsonStr(int32_t line_width,
                                        int32_t show_width,
                                        int32_t show_height,
                                        bool smooth,
                                        SkColor color);
  static std::string GetHexColorStr(SkColor color);
  static int32_t GetToolContentType(int32_t path_type);
  static std::string GetTextToolString(const std::vector<std::string>& lines);
  static std::vector<SkPoint> GetToolContentPoints(int32_t path_type,
                                                   float width,
                                                   SkPoint start,
                                                   SkPoint end);

 protected:
  friend class SyncService<DataToolManager>;
  DataToolManager();

 private:
  // What one pass or one operation reads of the board, under the board
  // lock.
  struct BoardFacts {
    bool present = false;
    bool open = false;
    int32_t factor = 1;
    float scale = 1;
    SkPoint cursor{0, 0};
    int32_t toolType = 0;
    SkISize canvas = SkISize::Make(-1, -1);
  };
  struct Property {
    std::string id;
    bool announced = false;
  };

  BoardFacts ReadBoard(bool for_pass);
  bool Open();
  bool IsSamePath(SyncPage* page);
  std::string GetToolContentId(bool increment);
  bool GetPropertyId(const std::string& text, std::string& id);
  void AddDocInfoVec(int32_t doc_id,
                     int32_t max_page,
                     const std::string& url_prefix);
  std::string AddToolConfig(SyncPage* page,
                            int32_t path_type,
                            SkColor color,
                            float line_width,
                            bool dash,
                            const std::string& paint_path,
                            float width_rate,
                            float height_rate,
                            bool announce);
  std::unique_ptr<ToolContent> NewRecord(const char* action,
                                         const std::string& object_id,
                                         int32_t sync_id);
  // Answers the record's object id.
  std::string Queue(std::unique_ptr<ToolContent> record);
  // The gate of an operation on a page's object.
  bool Tracked(SyncPage* page, BoardFacts& board);
  // A new object's identity and its "Add" record.
  std::unique_ptr<ToolContent> NewObjectRecord(
      SyncPage* page,
      int32_t path_type,
      SkColor color,
      float line_width,
      bool dash,
      const std::string& paint_path = std::string(),
      float width_rate = 1,
      float height_rate = 1,
      bool announce = true);
  // A new object's "Add" record with its points (truncated), text and
  // matrix, queued when the page is tracked; its object id, else "".
  std::string QueueObject(SyncPage* page,
                          int32_t path_type,
                          SkColor color,
                          float line_width,
                          bool dash,
                          const std::vector<SkPoint>& points,
                          const std::string& text = std::string(),
                          std::vector<int32_t> matrix = {});
  // Appends the points divided by `scale`, truncated when asked.
  static void PushPoints(ToolContent& record,
                         const std::vector<SkPoint>& points,
                         float scale,
                         bool truncate);
  std::string QueueShape(const char* action,
                         int32_t path_type,
                         float width,
                         SkPoint start,
                         SkPoint end,
                         int32_t sync_id,
                         const std::string& object_id,
                         bool identity);
  // The key pair of a move or remove record: property id and object id.
  std::pair<std::string, std::string> KeyPair(const std::string& object_id,
                                              const std::string& property_id,
                                              const std::string& paint_path);
  bool FindConfig(const std::string& object_id, ToolConfig& out);
  void RestorePage(const PagePtr& page, IdMap& ids);
  bool GetMouseJson(nlohmann::json& records, const BoardFacts& board);

  ServedBoard served_;
  std::atomic<bool> mouse_add_pending_{true};
  int32_t object_counter_ = 0;
  std::mutex queue_lock_;
  std::mutex table_lock_;
  std::deque<std::unique_ptr<ToolContent>> queue_;  // under queue_lock_
  bool overflowed_ = false;                         // under queue_lock_
  std::map<std::string, std::unique_ptr<ToolConfig>> table_;  // table_lock_
  std::vector<std::string> cdn_hosts_;
  std::vector<DocInfo> docs_;
  std::map<std::string, Property> properties_;
  int64_t property_counter_ = 0;
  int32_t tracked_doc_ = -1;
  int32_t tracked_page_ = -1;
  // The pusher's own.
  float last_cursor_x_ = 0;
  float last_cursor_y_ = 0;
  std::string class_id_;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_H_
