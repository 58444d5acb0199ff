// Documents and the page list: making, turning to, deleting and releasing
// pages.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/desktop/touch_board.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/page_list_params.h"
#include "ppapi-board/params/params_util.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/sync/data_push.h"
#include "ppapi-board/sync/data_tool_manager.h"

// A linear search finds repeats, which leave the queue as it was. At capacity 10 the indices 0 to
// 9 each give kNone; then 10 makes eleven entries and pushes out 0. At capacity 0 the index just
// appended is also the oldest, so it comes straight back.
uint64_t PPTPriorityQueue::insert(uint64_t index) {
  const int32_t entry = static_cast<int32_t>(index);
  if (std::find(_indices.begin(), _indices.end(), entry) != _indices.end())
    return kNone;
  _indices.push_back(entry);
  if (_indices.size() <= _capacity)
    return kNone;
  const int32_t oldest = _indices.front();
  _indices.pop_front();
  return static_cast<uint64_t>(static_cast<int64_t>(oldest));
}

std::shared_ptr<WBPage> WBInstance::MakePage(int32_t docId, int32_t pageIndex) {
  auto page = std::make_shared<WBPage>(this, _classId, docId, pageIndex,
                                       SkISize::Make(_insWidth, _insHeight),
                                       _pageSize, _idPrefix + _idTag);
  // Drops the records of pages already destroyed, so the list does not grow with each rebuild. The
  // pointers are weak and keep no page in memory.
  std::erase_if(_madePages,
                [](const std::weak_ptr<WBPage>& p) { return p.expired(); });
  _madePages.push_back(page);
  return page;
}

int64_t WBInstance::FindPage(int32_t docId, int32_t pageIndex) const {
  for (size_t i = 0; i < _pages.size(); ++i) {
    if (_pages[i].docId == docId && _pages[i].pageIndex == pageIndex)
      return static_cast<int64_t>(i);
  }
  return -1;
}

// Queues the entry and, when that pushes an index out, drops that entry's reference to its page
// object. The index pushed out can be the one passed in: at capacity 0 a newly queued entry is
// released at once. A page also on show lives on through _currentPage.
void WBInstance::ReleaseStep(size_t index) {
  if (!_releaseMemory)
    return;
  const uint64_t evicted = _pptQueue.insert(index);
  if (evicted == PPTPriorityQueue::kNone || evicted >= _pages.size())
    return;
  PageInfo& entry = _pages[evicted];
  if (!entry.page)
    return;
  // Read before the reset, as the object may be gone after it. Taking the larger value means the
  // saved id never goes back.
  entry.savedToolId = std::max(entry.savedToolId, entry.page->GetToolId());
  entry.page.reset();
}

bool WBInstance::ReleaseNewEntry(int32_t docId, int32_t pageIndex) {
  const int64_t index = FindPage(docId, pageIndex);
  if (index < 0) {
    WB_LOG("%d, index is -1", pp_instance());
    return false;
  }
  ReleaseStep(static_cast<size_t>(index));
  return true;
}

void WBInstance::ShowPage(std::shared_ptr<WBPage> page) {
  std::lock_guard<std::mutex> hold(_pageLock);
  _currentPage = std::move(page);
}

// Must run before ShowPage puts another page in place. A released entry has no object for
// ReleaseStep to read, while the page on show may still be handing out ids, so they are saved from
// here. A page whose entry was deleted is not found, and nothing is saved.
void WBInstance::SaveShownToolId() {
  if (!_currentPage)
    return;
  const int64_t found =
      FindPage(_currentPage->GetDocId(), _currentPage->GetPageIndex());
  if (found < 0)
    return;
  PageInfo& entry = _pages[found];
  entry.savedToolId = std::max(entry.savedToolId, _currentPage->GetToolId());
}

// Clears the drawings in the first way that applies: through the object the entry holds, through
// the page on show if it is the same pair, or by a marker line in the journal file. `entry` refers
// into _pages, so callers erase it only afterwards.
void WBInstance::ClearDeletedEntry(const PageInfo& entry) {
  if (entry.page) {
    entry.page->Clear();
    return;
  }
  // Released entries: the page on show may still be their object.
  if (_currentPage &&
      _currentPage->IsCurrentPage(entry.docId, entry.pageIndex)) {
    _currentPage->Clear();
    return;
  }
  ToolPathSerialize* journal = ToolPathSerialize::Instance();
  const std::string path =
      journal->GetToolPathFileName(_classId, "", entry.docId, entry.pageIndex);
  if (path.empty())
    return;
  // In the journal's order, after writes already queued for the file; a
  // marker under the file's lock, as a clear of a page on show, so no line
  // another board is appending is cut.
  journal->AddTask([path] {
    // The error-code form gives false on failure instead of throwing inside the task. Without a
    // file there are no lines to void, and none is created.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      return;
    JournalFile file;
    if (file.OpenForAppend(path))
      file.AppendLine(kClearLine);
  });
}

