/*
 * Checks the host callback interface from two sides. A do-nothing implementation is called through
 * a base pointer, which shows that the interface can be fully overridden and that such an object
 * leaves the caller's memory alone. The second test then works out each operation's position in
 * the virtual table from its member pointer and compares it with a fixed order. Moving a virtual
 * operation, or inserting one before the last, breaks that second test even though the first still
 * passes.
 */
#include "libvqe/cef_async_callback.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Every operation does nothing.
class NullCallback : public CEFAsyncCallback {
 public:
  void RunCefSucceed() override {}
  void DispatchStatusEventAsync(const char*, const char*) override {}
  void DispatchMessageSync(const char*, const char*) override {}
  void QuitApp() override {}
  void ToggleFullscreen(bool, bool) override {}
  void SetEnterClass(bool) override {}
  void SetSmallClass(bool) override {}
  void SetMinimize() override {}
  void PowerOff() override {}
  void ModifyZoom(float) override {}
  void Show(int) override {}
  void SetWindowStyle(bool) override {}
  void OpenFileDialog(const char*, bool) override {}
  void ChangeSkin(const char*) override {}
  // Writes nothing, so the caller's buffer must already hold a valid string; the test below passes
  // one filled with zeros.
  void GetNewCefVersion(char*) override {}
  void GetNewCefVersionTea(char*) override {}
  void StartUpdateCef() override {}
  bool SetSecurityLock(bool, const char*) override { return false; }
  bool IsLocked() override { return false; }
  void ChangeWindowSize(int, int) override {}
  void ShowDevTools() override {}
  void NotifyWindowClose() override {}
  void SetCrashUserId(const char*) override {}
  void NotifyChangeSpecialWindow(bool) override {}
  void NotifyEnterClass(bool, const char*) override {}
  void ChangeTitleColor(const char*) override {}
  void GoBack() override {}
  // Returns false without writing through the pointer, so the caller's own value survives the
  // call.
  bool CheckWebsiteDNS(const char**) override { return false; }
  bool CheckDNS(const char*) override { return false; }
};

TEST(CefAsyncCallbackTest, DoNothingObjectAnswersEveryOperation) {
  // The object is held as the interface type, so the calls below are made through the base class,
  // as a caller that knows just the interface would make them.
  std::unique_ptr<CEFAsyncCallback> cb = std::make_unique<NullCallback>();
  cb->RunCefSucceed();
  cb->DispatchStatusEventAsync(nullptr, "{\"funcName\":\"x\",\"params\":{}}");
  cb->DispatchMessageSync("name", "data");
  cb->QuitApp();
  cb->ToggleFullscreen(true, false);
  cb->SetEnterClass(true);
  cb->SetSmallClass(false);
  cb->SetMinimize();
  cb->PowerOff();
  cb->ModifyZoom(0.5f);
  cb->Show(1);
  cb->SetWindowStyle(true);
  cb->OpenFileDialog("*.png", true);
  cb->ChangeSkin("dark");
  // Zero-filled so that the check on the first byte shows whether either version call wrote to it.
  char version[64] = {0};
  cb->GetNewCefVersion(version);
  cb->GetNewCefVersionTea(version);
  EXPECT_EQ(version[0], '\0');
  cb->StartUpdateCef();
  EXPECT_FALSE(cb->SetSecurityLock(true, "pw"));
  EXPECT_FALSE(cb->IsLocked());
  cb->ChangeWindowSize(800, 600);
  cb->ShowDevTools();
  cb->NotifyWindowClose();
  cb->SetCrashUserId("42");
  cb->NotifyChangeSpecialWindow(true);
  cb->NotifyEnterClass(true, "room");
  cb->ChangeTitleColor("#fff");
  cb->GoBack();
  const char* website = nullptr;
  EXPECT_FALSE(cb->CheckWebsiteDNS(&website));
  EXPECT_EQ(website, nullptr);
  EXPECT_FALSE(cb->CheckDNS("localhost"));
}

// Callers reach the operations by slot, so each must sit at its position in
// the virtual table. A pointer to a virtual member holds 1 + the slot's byte
// offset in its first word (the Itanium C++ ABI used here).
template <class F>
std::ptrdiff_t Slot(F member) {
  std::ptrdiff_t words[2];
  // The copy below needs the two-word form of a member pointer: the function word, then the
  // adjustment of the object pointer. A platform with another size stops the build here.
  static_assert(sizeof(member) == sizeof(words));
  std::memcpy(words, &member, sizeof(words));
  // With 8-byte pointers, the fourth virtual function has the first word 1 + 3 * 8 = 25, and (25 -
  // 1) / 8 gives slot 3.
  return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(CefAsyncCallbackTest, OperationsKeepTheirSlots) {
  using C = CEFAsyncCallback;
  // An entry's index is the slot expected for it, so the order of this list is the contract under
  // test. A virtual destructor declared ahead of RunCefSucceed would take two slots and shift them
  // all.
  const std::ptrdiff_t slots[] = {
      Slot(&C::RunCefSucceed),
      Slot(&C::DispatchStatusEventAsync),
      Slot(&C::DispatchMessageSync),
      Slot(&C::QuitApp),
      Slot(&C::ToggleFullscreen),
      Slot(&C::SetEnterClass),
      Slot(&C::SetSmallClass),
      Slot(&C::SetMinimize),
      Slot(&C::PowerOff),
      Slot(&C::ModifyZoom),
      Slot(&C::Show),
      Slot(&C::SetWindowStyle),
      Slot(&C::OpenFileDialog),
      Slot(&C::ChangeSkin),
      Slot(&C::GetNewCefVersion),
      Slot(&C::GetNewCefVersionTea),
      Slot(&C::StartUpdateCef),
      Slot(&C::SetSecurityLock),
      Slot(&C::IsLocked),
      Slot(&C::ChangeWindowSize),
      Slot(&C::ShowDevTools),
      Slot(&C::NotifyWindowClose),
      Slot(&C::SetCrashUserId),
      Slot(&C::NotifyChangeSpecialWindow),
      Slot(&C::NotifyEnterClass),
      Slot(&C::ChangeTitleColor),
      Slot(&C::GoBack),
      Slot(&C::CheckWebsiteDNS),
      Slot(&C::CheckDNS),
  };
  static_assert(std::size(slots) == 29);
  // The message carries the index, so the first failing number points at the operation where the
  // order starts to differ.
  for (std::ptrdiff_t i = 0; i < 29; ++i)
    EXPECT_EQ(slots[i], i) << "operation " << i;
}

}  // namespace
