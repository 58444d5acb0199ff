// The off-screen window end to end: the root window creates it in a GTK
// top-level on Xvfb, real headless Chromium paints into its view, and GDK
// events reach the page, whose listeners write what they saw into the
// page's title.
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/testing/scoped_env.h"
#include "host/browser/osr/browser_opengl_view.h"
#include "host/browser/osr/osr_ax_atk.h"
#include "host/browser/testing/atk_objects.h"
#include "host/browser/testing/gdk_events.h"
#include "host/browser/testing/test_main_context.h"
#include "host/browser/window/main_message_loop_gtk.h"
#include "host/browser/window/root_window_linux.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_context.h"
#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/runtime/cef_task.h"
#include "platform/desktop/testing/test_support.h"

namespace client {
namespace {

using testing::RunGtkUntil;

using testing::TestMainContext;

// Stays false when the display or GTK could not start; the fixture checks it before it touches
// anything else.
bool g_started = false;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The toolkit's own input method, with its Ctrl+Shift+U entry.
    im_module_.emplace("GTK_IM_MODULE", "gtk-im-context-simple");
    // GTK needs a display to connect to, so the virtual one comes first, and a failed start keeps
    // InitializeGtk from being called at all.
    display_ = std::make_unique<lorvan::desktop::testing::VirtualDisplay>();
    if (!display_->Start("1024x768x24") || !MainMessageLoopGtk::InitializeGtk())
      return;
    loop_ = std::make_unique<MainMessageLoopGtk>();
    CefSettings settings;
    // CEF requires this setting before it will create windowless browsers.
    settings.windowless_rendering_enabled = 1;
    ASSERT_TRUE(lorvan::cef::testing::StartFramework({}, settings));
    g_started = true;
  }
  // Undoes SetUp in reverse: the framework stops while the message loop still exists. Resetting
  // members that an early return left empty does nothing.
  void TearDown() override {
    if (g_started)
      lorvan::cef::testing::StopFramework();
    loop_.reset();
    im_module_.reset();
  }

 private:
  std::optional<lorvan::ScopedEnv> im_module_;
  std::unique_ptr<lorvan::desktop::testing::VirtualDisplay> display_;
  std::unique_ptr<MainMessageLoopGtk> loop_;
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the object and deletes it.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// The tests rely on these places: the blue box covers x 100 to 200 and y 100 to 180, the field
// starts at 10,300 and the button covers 400,200 to 520,240. Notes are joined with "|" in the
// title, and "ready" is written in the first animation frame after loading.
constexpr char kPage[] =
    "<body style='margin:0;background:#fff'>"
    "<div style='position:absolute;left:100px;top:100px;width:100px;"
    "height:80px;background:#00f'></div>"
    "<input id=f style='position:absolute;left:10px;top:300px'>"
    "<button style='position:absolute;left:400px;top:200px;width:120px;"
    "height:40px' onclick=\"note('clicked')\">Join</button>"
    "<script>var log=[];function note(s){log.push(s);"
    "document.title=log.join('|')}"
    "addEventListener('mousedown',function(e){note('down '+e.clientX+' '+"
    "e.clientY)});"
    "addEventListener('keydown',function(e){note('keydown '+e.key)});"
    "addEventListener('keypress',function(e){note('keypress '+e.key)});"
    "addEventListener('keyup',function(e){note('keyup '+e.key)});"
    "onload=function(){requestAnimationFrame(function(){note('ready')})}"
    "</script></body>";

class OffScreenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LORVAN_REQUIRE_OR_SKIP(g_started, "Xvfb and GTK could not start");
    context_ = std::make_unique<TestMainContext>(/*windowless=*/true);
    context_->manager = std::make_unique<RootWindowManager>(false);
    RootWindowConfig config;
    config.with_controls = false;
    config.with_osr = true;
    // Base64 keeps the page's own characters out of the URL's syntax; a bare "#" as in "#fff"
    // would start the fragment and cut the page short.
    config.url = "data:text/html;base64," + lorvan::Base64Encode(kPage);
    // The raw pointer is taken from a temporary reference, and window_ adds its own before that
    // one is dropped at the end of the statement.
    window_ = static_cast<RootWindowLinux*>(
        context_->manager->CreateRootWindow(config).get());
    // Checked in this order so that the title is asked for only once there are a browser and a
    // view. The message shows which of the three was missing.
    ASSERT_TRUE(RunGtkUntil([this] {
      return window_->GetBrowser() && BrowserOpenGLView::FromWidget(Widget()) &&
             Title().find("ready") != std::string::npos;
    })) << "browser "
        << !!window_->GetBrowser() << " view "
        << !!BrowserOpenGLView::FromWidget(Widget()) << " title " << Title();
    view_ = BrowserOpenGLView::FromWidget(Widget());
  }
  // Also runs after a skipped SetUp, when there is no context. The loop has to turn until the last
  // window has gone, because the manager is destroyed with the context.
  void TearDown() override {
    if (context_ && context_->manager) {
      context_->manager->CloseAllWindows(true);
      RunGtkUntil(
          [this] { return context_->manager->root_window_count() == 0; });
    }
    window_ = nullptr;
    context_.reset();
  }
  GtkWidget* Widget() const {
    return reinterpret_cast<GtkWidget*>(window_->GetWindowHandle());
  }
  // The page's log, asked of the page itself.
  std::string Title() const { return Evaluate("document.title"); }
  // A script's value as text, asked of the page.
  std::string Evaluate(const std::string& expression) const {
    auto* browser =
        dynamic_cast<lorvan::cef::BrowserImpl*>(window_->GetBrowser().get());
    // No browser and a browser of another class both end here with an empty text.
    if (!browser)
      return "";
    // Shared with the callback, because the answer may come after the wait below has given up and
    // this function has returned.
    auto answer = std::make_shared<std::optional<std::string>>();
    browser->Send(
        "Runtime.evaluate",
        {{"expression", "String(" + expression + ")"}, {"returnByValue", true}},
        [answer](const lorvan::cef::DevToolsResult& r) {
          std::string t;
          if (r.ok && r.result.contains("result"))
            t = r.result["result"].value("value", "");
          // The slot is filled by a UI thread task and not directly in the DevTools callback.
          CefPostTask(TID_UI, [answer, t] { *answer = t; });
        });
    // Waits for an answer and not for a non-empty one: an empty title or field is a valid result.
    RunGtkUntil([answer] { return answer->has_value(); });
    return answer->value_or("");
  }
  // Searches the whole log, which only grows, so a note written before the call matches as well.
  bool TitleHas(const std::string& s) {
    return RunGtkUntil(
        [this, s] { return Title().find(s) != std::string::npos; });
  }
  // Reads the whole view back on each call. Pixels lie row by row: in a view 800 wide, 150,140 is
  // entry 140 * 800 + 150 = 112150. Outside the view the result is 0, which no opaque colour
  // equals; x and y must not be negative.
  uint32_t Pixel(int x, int y) {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = view_->ReadPixels(&w, &h);
    if (x >= w || y >= h)
      return 0;
    return pixels[static_cast<size_t>(y) * w + x];
  }

  std::unique_ptr<TestMainContext> context_;
  CefRefPtr<RootWindowLinux> window_;
  BrowserOpenGLView* view_ = nullptr;
};

