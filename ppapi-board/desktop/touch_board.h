// Tablet hooks. This platform has no handwriting tablet, so the hooks do
// nothing; the board still calls them at their places, each time between
// Lock and Unlock.
#ifndef LORVAN_PPAPI_BOARD_DESKTOP_TOUCH_BOARD_H_
#define LORVAN_PPAPI_BOARD_DESKTOP_TOUCH_BOARD_H_

#include <string>

class WBInstance;

class TouchBoard {
 public:
  virtual bool InitHandwritingBoard(const std::string& client_name) = 0;
  virtual void DeInitHandwritingBoard() = 0;
  virtual std::string ClientName() = 0;
  virtual WBInstance* WbInstance() = 0;
  virtual void SetInstance(WBInstance* instance) = 0;
  virtual void EmptyInstance(WBInstance* instance) = 0;
  virtual bool UseTouch() = 0;
  virtual ~TouchBoard() = default;

  // The process-wide hooks, made on the first call and never destroyed.
  static TouchBoard* Instance();
  // A second set of hooks, which nothing in the board asks for.
  static void Reinit(const std::string& client_name, WBInstance* instance);
  // Ends the hooks made by Reinit, if any.
  static void Destroy();
  static void Lock();
  static void Unlock();
};

// Holds the hooks' lock for a scope.
class TouchBoardLock {
 public:
  TouchBoardLock() { TouchBoard::Lock(); }
  ~TouchBoardLock() { TouchBoard::Unlock(); }
  TouchBoardLock(const TouchBoardLock&) = delete;
  TouchBoardLock& operator=(const TouchBoardLock&) = delete;
};

class TouchBoardDesktop : public TouchBoard {
 public:
  bool InitHandwritingBoard(const std::string& client_name) override;
  void DeInitHandwritingBoard() override;
  std::string ClientName() override;
  WBInstance* WbInstance() override;
  void SetInstance(WBInstance* instance) override;
  void EmptyInstance(WBInstance* instance) override;
  bool UseTouch() override;
};

#endif  // LORVAN_PPAPI_BOARD_DESKTOP_TOUCH_BOARD_H_
