// "requestSnapShort": a PNG of a listed page, or of the page on show under
// its courseware step, posted back from the page's snapshot thread.
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/snapshot_params.h"

// Types kListedPage and kPage name a page by docId and page number: the page on show is tried
// first, then the list. kShownStep goes to the page on show without comparing docId, and does
// nothing when no page is shown. Any other type ends here without a result.
void WBInstance::RequestSnapShort(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  int32_t docId = -1;
  int32_t page = -1;
  int32_t type = -1;
  if (!ParamsParser::GetRequestSnapShortParams(params, docId, page, type)) {
    WB_LOG("%d, GetSwitchPageParams failed", pp_instance());
    return;
  }
  WB_LOG("RequestSnapShort: docId: %d, page: %d", docId, page);
  if (type == WBPage::kListedPage || type == WBPage::kPage) {
    const auto kind = static_cast<WBPage::PAGE_TYPE>(type);
    if (_currentPage) {
      WB_LOG("%d, hit current page", pp_instance());
      if (_currentPage->IsCurrentPage(docId, page)) {
        _currentPage->RequestSnapShort(kind, -1);
        return;
      }
    }
    const int64_t found = FindPage(docId, page);
    if (found < 0) {
      WB_LOG("%d, cannot find page", pp_instance());
      return;
    }
    // A list entry can exist without its page object, so a found index is no proof of a page. The
    // local shared_ptr holds the page during the call.
    if (std::shared_ptr<WBPage> listed = _pages[found].page)
      listed->RequestSnapShort(kind, -1);
    else
      WB_LOG("Can't found page.");
  } else if (type == WBPage::kShownStep && _currentPage) {
    _currentPage->RequestSnapShort(WBPage::kShownStep, page);
  }
}