TEST_F(OffScreenWindowTest, ThePageShowsInTheView) {
  // The middle of the blue box, as alpha, red, green, blue. It is polled because the frame may
  // reach the view after the page has reported "ready".
  ASSERT_TRUE(RunGtkUntil([this] { return Pixel(150, 140) == 0xFF0000FF; }))
      << std::hex << Pixel(150, 140);
  EXPECT_EQ(0xFFFFFFFFu, Pixel(50, 50));
  CefRect rect;
  CefRefPtr<CefRenderHandler> handler =
      window_->GetBrowser()->GetHost()->GetClient()->GetRenderHandler();
  // Asked through the browser's own client, the way CEF asks, so the size the page is laid out in
  // is compared with the view's.
  handler->GetViewRect(window_->GetBrowser(), rect);
  EXPECT_EQ(view_->width(), rect.width);
  EXPECT_EQ(view_->height(), rect.height);
}

TEST_F(OffScreenWindowTest, PressesAndKeysReachThePage) {
  // At scale 1 (scale 2 is BrowserWindowOsrTest's): points truncate to
  // pixels.
  testing::GdkEvents events(Widget());
  // Truncated, 10.6 and 20.4 give 10 and 20; rounding would give 11 for x and the check below
  // would fail.
  events.Button(GDK_BUTTON_PRESS, 1, 10.6, 20.4);
  // GDK's state tells what was held just before the event, so the release still carries button 1
  // while the press carries nothing.
  events.Button(GDK_BUTTON_RELEASE, 1, 10.6, 20.4, GDK_BUTTON1_MASK);
  EXPECT_TRUE(TitleHas("down 10 20")) << Title();

  gtk_widget_grab_focus(Widget());
  events.Type(GDK_KEY_a);
  EXPECT_TRUE(TitleHas("keydown a|keypress a|keyup a"));
  events.Key(GDK_KEY_PRESS, GDK_KEY_Shift_L);
  events.Key(GDK_KEY_RELEASE, GDK_KEY_Shift_L, GDK_SHIFT_MASK);
  // The two notes must be neighbours: Shift's press leaves no note, only its release.
  EXPECT_TRUE(TitleHas("keyup a|keyup Shift"));
}