// Makes a page, shows it and gives it the tool of the page left. For a pair already in the list
// this is only a turn to its entry, and the background and URL sent with the command go unused.
void WBInstance::NewPage(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ParamsParser::NewPageParams parsed;
  if (!ParamsParser::GetNewPageParams(params, parsed)) {
    WB_LOG("GetNewPageParams failed");
    return;
  }
  const int32_t docId = parsed.docId;
  const int32_t pageIndex = parsed.pageIndex;
  const bool isPdf = parsed.isPdf;
  WB_LOG("%d, doc_id = %d, page_index = %d", pp_instance(), docId, pageIndex);
  DataToolManager::Instance()->SetWbInstance(this);
  const int64_t found = FindPage(docId, pageIndex);
  if (found >= 0) {
    WB_LOG("%d, new page repeatedly, TurnToPage", pp_instance());
    TurnToPage(static_cast<size_t>(found));
    return;
  }
  std::unique_ptr<BaseTool> tool;
  if (_currentPage) {
    SaveShownToolId();
    tool = _currentPage->ReleaseTool();
    if (tool)
      tool->Reset();
  }
  std::shared_ptr<WBPage> page = MakePage(docId, pageIndex);
  // A page whose background fails has posted "pptPageLoadFailed" and is
  // still shown.
  page->Init(parsed.background, isPdf, true);
  // Reached without a tool when no page was on show or it had none. The stored tool is moved out,
  // so it is handed over only once.
  if (!tool)
    tool = std::move(_storedTool);
  page->SetTool(std::move(tool));
  page->SetPageUrl(parsed.pageUrl);
  if (_openDataChannel.load()) {
    DataToolManager::IdMap ids;
    DataToolManager::Instance()->RestoreCommonToolContents(page, ids, false);
    page->SetDataToolIdMap(ids);
  }
  // The entry must be in the list before ReleaseNewEntry searches for it. ShowPage also comes
  // before that call, so _currentPage already holds the page if its entry is released at once.
  _pages.push_back(PageInfo{docId, pageIndex, 0, isPdf, page});
  ShowPage(page);
  if (docId == 0)
    DataPush::Instance()->Reset();
  if (!ReleaseNewEntry(docId, pageIndex))
    return;
  BmpPush::Instance()->SetWbInstance(this);
  DataPush::Instance()->SetWbInstance(this);
  {
    TouchBoardLock hold;
    TouchBoard::Instance()->SetInstance(this);
  }
  RequestPaint(false);
  WB_LOG("%d, exit", pp_instance());
}

// Adds an entry without moving a tool to it. Unlike in NewPage, a repeated pair is ignored, and a
// failed Init adds no entry. Init's last argument is false here, and TurnToPage completes such a
// page through InitIfNeeded.
void WBInstance::AddPage(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ParamsParser::NewPageParams parsed;
  if (!ParamsParser::GetNewPageParams(params, parsed)) {
    WB_LOG("%d, GetNewPageParams failed", pp_instance());
    return;
  }
  const int32_t docId = parsed.docId;
  const int32_t pageIndex = parsed.pageIndex;
  const bool isPdf = parsed.isPdf;
  WB_LOG("%d, doc_id = %d, page_index = %d, bg:%d, active:%d, pdf:%d",
         pp_instance(), docId, pageIndex, parsed.background ? 1 : 0,
         parsed.active ? 1 : 0, isPdf ? 1 : 0);
  if (FindPage(docId, pageIndex) >= 0) {
    WB_LOG("%d, add page repeatedly", pp_instance());
    return;
  }
  std::shared_ptr<WBPage> page = MakePage(docId, pageIndex);
  if (!page->Init(parsed.background, isPdf, false)) {
    WB_LOG("new init failed");
    return;
  }
  page->SetPageUrl(parsed.pageUrl);
  _pages.push_back(PageInfo{docId, pageIndex, 0, isPdf, page});
  if (parsed.active) {
    // The page left keeps its tool unshown: hand back what it holds now.
    if (_currentPage && _currentPage->GetCurrentTool())
      _currentPage->GetCurrentTool()->SaveState(_currentPage.get());
    // Shown blank until a turn to it completes it.
    SaveShownToolId();
    ShowPage(page);
  }
  if (!ReleaseNewEntry(docId, pageIndex))
    return;
  WB_LOG("%d, exit", pp_instance());
}

