/*
 * Forwards a snapshot request to StartSnip; the bool argument is ignored.
 */
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/page/wb_page.h"

void WBPage::ScreenSnapshot(bool) {
  StartSnip();
}
