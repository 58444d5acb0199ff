// One drawn object as one comma-separated text line: the unit of the page
// journal, the undo records and the sync manager's rebuild.
#ifndef LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_CODEC_H_
#define LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_CODEC_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ppapi-board/record/tool_path.h"

class JournaledPage;

// The record's line (freeing the record); empty, logged, for a record whose
// id holds ",", CR or LF: its fields would shift.
std::string GetStringFromToolPath(ToolPathPtr record);
// The line of a copy of the record (finished, width scale 1.0), as the
// journal and the page's records hold it.
std::string LineOfToolPath(const ToolPath& record);

// Reads at most one record from the line and adds it to, or cancels it
// against, the list (by byte-equal id). Unreadable lines change nothing.
void GetToolPathFromString(std::string line,
                           ToolPathList& list,
                           const std::shared_ptr<JournaledPage>& page);

// GetToolPathFromString over many lines with the ids indexed: linear in
// the number of lines. A line of a listed id cancels its record; a later
// one brings it back at the end.
class ToolPathListBuilder {
 public:
  explicit ToolPathListBuilder(std::shared_ptr<JournaledPage> page)
      : page_(std::move(page)) {}
  void AddLine(const std::string& line);
  // Each line as AddLine adds it, those of a long list read on several
  // threads (a line reads the same alone or beside others).
  void AddLines(const std::vector<std::string>& lines);
  // The record of a line read already (none for an unreadable line).
  void AddRecord(ToolPathPtr object);
  void Clear();
  // The records in force, in order; the builder is left empty.
  ToolPathList Take();

 private:
  std::shared_ptr<JournaledPage> page_;
  ToolPathList slots_;  // cancelled records leave empty slots
  std::unordered_map<std::string, size_t> live_;
};

// How many threads read a list of `lines` lines: one for a short list.
unsigned ReadThreadsFor(size_t lines);

// The record of one line, or none when the line is unreadable.
ToolPathPtr ReadToolPathLine(const std::string& line,
                             const std::shared_ptr<JournaledPage>& page);

// Replaces every occurrence of `from` (non-empty) by `to`, searching on
// after each replacement.
std::string ReplaceComma(std::string text,
                         const std::string& from,
                         const std::string& to);

// The kinds' writers (append the kind part after the head) and readers
// (the whole line's fields; the base paint is changed and copied in).
namespace tool_path_codec {

void WriteBrushPath(ToolPathPtr record, std::string& out);
void WriteArrowPath(ToolPathPtr record, std::string& out);
void WriteRectPath(ToolPathPtr record, std::string& out);
void WriteLinePath(ToolPathPtr record, std::string& out);
void WriteTextPath(ToolPathPtr record, std::string& out);
void WriteOvalPath(ToolPathPtr record, std::string& out);
void WriteTrianglePath(ToolPathPtr record, std::string& out);
void WriteImagePath(ToolPathPtr record, std::string& out);

using Fields = std::vector<std::string>;
ToolPathPtr RestoreBrushPath(const Fields& f, SkPaint& paint, PathType kind);
ToolPathPtr RestoreArrowPath(const Fields& f, SkPaint& paint);
ToolPathPtr RestoreRectPath(const Fields& f, SkPaint& paint);
ToolPathPtr RestoreLinePath(const Fields& f, SkPaint& paint);
ToolPathPtr RestoreOvalPath(const Fields& f, SkPaint& paint);
ToolPathPtr RestoreTrianglePath(const Fields& f, SkPaint& paint);
ToolPathPtr RestoreTextPath(const Fields& f,
                            SkPaint& paint,
                            const std::shared_ptr<JournaledPage>& page);
ToolPathPtr RestoreImagePath(const Fields& f,
                             SkPaint& paint,
                             const std::shared_ptr<JournaledPage>& page);

// "%.6f" of the value in the C locale, whatever the process's locale.
std::string FormatFixed6(double value);

}  // namespace tool_path_codec

#endif  // LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_CODEC_H_