bool WBInstance::ReadSwitchPage(const pp::Var& params,
                                int32_t& docId,
                                int32_t& pageIndex) {
  WB_LOG("%d", pp_instance());
  if (!ParamsParser::GetSwitchPageParams(params, docId, pageIndex)) {
    WB_LOG("%d, GetSwitchPageParams failed", pp_instance());
    return false;
  }
  WB_LOG("%d, doc_id = %d, page_index = %d", pp_instance(), docId, pageIndex);
  return true;
}

void WBInstance::SwitchPage(const pp::Var& params) {
  int32_t docId = -1;
  int32_t pageIndex = -1;
  if (!ReadSwitchPage(params, docId, pageIndex))
    return;
  const int64_t found = FindPage(docId, pageIndex);
  if (found < 0) {
    WB_LOG("%d, cannot find page", pp_instance());
    return;
  }
  DoStuPaintEnd();
  TurnToPage(static_cast<size_t>(found));
}

// The order matters: save the id and take the tool, close the old journal, let the queue release,
// find or rebuild the page, and only then hand over the tool and open the new journal. `old` keeps
// the page left alive throughout, so that it can get its tool and journal back if the rebuild
// fails.
void WBInstance::TurnToPage(size_t index) {
  WB_LOG("%d", pp_instance());
  ToolPathSerialize* journal = ToolPathSerialize::Instance();
  std::unique_ptr<BaseTool> tool;
  std::shared_ptr<WBPage> old = _currentPage;
  if (old) {
    SaveShownToolId();
    tool = old->ReleaseTool();
    if (tool)
      tool->Reset();
    old->SetRemoteTool(nullptr);
    journal->CloseToolPathFile(old);
  }
  WB_LOG("1");
  // Comes before the test of entry.page because it may release the very entry turned to. At
  // capacity 0 a turn to index 0 gets 0 back, the entry loses its object, and the page is rebuilt
  // even if it was on show.
  ReleaseStep(index);
  if (index >= _pages.size())
    return;
  PageInfo& entry = _pages[index];
  if (entry.page) {
    ShowPage(entry.page);
  } else {
    WB_LOG("2");
    std::shared_ptr<WBPage> page = MakePage(entry.docId, entry.pageIndex);
    // A turn brings no background bytes, so Init gets null, and the kind of document comes from
    // the entry.
    if (!page->Init(nullptr, entry.isPdf, true)) {
      WB_LOG("page init failed");
      // The old page stays on show: it keeps its tool and its journal, or
      // all drawn on it from now on would be lost at its next rebuild.
      if (old) {
        old->SetTool(std::move(tool));
        journal->OpenToolPathFile(old);
      }
      return;
    }
    page->SetToolId(entry.savedToolId);
    entry.page = page;
    ShowPage(page);
    WB_LOG("index add:%d", static_cast<int>(index));
  }
  WB_LOG("3");
  bool complete = false;
  if (!_currentPage->InitIfNeeded(complete)) {
    WB_LOG("InitIfNeeded failed");
    return;
  }
  DataToolManager::Instance()->SetWbInstance(this);
  DataToolManager::IdMap ids;
  if (_openDataChannel.load())
    DataToolManager::Instance()->RestoreCommonToolContents(_currentPage, ids,
                                                           false);
  if (!tool)
    tool = std::move(_storedTool);
  WB_LOG("4");
  _currentPage->SetTool(std::move(tool));
  _currentPage->SetDataToolIdMap(ids);
  journal->OpenToolPathFile(_currentPage);
  {
    TouchBoardLock hold;
    TouchBoard::Instance()->SetInstance(this);
  }
  BmpPush::Instance()->SetWbInstance(this);
  DataPush::Instance()->SetWbInstance(this);
  RequestPaint(false);
  WB_LOG("%d, exit", pp_instance());
}