TEST_F(OffScreenWindowTest, ThePreeditAndCommitOfTheInputMethodFillTheField) {
  testing::GdkEvents events(Widget());
  // Focus the field, then enter U+0041 with the input method's
  // Ctrl+Shift+U: a pre-edit ("u41") until the space commits "A".
  events.Button(GDK_BUTTON_PRESS, 1, 20, 310);
  events.Button(GDK_BUTTON_RELEASE, 1, 20, 310, GDK_BUTTON1_MASK);
  // Two kinds of focus are needed: the click at 20,310 puts the page's focus in the field, and
  // this gives the GTK widget the keyboard.
  gtk_widget_grab_focus(Widget());
  events.Key(GDK_KEY_PRESS, GDK_KEY_Control_L);
  events.Key(GDK_KEY_PRESS, GDK_KEY_Shift_L, GDK_CONTROL_MASK);
  events.Type(GDK_KEY_U, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // Each modifier's release still counts itself as held, and Control stays in the state until its
  // own release follows.
  events.Key(GDK_KEY_RELEASE, GDK_KEY_Shift_L,
             GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  events.Key(GDK_KEY_RELEASE, GDK_KEY_Control_L, GDK_CONTROL_MASK);
  // The digits come after both modifiers are up; the entry goes on without them. Hexadecimal 41 is
  // 65, the letter "A".
  events.Type(GDK_KEY_4);
  events.Type(GDK_KEY_1);
  // The field is asked until it holds the text: a script sent now can
  // reach the page before the input method's last event does.
  EXPECT_TRUE(RunGtkUntil([&] { return Evaluate("f.value") == "u41"; }))
      << Evaluate("f.value");
  events.Type(GDK_KEY_space);
  EXPECT_TRUE(RunGtkUntil([&] { return Evaluate("f.value") == "A"; }))
      << Evaluate("f.value");
}

// The first object from |object| down that |match| takes, or null.
AtkObject* FindAtk(AtkObject* object,
                   const std::function<bool(AtkObject*)>& match) {
  // The object itself is tried before its children, depth first, so of several matches the one
  // earliest in the tree wins. The result is borrowed and good only until the tree changes.
  if (match(object))
    return object;
  for (int i = 0; i < atk_object_get_n_accessible_children(object); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    // A child that cannot be had is passed over and the search goes on with its siblings.
    if (!child)
      continue;
    g_object_unref(child);  // the view keeps its objects
    if (AtkObject* found = FindAtk(child, match))
      return found;
  }
  return nullptr;
}

TEST_F(OffScreenWindowTest, APageButtonIsAnAtkPushButtonThatPresses) {
  AtkObject* view = gtk_widget_get_accessible(Widget());
  AtkObject* button = nullptr;
  // The accessibility tree may come later than "ready", so each turn searches again from the view
  // and keeps no object from an earlier turn.
  ASSERT_TRUE(RunGtkUntil([&] {
    button = FindAtk(view, [](AtkObject* o) {
      // The name can be null, so it is tested before a string is built from it.
      const char* name = atk_object_get_name(o);
      return atk_object_get_role(o) == ATK_ROLE_PUSH_BUTTON && name &&
             std::string(name) == "Join";
    });
    return button != nullptr;
  }));
  std::vector<int> view_at =
      testing::WindowOrigin(gtk_widget_get_window(Widget()));
  EXPECT_EQ((std::vector<int>{view_at[0] + 400, view_at[1] + 200, 120, 40}),
            testing::AtkExtents(button, ATK_XY_SCREEN));
  // The action becomes a real click in the page: the button's onclick writes the note awaited
  // next.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(button), 0));
  EXPECT_TRUE(TitleHas("clicked")) << Title();
}

TEST_F(OffScreenWindowTest, ThePagesFocusIsTheFocusedAtkObject) {
  AtkObject* view = gtk_widget_get_accessible(Widget());
  auto focused_entry = [view] {
    return FindAtk(view, [](AtkObject* o) {
      AtkStateSet* states = atk_object_ref_state_set(o);
      bool focused = atk_state_set_contains_state(states, ATK_STATE_FOCUSED);
      g_object_unref(states);
      // The role counts too, so a focused object that is not a text entry is not taken for the
      // field.
      return focused && atk_object_get_role(o) == ATK_ROLE_ENTRY;
    });
  };
  // Without this wait the check for no focused entry would pass simply because no tree had
  // arrived.
  ASSERT_TRUE(RunGtkUntil(
      [view] { return atk_object_get_n_accessible_children(view) > 0; }));
  EXPECT_EQ(nullptr, focused_entry());
  testing::GdkEvents events(Widget());
  events.Button(GDK_BUTTON_PRESS, 1, 20, 310);
  events.Button(GDK_BUTTON_RELEASE, 1, 20, 310, GDK_BUTTON1_MASK);
  EXPECT_TRUE(RunGtkUntil([&] { return focused_entry() != nullptr; }));
}

}  // namespace
}  // namespace client
