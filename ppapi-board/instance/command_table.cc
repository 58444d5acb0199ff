// The page's commands, in the order the table is filled: the one place that
// names every command.
#include <utility>

#include "ppapi-board/instance/wb_instance.h"

// Pairs the name the page sends with the method that runs. CommandNames and FillCommandTable both
// read this list, so a command added here reaches the two of them. The names are the contract with
// the page and need not match the methods: "chooseErase" runs ChooseEraser and
// "switchDynamicPPtPage" runs SwitchH5PPtIndex. Renaming a method is therefore harmless to the
// page, while changing a string means that the page has to send the new one.
const std::vector<std::pair<const char*, WBInstance::Method>>&
WBInstance::CommandRows() {
  // Built on the first call, which C++ makes thread-safe for a local static, and never deleted, so
  // the list stays usable while other statics are destroyed at exit. The entries are plain member
  // pointers tied to no board, so one list serves every instance.
  static const auto* const rows =
      new std::vector<std::pair<const char*, Method>>{
          {"newPage", &WBInstance::NewPage},
          {"addPage", &WBInstance::AddPage},
          {"switchPage", &WBInstance::SwitchPage},
          {"switchDynamicPPtPage", &WBInstance::SwitchH5PPtIndex},
          {"clearPageToolPaths", &WBInstance::ClearH5DocToolPaths},
          {"unChosen", &WBInstance::UnChosen},
          {"clear", &WBInstance::Clear},
          {"chooseBrush", &WBInstance::ChooseBrush},
          {"chooseHighLighter", &WBInstance::ChooseHighLighter},
          {"chooseIntelligenceBrush", &WBInstance::ChooseIntelligenceBrush},
          {"chooseRect", &WBInstance::ChooseRect},
          {"chooseArrow", &WBInstance::ChooseArrow},
          {"chooseLine", &WBInstance::ChooseLine},
          {"setCurrentToolRegular", &WBInstance::SetCurrentToolRegular},
          {"chooseText", &WBInstance::ChooseText},
          {"setText", &WBInstance::SetText},
          {"chooseErase", &WBInstance::ChooseEraser},
          {"chooseMove", &WBInstance::ChooseMove},
          {"chooseIcTool", &WBInstance::ChooseIcTool},
          {"choosePptTool", &WBInstance::ChoosePptTool},
          {"initInstance", &WBInstance::InitInstance},
          {"updateUserId", &WBInstance::UpdateUserId},
          {"deletePage", &WBInstance::DeletePage},
          {"chooseLaser", &WBInstance::ChooseLaser},
          {"unInitInstance", &WBInstance::UnInitInstance},
          {"setCapturePos", &WBInstance::SetCapturePos},
          {"positionChanged", &WBInstance::PositionChanged},
          {"loadIcUrl", &WBInstance::LoadIcUrl},
          {"sendIcData", &WBInstance::SendIcData},
          {"showIcWindow", &WBInstance::ShowIcWindow},
          {"closeIcWindow", &WBInstance::CloseIcWindow},
          {"insertImage", &WBInstance::InsertImage},
          {"chooseOval", &WBInstance::ChooseOval},
          {"chooseTriangle", &WBInstance::ChooseTriangle},
          {"screenSnapshot", &WBInstance::ScreenSnapshot},
          {"getFileInfos", &WBInstance::GetFileInfos},
          {"loadPPT", &WBInstance::LoadPPT},
          {"closePPTWindow", &WBInstance::ClosePPTWindow},
          {"requestThumbnails", &WBInstance::RequestThumbnails},
          {"gotoPPTPage", &WBInstance::GotoPPTPage},
          {"showPPTWindow", &WBInstance::ShowPPTWindow},
          {"pPTNextStep", &WBInstance::PPTNextStep},
          {"pPTPrevStep", &WBInstance::PPTPrevStep},
          {"loadScreenCapture", &WBInstance::LoadScreenCapture},
          {"chooseScsTool", &WBInstance::ChooseScsTool},
          {"showApowerSoftWindow", &WBInstance::ShowApowerSoftWindow},
          {"setGoodNotes", &WBInstance::SetGoodNotes},
          {"chooseUndo", &WBInstance::ChooseUndo},
          {"chooseRedo", &WBInstance::ChooseRedo},
          {"openMediaFile", &WBInstance::OpenMediaFile},
          {"closeMediaFile", &WBInstance::CloseMediaFile},
          {"playMediaFile", &WBInstance::PlayMediaFile},
          {"pauseMediaFile", &WBInstance::PauseMediaFile},
          {"seekMediaFile", &WBInstance::SeekMediaFile},
          {"stopMediaFile", &WBInstance::StopMediaFile},
          {"setMediaFileVolume", &WBInstance::SetMediaFileVolume},
          {"showProgress", &WBInstance::ShowProgress},
          {"targetWnd", &WBInstance::TargetWnd},
          {"closeScreenCapture", &WBInstance::CloseScreenCapture},
          {"setReleaseMemory", &WBInstance::SetReleaseMemory},
          {"requestSnapShort", &WBInstance::RequestSnapShort},
          {"setForeground", &WBInstance::SetForeground},
          {"uploadFile", &WBInstance::UploadFile},
          {"stuShapeAddTrigger", &WBInstance::StuShapeAddTrigger},
          {"stuShapeDelTrigger", &WBInstance::StuShapeDelTrigger},
          {"lockPushTab", &WBInstance::LockPushTab},
          {"openAutoStroke", &WBInstance::OpenAutoStroke},
          {"getCameraList", &WBInstance::GetCameraList},
          {"startCaptureCamera", &WBInstance::StartCaptureCamera},
          {"stopCaptureCamera", &WBInstance::StopCaptureCamera},
          {"setDocUrl", &WBInstance::SetDocUrl},
          {"setCdnHostNames", &WBInstance::SetCdnHostNames},
          {"resetAllContents", &WBInstance::ResetAllContents},
          {"setWbPipeName", &WBInstance::SetWbPipeName},
          {"stuPaint", &WBInstance::StuPaint},
      };
  // The reference stays valid for the life of the process, and callers may keep it.
  return *rows;
}

// Gives the names in the order of the rows, as strings of their own. The list is made once from
// CommandRows, so the two can't drift apart.
const std::vector<std::string>& WBInstance::CommandNames() {
  // The lambda is called on the spot as the initialiser of the static, so the loop runs on the
  // first call only.
  static const auto* const names = [] {
    auto* list = new std::vector<std::string>;
    for (const auto& row : CommandRows())
      list->push_back(row.first);
    return list;
  }();
  return *names;
}

// Ties the shared rows to this board. Each entry holds a bare this, so _commands must not be used
// after the board is gone.
void WBInstance::FillCommandTable() {
  for (const auto& [name, method] : CommandRows()) {
    // A structured binding can't be captured by its plain name in C++17, hence the copy "method =
    // method". emplace doesn't overwrite: a second row with a name already in the table would not
    // replace the first.
    _commands.emplace(name, [this, method = method](const pp::Var& params) {
      (this->*method)(params);
    });
  }
}
