// What drag and drop of the off-screen view does with data, apart from GTK:
// the drop data built from another program's offer, and the file a drag of
// the page's file contents promises (XdndDirectSave0) written into the
// folder the destination names. The view's GTK side (BrowserOpenGLView's
// drag signals, drags and drops) is defined in osr_drag_drop.cc as well.
#ifndef LORVAN_HOST_BROWSER_OSR_OSR_DRAG_DROP_H_
#define LORVAN_HOST_BROWSER_OSR_OSR_DRAG_DROP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_drag_data.h"

namespace client {

// Drag operations and GDK's drag actions, both ways.
unsigned int GdkActionsFromDragOps(uint32_t ops);
uint32_t DragOpsFromGdkActions(unsigned int actions);

// The private target only this program's drags offer.
extern const char kDragDummyType[];

// Fills |data| from a drop: the URIs' local files that exist as regular
// files, in order (others skipped), and |text| when it is valid UTF-8.
void PopulateDropData(CefRefPtr<CefDragData> data,
                      const std::vector<std::string>& uris,
                      const std::string& text);

// Writes |data|'s file contents into |folder| under the page's file name
// reduced to its base name (none, "." and ".." refused), created anew
// without following links and never over an existing file: "name (1).ext",
// "name (2).ext", ... The path written, or empty (nothing left behind when
// the contents came short).
std::string WritePromisedFile(const std::string& folder,
                              CefRefPtr<CefDragData> data);

// The MIME type of a dragged file's contents, from the part of its name
// after the last '.' (the whole name without one); empty when unknown.
std::string PromisedFileMimeType(const std::string& file_name);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_OSR_DRAG_DROP_H_
