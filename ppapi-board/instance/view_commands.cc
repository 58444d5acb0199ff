// View changes, input and painting: they come with the view family. Until
// then no view change is taken and no event is handled.
#include "ppapi-board/instance/stub_command.h"

void WBInstance::DidChangeView(const pp::View&) {}

bool WBInstance::HandleInputEvent(const pp::InputEvent&) {
  return false;
}

WB_STUB_COMMAND(PositionChanged)
WB_STUB_COMMAND(SetForeground)
