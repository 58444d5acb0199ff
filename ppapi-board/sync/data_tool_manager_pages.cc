// The sync manager's documents and pages: their records, the page
// snapshot a page switch or a login sends, and the records of an undo.
#include "ppapi-board/sync/data_tool_manager.h"

#include <utility>

#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/journaled_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager_internal.h"
#include "ppapi-board/sync/sync_json.h"
#include "ppapi-board/tools/image_tool.h"

namespace {

// The journal page of `page`, for the line reader and picture names.
std::shared_ptr<JournaledPage> JournalOf(SyncPage* page) {
  // A null page gives a null journal, so callers need no check of their own.
  return page ? page->JournalPage() : nullptr;
}

}  // namespace

// Documents and pages.

void DataToolManager::AddKeyFrame() {
  if (!Open())
    return;
  Queue(NewRecord("AddKeyFrame", std::string(), 0));
}

void DataToolManager::AddDocContent(int32_t doc_id,
                                    int32_t max_page,
                                    const std::string& url_prefix) {
  if (!Open())
    return;
  DTM_LOG("%s", "");
  auto record = NewRecord("AddDoc", std::string(), 0);
  record->docId = doc_id;
  record->maxPage = max_page;
  record->urlPrefix = url_prefix;
  for (const std::string& host : cdn_hosts_) {
    if (!host.empty())
      record->cdnHosts.push_back(host);
  }
  Queue(std::move(record));
  // Remembered so that ResetAllContents can announce the document again. A call on a closed board
  // returns earlier and leaves the list as it was.
  AddDocInfoVec(doc_id, max_page, url_prefix);
}

void DataToolManager::AddDocInfoVec(int32_t doc_id,
                                    int32_t max_page,
                                    const std::string& url_prefix) {
  for (DocInfo& doc : docs_) {
    // One entry per document id: a repeated id updates its entry in place and keeps its position,
    // so a snapshot does not announce the document twice.
    if (doc.docId == doc_id) {
      doc.maxPage = max_page;
      doc.urlPrefix = url_prefix;
      return;
    }
  }
  docs_.push_back({doc_id, max_page, url_prefix});
}

void DataToolManager::AddPageContent(int32_t doc_id,
                                     int32_t page_no,
                                     SyncPage* page) {
  if (!page || !Open())
    return;
  DTM_LOG("%s", "");
  // The page's own sync id is used here, where document, key frame and page removal records carry
  // 0.
  auto record = NewRecord("AddPage", std::string(), page->GetSyncId(false));
  record->docId = doc_id;
  record->pageNo = page_no;
  record->pageUrl = page->GetPageUrl();
  SkRect bg = page->BackgroundRect();
  SkRect show = page->GetShowRect();
  // Both rectangles are stored as left, top, right, bottom, the order UpdatePageShowRect also
  // uses.
  record->backgroundRect = {bg.fLeft, bg.fTop, bg.fRight, bg.fBottom};
  record->showRect = {show.fLeft, show.fTop, show.fRight, show.fBottom};
  Queue(std::move(record));
}

void DataToolManager::RemovePageContent(const std::string& page_path, int32_t) {
  if (!Open())
    return;
  auto record = NewRecord("RemovePage", std::string(), 0);
  // The path is taken ready-made, since the page being removed may no longer be the followed one;
  // the second parameter is ignored.
  record->pagePath = page_path;
  Queue(std::move(record));
}

void DataToolManager::UpdatePageShowRect(int32_t doc_id,
                                         int32_t page_no,
                                         const SkRect& show_rect,
                                         int32_t sync_id) {
  if (!Open())
    return;
  auto record = NewRecord("UpdatePageShowRect", std::string(), sync_id);
  record->docId = doc_id;
  record->pageNo = page_no;
  record->showRect = {show_rect.fLeft, show_rect.fTop, show_rect.fRight,
                      show_rect.fBottom};
  Queue(std::move(record));
}

