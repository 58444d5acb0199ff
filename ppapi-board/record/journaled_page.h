// What the journal and the line reader need of a page; the page model
// implements it.
#ifndef LORVAN_PPAPI_BOARD_RECORD_JOURNALED_PAGE_H_
#define LORVAN_PPAPI_BOARD_RECORD_JOURNALED_PAGE_H_

#include <string>

#include "platform/skia/skia.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/tool_path.h"

class JournaledPage {
 public:
  virtual ~JournaledPage() = default;

  // Full path of the page's journal; empty when there is none.
  virtual std::string GetToolPathFileName() const = 0;
  // The journal stream: used only on the journal's task thread, and by a
  // restore while the page is being built.
  virtual JournalFile& ToolPathFileStream() = 0;
  // The board's text typeface; null when it has none.
  virtual sk_sp<SkTypeface> TextTypeface() const = 0;
  // fromJournal: a restored object (no new id, no line, no sync record);
  // replay: no undo record.
  virtual void AddToolPath(ToolPathPtr record,
                           bool fromJournal,
                           bool replay) = 0;
  virtual void RepaintAll(bool fromOtherThread) = 0;
};

#endif  // LORVAN_PPAPI_BOARD_RECORD_JOURNALED_PAGE_H_
