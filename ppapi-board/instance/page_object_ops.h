// The page-object operations the page list and the channels call on pages
// (clearing, courseware steps, sync keys), reached through one seam: a
// page build whose object family lacks one of them skips that call, so
// the callers need no second version.
#ifndef LORVAN_PPAPI_BOARD_INSTANCE_PAGE_OBJECT_OPS_H_
#define LORVAN_PPAPI_BOARD_INSTANCE_PAGE_OBJECT_OPS_H_

#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/sync/sync_board.h"

namespace page_ops {

using IdMap = std::map<std::string, std::string>;

template <typename Page = WBPage>
void Clear(Page& page) {
  if constexpr (requires { page.Clear(); })
    page.Clear();
}

template <typename Page = WBPage>
void ClearH5DocToolPaths(Page& page) {
  if constexpr (requires { page.ClearH5DocToolPaths(); })
    page.ClearH5DocToolPaths();
}

template <typename Page = WBPage>
void SwitchToolPaths(Page& page, int step, bool h5) {
  if constexpr (requires { page.SwitchToolPaths(step, h5); })
    page.SwitchToolPaths(step, h5);
}

template <typename Page = WBPage>
void SetDataToolIdMap(Page& page, const IdMap& ids) {
  if constexpr (requires { page.SetDataToolIdMap(ids); })
    page.SetDataToolIdMap(ids);
}

// The page as the sync manager sees it; null while pages are no sync
// pages, and the sync calls that need one are then left out.
template <typename Page = WBPage>
std::shared_ptr<SyncPage> AsSyncPage(const std::shared_ptr<Page>& page) {
  if constexpr (std::is_convertible_v<Page*, SyncPage*>)
    return page;
  else
    return nullptr;
}

}  // namespace page_ops

#endif  // LORVAN_PPAPI_BOARD_INSTANCE_PAGE_OBJECT_OPS_H_