void WBInstance::DeletePage(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  int32_t docId = -1;
  int32_t pageIndex = -1;
  if (!ParamsParser::GetDeletePageParams(params, docId, pageIndex)) {
    WB_LOG("%d, GetDeletePageParams failed", pp_instance());
    return;
  }
  WB_LOG("%d, doc_id = %d, page_index = %d", pp_instance(), docId, pageIndex);
  if (pageIndex < 0)
    DeleteDoc(docId);
  else
    DeletePageReal(docId, pageIndex);
}

void WBInstance::DeleteDoc(int32_t docId) {
  WB_LOG("%d, size:%d", pp_instance(), static_cast<int>(_pages.size()));
  // An erase moves the next entry into position i, so i advances only past entries that stay. With
  // documents 2, 1, 1, 3 and docId 1, position 1 is erased twice and 2, 3 remain.
  for (size_t i = 0; i < _pages.size();) {
    if (_pages[i].docId != docId) {
      ++i;
      continue;
    }
    ClearDeletedEntry(_pages[i]);
    _pages.erase(_pages.begin() + static_cast<ptrdiff_t>(i));
  }
  // Turns to the first entry even if nothing was deleted. With an empty list there is nowhere to
  // turn, and the last page stays on show.
  if (!_pages.empty())
    TurnToPage(0);
}

void WBInstance::DeletePageReal(int32_t docId, int32_t pageIndex) {
  WB_LOG("%d", pp_instance());
  const int64_t found = FindPage(docId, pageIndex);
  if (found < 0)
    return;
  // Clearing comes first, since the erase destroys the entry. No turn follows: a deleted page on
  // show stays there, held by _currentPage.
  ClearDeletedEntry(_pages[found]);
  _pages.erase(_pages.begin() + found);
}

void WBInstance::SetReleaseMemory(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return;
  }
  int32_t size = 0;
  // A size that cannot be read turns releasing off and leaves the queue as it is. A negative size,
  // or params that are no dictionary, change nothing.
  if (!ParamsParser::GetSetReleaseMemoryParams(params, size)) {
    _releaseMemory = false;
    return;
  }
  if (size < 0) {
    WB_LOG("Invalid size,size:%d", size);
    return;
  }
  _releaseMemory = true;
  WB_LOG("size:%d", size);
  // Any size from 0 up gives a capacity of 10. The queue starts empty, so an object held from
  // before stays until its index is queued again and pushed out.
  _pptQueue.Reset(10);
}

void WBInstance::SwitchH5PPtIndex(const pp::Var& params) {
  int32_t docId = -1;
  int32_t pageIndex = -1;
  if (!ReadSwitchPage(params, docId, pageIndex))
    return;
  if (_currentPage)
    _currentPage->SwitchToolPaths(pageIndex, true);
}

void WBInstance::ClearH5DocToolPaths(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (_currentPage)
    _currentPage->ClearH5DocToolPaths();
}

void WBInstance::SetDocUrl(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("%d, SetDocUrl failed", pp_instance());
    return;
  }
  pp::VarDictionary d(params);
  std::optional<int32_t> docId = ParamsParser::ReadNumber(d, "docId");
  std::optional<int32_t> total;
  std::optional<std::string> prefix;
  // Each value is read only if the one before it was, so a prefix that is set proves all three
  // are, and the dereferences below are valid.
  if (docId)
    total = ParamsParser::ReadNumber(d, "totalPage");
  if (total)
    prefix = ParamsParser::ReadText(d, "prefixUrl");
  if (!prefix) {
    WB_LOG("cannot found open key");
    return;
  }
  DataToolManager::Instance()->SetWbInstance(this);
  DataToolManager::Instance()->AddDocContent(*docId, *total, *prefix);
}

void WBInstance::SetCdnHostNames(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("%d, SetCdnHostNames failed", pp_instance());
    return;
  }
  pp::Var names = pp::VarDictionary(params).Get("cdnHostNames");
  // A missing key is no array either, and leaves the host names unchanged.
  if (!names.is_array())
    return;
  pp::VarArray array(names);
  std::vector<std::string> hosts;
  for (uint32_t i = 0; i < array.GetLength(); ++i) {
    pp::Var name = array.Get(i);
    if (name.is_string())
      hosts.push_back(name.AsString());
  }
  DataToolManager::Instance()->SetCdnHostName(hosts);
}