void DataToolManager::RestoreCommonToolContents(PagePtr page,
                                                IdMap& ids,
                                                bool force) {
  DTM_LOG("%s", "");
  if (!page)
    return;
  int32_t doc = page->DocId();
  int32_t no = page->PageNo();
  // Switching to the page already followed does nothing, unless force asks for the page to be sent
  // again.
  if (doc == tracked_doc_ && no == tracked_page_ && !force)
    return;
  // The old path has to be built before the two tracked values are overwritten below. While either
  // is still -1 no page has been followed, and document 0, page 1 is removed instead.
  std::string old_path = tracked_doc_ == -1 || tracked_page_ == -1
                             ? sync_json::PagePath(0, 1)
                             : sync_json::PagePath(tracked_doc_, tracked_page_);
  tracked_doc_ = doc;
  tracked_page_ = no;
  RemovePageContent(old_path, 0);
  RestorePage(page, ids);
}

void DataToolManager::ResetAllContents(IdMap& ids, PagePtr page) {
  DTM_LOG("%s", "");
  // Without a document the page and its objects still make the snapshot:
  // every login gets the same one.
  if (!page)
    return;
  // AddDocContent records each document again in the list it walks.
  std::vector<DocInfo> docs = docs_;
  for (const DocInfo& doc : docs)
    AddDocContent(doc.docId, doc.maxPage, doc.urlPrefix);
  tracked_doc_ = page->DocId();
  tracked_page_ = page->PageNo();
  // Unlike a page switch, this removes the very page that RestorePage then announces, so peers
  // rebuild it from nothing.
  RemovePageContent(sync_json::PagePath(tracked_doc_, tracked_page_), 0);
  RestorePage(page, ids);
  // Makes the next cursor record an add, since peers that start from this snapshot have not been
  // given the cursor.
  mouse_add_pending_ = true;
}

// The part a page switch and a login snapshot share: the page announced
// anew, under new property ids, with every object of its journal.
void DataToolManager::RestorePage(const PagePtr& page, IdMap& ids) {
  // This must come before the objects are added, or they would go on using the old page's property
  // entries.
  properties_.clear();
  AddPageContent(page->DocId(), page->PageNo(), page.get());
  AddKeyFrame();
  // On a closed board nothing could be queued, so reading the journal is spared.
  if (!Open())
    return;
  std::vector<std::string> lines;
  ToolPathSerialize::Instance()->GetPageToolStrings(page->JournalPage(), lines);
  HandleToolContents(lines, ids, page);
}

void DataToolManager::HandleToolContents(const std::vector<std::string>& lines,
                                         IdMap& ids,
                                         const PagePtr& page) {
  if (!Open())
    return;
  ToolPathList objects;
  std::shared_ptr<JournaledPage> journal = JournalOf(page.get());
  for (const std::string& line : lines) {
    // The lines are replayed in full before anything is queued, so objects drawn before a clear
    // line never reach the peers.
    if (line == kClearLine)
      objects.clear();
    else if (!line.empty())
      GetToolPathFromString(line, objects, journal);
  }
  // Maps the journal's object id to the new sync key, replacing an older one. If the Add was
  // refused the key is empty, and RemoveToolContents skips empty keys.
  for (const ToolPathPtr& object : objects)
    ids[object->id] = HandleToolContentsAdd(*object, page);
}

