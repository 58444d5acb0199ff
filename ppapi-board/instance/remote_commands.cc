// Peers' strokes and shapes relayed by the page: drawn live with the
// page's remote-stroke tool and added as ordinary objects, registered in
// the sync queue under the paint path the page gave.
#include <memory>
#include <utility>
#include <vector>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/params_util.h"
#include "ppapi-board/params/remote_params.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/tools/brush_tool.h"
#include "ppapi-board/tools/high_lighter_tool.h"

namespace {

constexpr int32_t kHighlighterStroke = 6;

}  // namespace

// Turns the live remote stroke into a stored object. StuPaint calls it on paintEnd and again
// before each new start, so a stroke whose end never came is still kept. An empty paintPath means
// nothing is pending, which makes a repeated end harmless.
void WBInstance::DoStuPaintEnd() {
  if (_remoteStroke.paintPath.empty())
    return;
  if (!_currentPage || !_currentPage->HasCurrentStuPaintTool())
    return;
  auto* tool =
      dynamic_cast<BrushTool*>(_currentPage->GetCurrentStuPaintTool().get());
  if (!tool)
    return;
  const RemoteStroke& s = _remoteStroke;
  // An id the page already lists is not added twice: the live tool is dropped, the page repainted,
  // and the state reset so a later end finds nothing to add.
  if (_currentPage->ListsId(s.strokeId)) {
    WB_LOG("%d, refused a second object of id %s: already listed",
           pp_instance(), s.strokeId.c_str());
    _currentPage->SetCurrentStuPaintTool(nullptr);
    _currentPage->RemoveToolBGImage();
    _currentPage->RepaintAll(true);
    _remoteStroke = RemoteStroke();
    return;
  }
  // Stored as drawn: only the highlighter's kind draws with the marker.
  _currentPage->AddToolPath(
      tool->paint(), tool->path(), tool->widths(), 0, s.strokeId, false, false,
      true, s.paintPath, s.widthRate / _devicePixelRatio,
      s.heightRate / _devicePixelRatio, s.kind == kHighlighterStroke ? 1 : 0);
  // The tool is released only after AddToolPath has read its paint, path and widths, because the
  // plain pointer above does not keep it alive. The state is reset last, since s refers to it.
  _currentPage->StuPaint("paintEnd", SkPoint::Make(0, 0), s.width, s.kind);
  _currentPage->SetCurrentStuPaintTool(nullptr);
  _remoteStroke = RemoteStroke();
}

