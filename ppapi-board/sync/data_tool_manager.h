// The sync manager as the board sees it: it is told the class, the board
// instance, documents, pages and every change of a drawn object, and gives
// each queued object its sync key. Until the data channel is built it acts
// as with the channel closed: it queues nothing and every key and JSON text
// is empty. Operations are virtual so tests can record them (sync/testing).
// The operations on drawn objects that take a PathType or a ToolPath are
// added with those records.
#ifndef LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_H_
#define LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/skia/sk_types.h"

#include "ppapi-board/sync/service_slot.h"

class WBInstance;
class WBPage;

// Instance, Destroy and SetInstanceForTesting come from SyncService.
class DataToolManager : public SyncService<DataToolManager> {
 public:
  // Journal object id -> sync key.
  using IdMap = std::map<std::string, std::string>;

  virtual ~DataToolManager();

  // Set-up.
  virtual void SetClassId(const std::string& class_id);
  virtual void SetWbInstance(WBInstance* instance);
  virtual void EmptyInstance(WBInstance* instance);
  virtual void SetCdnHostName(const std::vector<std::string>& host_names);

  // Documents and pages.
  virtual void AddDocContent(int32_t doc_id,
                             int32_t total_pages,
                             const std::string& prefix_url);
  virtual void UpdatePageShowRect(int32_t doc_id,
                                  int32_t page_index,
                                  const SkRect& show_rect,
                                  int32_t page_sync_id);
  virtual void RestoreCommonToolContents(std::shared_ptr<WBPage> page,
                                         IdMap& ids,
                                         bool force);
  virtual void ResetAllContents(IdMap& ids, std::shared_ptr<WBPage> page);
  virtual std::string GetDataJson();

  // Drawn objects; each answers the object's sync key, empty when nothing
  // was queued.
  virtual std::string AddImageToolContent(const std::string& file_path,
                                          SkPoint top_left,
                                          SkPoint bottom_right,
                                          WBPage* page);
  virtual std::string AddTextToolContent(SkPoint point,
                                         float font_size,
                                         SkColor color,
                                         const std::vector<std::string>& lines,
                                         WBPage* page);
  virtual std::string UpdateTextToolContent(
      WBPage* page,
      const std::string& key,
      const std::vector<std::string>& lines,
      int32_t page_sync_id);
  virtual void PushLaserToolContent(WBPage* page,
                                    SkPoint point,
                                    const std::string& key,
                                    int32_t page_sync_id);
  virtual void RemoveLaserToolContent(WBPage* page,
                                      const std::string& key,
                                      int32_t page_sync_id);
  virtual void RemoveToolContents(const std::vector<std::string>& keys,
                                  WBPage* page,
                                  bool do_not_queue);
  virtual void UndoToolContents(const std::vector<std::string>& lines,
                                IdMap& ids,
                                WBPage* page,
                                bool clear_undo);
  virtual std::string GetPaintPathByToolId(const std::string& key);

 protected:
  friend class SyncService<DataToolManager>;
  DataToolManager();

 private:
  std::mutex lock_;
  WBInstance* instance_ = nullptr;
  std::string class_id_;
  std::vector<std::string> host_names_;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_H_