std::string DataToolManager::HandleToolContentsAdd(const ToolPath& object,
                                                   const PagePtr& page) {
  SyncPage* p = page.get();
  SkColor color = object.paint.getColor();
  float width = object.paint.getStrokeWidth();
  // Line style 0 is the solid one; each other value is sent as dashed.
  bool solid = object.lineStyle == 0;
  std::vector<SkPoint> points = GetPoints(object.path);
  const SkRect& box = object.bounds;
  switch (object.type) {
    case PATH_BRUSH:
    case PATH_HIGHLIGHTER:
    case PATH_SHAPE_BRUSH:
      // Uses the path's own points with the stored widths, so an object whose counts differ is
      // refused there and gets an empty key.
      return AddBrushToolContent(object.type, object.path, object.widths, color,
                                 p, false, std::string(), 1, 1);
    case PATH_TEXT:
      // Text is placed at the first point of its path, or at the origin when the path has none.
      return AddTextToolContent(points.empty() ? SkPoint{0, 0} : points[0],
                                object.font.getSize(), color, object.textLines,
                                p);
    case PATH_OVAL:
      return AddOvalToolContent(box, object.rotateAngle, {0, 0}, width, color,
                                p, solid);
    case PATH_IMAGE:
      // The object holds only a picture number; the name to send is looked up through the page's
      // journal.
      return AddImageToolContent(
          ImageTool::GetImageName(JournalOf(p), object.imageNumber),
          {box.fLeft, box.fTop}, {box.fRight, box.fBottom}, p);
    case PATH_RECT:
    case PATH_TRIANGLE:
      // The outline is made anew from the bounds, not from the stored path, so it has the same
      // corners and closing point as the one an update sends.
      return AddPointsToolContent(
          object.type,
          GetToolContentPoints(object.type, width, {box.fLeft, box.fTop},
                               {box.fRight, box.fBottom}),
          width, color, p, solid);
    case PATH_ARROW:
    case PATH_LINE:
      // These send the points of the stored path as they are. An arrow's head is not worked out
      // again here.
      return AddPointsToolContent(object.type, points, width, color, p, solid);
    default:
      // A type not handled above is still recorded, but without points.
      return AddPointsToolContent(object.type, {}, width, color, p, solid);
  }
}

void DataToolManager::RestoreToolContents(size_t lines,
                                          const ToolPathList& objects,
                                          IdMap& ids,
                                          const PagePtr& page) {
  // The count serves only as a test for nothing to do; the objects have already been read from the
  // lines.
  if (lines == 0)
    return;
  BoardFacts board;
  if (!Tracked(page.get(), board)) {
    // Nothing is queued for a page the peers do not follow, and no object
    // gets a sync key.
    if (!ids.empty()) {
      // Drops the keys these objects had, so that no later removal refers to them.
      for (const ToolPathPtr& object : objects)
        ids.erase(object->id);
    }
    return;
  }
  // Old keys are gathered first and leave the map at once, so all the removals fit in one record.
  std::vector<std::string> gone;
  for (const ToolPathPtr& object : objects) {
    auto known = ids.find(object->id);
    if (known == ids.end())
      continue;
    gone.push_back(known->second);
    ids.erase(known);
  }
  // Removal is queued ahead of the Adds, as peers handle the records in queue order and each
  // object is then drawn again under a new key.
  RemoveToolContents(gone, page.get(), false);
  for (const ToolPathPtr& object : objects)
    ids[object->id] = HandleToolContentsAdd(*object, page);
}

void DataToolManager::UndoToolContents(const std::vector<std::string>& lines,
                                       IdMap& ids,
                                       const PagePtr& page,
                                       bool restore_all) {
  if (lines.empty())
    return;
  std::shared_ptr<JournaledPage> journal = JournalOf(page.get());
  ToolPathList objects;
  if (restore_all) {
    // Every record of a big page: read as a page turn reads its journal.
    ToolPathListBuilder builder(journal);
    builder.AddLines(lines);
    RestoreToolContents(lines.size(), builder.Take(), ids, page);
    return;
  }
  // Points to the object handled last. A line that leaves the list empty, or the same object at
  // its end, stops the whole undo, and the lines after it are not read.
  const ToolPath* taken = nullptr;
  for (const std::string& line : lines) {
    GetToolPathFromString(line, objects, journal);
    if (objects.empty() || objects.back().get() == taken)
      return;
    const ToolPath& object = *objects.back();
    taken = &object;
    auto known = ids.find(object.id);
    if (known != ids.end()) {
      // The key is copied first because erasing the entry destroys the string that known refers
      // to.
      std::string sync_id = known->second;
      ids.erase(known);
      RemoveToolContents({sync_id}, page.get(), false);
    }
    // Only action 2 brings the object back, under a new key. With another action the object stays
    // removed and has no entry in the map.
    if (object.action == 2)
      ids[object.id] = HandleToolContentsAdd(object, page);
  }
}