void WBInstance::StuPaint(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ParamsParser::StuPaintParams p;
  if (!ParamsParser::GetStuPaintParams(params, p)) {
    WB_LOG("%d, GetStuPaintParams failed", pp_instance());
    return;
  }
  WB_LOG("cmd: %s, paintPath: %s, id: %s", p.cmd.c_str(), p.paintPath.c_str(),
         p.id.c_str());
  if (!_currentPage)
    return;
  if (!_currentPage->IsCurrentPage(p.docId, p.pageId)) {
    WB_LOG("not the current page, docId: %d, pageId: %d", p.docId, p.pageId);
    return;
  }
  if (!p.points.empty()) {
    p.width = p.pointWidths[0];
    _remoteStroke.width = p.width;
  }
  // Only the first point of a paintStart batch opens the stroke: three points give one paintStart
  // and two paintAppend calls, and a later batch gives paintAppend calls alone.
  auto paintPoints = [&](bool first) {
    for (size_t i = 0; i < p.points.size(); ++i) {
      _currentPage->StuPaint(first && i == 0 ? "paintStart" : "paintAppend",
                             p.points[i], p.pointWidths[i], p.type);
    }
  };
  if (p.cmd == "paintStart") {
    // Has to run before _remoteStroke is overwritten, or an unfinished earlier stroke would be
    // lost.
    DoStuPaintEnd();
    // The paint path serves as both object id and sync path; p.id names objects only in
    // paintRemove.
    _remoteStroke = RemoteStroke{p.paintPath, p.paintPath,  p.type,
                                 p.widthRate, p.heightRate, p.width};
    const float scale = _canvasScale.load();
    const SkColor color = static_cast<SkColor>(p.color);
    std::unique_ptr<BrushTool> tool;
    if (p.type == kHighlighterStroke) {
      tool = std::make_unique<HighLighterTool>(_devicePixelRatio, scale, color,
                                               p.width, p.width, 0, true);
    } else {
      tool = std::make_unique<BrushTool>(_devicePixelRatio, scale, color,
                                         p.width, p.width, 0,
                                         p.widthRate / _devicePixelRatio);
    }
    _currentPage->SetCurrentStuPaintTool(std::move(tool));
    paintPoints(true);
  } else if (p.cmd == "paintAppend") {
    // The paint path is not compared with the live stroke's, so a late step of an earlier stroke
    // extends the current one.
    paintPoints(false);
  } else if (p.cmd == "paintEnd") {
    DoStuPaintEnd();
  } else if (p.cmd == "paintRemove") {
    // Here paintPath is a comma-separated list: with id x, the text "a,b," erases x.a, x.b and,
    // for its empty last field, "x." too.
    for (const std::string& field : StrSplit(p.paintPath, ","))
      _currentPage->ErasePathFromPath(p.id + "." + field);
    _currentPage->RemoveToolBGImage();
    _currentPage->RepaintAll(true);
    _currentPage->AddToolBGImage();
  }
  RequestPaint(false);
}

// Adds a complete shape in one command to whichever page is on show; unlike StuPaint, it compares
// no document or page id.
void WBInstance::StuShapeAddTrigger(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ParamsParser::ShapeAddParams p;
  if (!ParamsParser::GetShapeAddParams(params, p)) {
    WB_LOG("%d, GetShapeAddParams failed", pp_instance());
    return;
  }
  const float scale = _canvasScale.load();
  // Brings the points to device pixels: with ratio 2 and canvas scale 1, (10, 10) becomes (20,
  // 20).
  const float factor = _devicePixelRatio * scale;
  for (SkPoint& point : p.points)
    point = SkPoint::Make(point.fX * factor, point.fY * factor);
  auto tool = std::make_unique<BrushTool>(_devicePixelRatio, scale,
                                          static_cast<SkColor>(p.color),
                                          p.width, p.width, 0, 1.0f);
  tool->AddShapeTrace(p.points);
  if (!_currentPage)
    return;
  if (_currentPage->ListsId(p.id)) {
    WB_LOG("%d, refused a second object of id %s: already listed",
           pp_instance(), p.id.c_str());
    return;
  }
  _currentPage->AddToolBGImage();
  _currentPage->AddToolPath(tool->paint(), tool->path(), tool->widths(), 0,
                            p.id, false, false, true, p.paintPath,
                            p.widthRate / _devicePixelRatio,
                            p.heightRate / _devicePixelRatio, 0);
  // The move leaves the local pointer null, so it follows the AddToolPath call that reads the
  // tool.
  _currentPage->SetShapeTool(std::move(tool));
  RequestPaint(false);
}

void WBInstance::StuShapeDelTrigger(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("%d, StuShapeDelTrigger failed", pp_instance());
    return;
  }
  std::optional<std::string> id =
      ParamsParser::ReadText(pp::VarDictionary(params), "id");
  if (!id) {
    WB_LOG("cannot found id key");
    return;
  }
  // Having no page and finding no object with this id both end in the failure log, without a
  // repaint.
  if (_currentPage && _currentPage->ErasePathFromId(*id)) {
    WB_LOG("delete path: %s", id->c_str());
    _currentPage->RepaintAfterRemoval();
    RequestPaint(false);
    return;
  }
  WB_LOG("delete path failed, id: %s", id->c_str());
}
