#include "platform/desktop/file_panel.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/desktop/file_uri.h"
#include "platform/desktop/testing/test_support.h"

namespace lorvan::desktop {
namespace {

using testing::FakeBusService;
using testing::PrivateBus;
using testing::ReadFile;
using testing::WriteScript;

// The order matters: the expected zenity filter and the expected portal globs list the extensions
// in this sequence.
const std::vector<std::string> kMedia = {"mp4", "avi", "mp3"};

// A stand-in zenity: logs its arguments one per line, prints the answer
// file and exits with the status file's number.
class FakeZenity {
 public:
  FakeZenity() {
    bin_ = dir_.path() / "bin";
    std::filesystem::create_directory(bin_);
    // Each run truncates the args file, so only the latest call's arguments can be read back. The
    // answer and status files are read when the script runs, so a test can change them between
    // calls without rewriting the script. Both must exist by then, so Answer() comes before the
    // first panel call.
    WriteScript(bin_ / "zenity",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                    (dir_.path() / "args").string() + "'\ncat '" +
                    (dir_.path() / "answer").string() + "'\nexit $(cat '" +
                    (dir_.path() / "status").string() + "')\n");
  }
  // Stays in force for later runs until the next Answer().
  void Answer(const std::string& output, int status) {
    std::ofstream(dir_.path() / "answer") << output;
    std::ofstream(dir_.path() / "status") << status;
  }
  std::vector<std::string> Args() {
    std::vector<std::string> args;
    std::istringstream in(ReadFile(dir_.path() / "args"));
    // Splits on newlines only, so an argument with spaces comes back as one element; one holding a
    // newline would come back as two.
    for (std::string line; std::getline(in, line);)
      args.push_back(line);
    return args;
  }
  std::string program() const { return (bin_ / "zenity").string(); }
  const std::filesystem::path& bin() const { return bin_; }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path bin_;
};

// Covers the three outcomes: exit status 0 with a path is a choice, status 1 is a cancel, and a
// program that does not exist is unavailable. The newline zenity prints after the path must be
// stripped, while the space inside the name must survive.
TEST(ZenityPanelTest, AnswersChosenCancelledAndUnavailable) {
  FakeZenity zenity;
  std::string path;
  zenity.Answer("/home/u/a b.mp4\n", 0);
  ASSERT_EQ(RunZenityPanel(zenity.program(), false, kMedia, &path),
            PanelOutcome::kChosen);
  EXPECT_EQ(path, "/home/u/a b.mp4");
  EXPECT_EQ(zenity.Args(),
            (std::vector<std::string>{
                "--file-selection", "--title=Open",
                "--file-filter=Supported files | *.mp4 *.avi *.mp3"}));

  // The answer set above still applies, so a file name comes back from a folder request and counts
  // as chosen. RunZenityPanel passes on what zenity printed; checking it against the file system
  // is DesktopFilePanel's part.
  ASSERT_EQ(RunZenityPanel(zenity.program(), true, {}, &path),
            PanelOutcome::kChosen);
  EXPECT_EQ(zenity.Args(),
            (std::vector<std::string>{"--file-selection", "--directory",
                                      "--title=Choose Folder"}));

  // Still holds the earlier choice; emptied so that the check below shows a cancel leaves it
  // alone.
  path.clear();
  zenity.Answer("", 1);
  EXPECT_EQ(RunZenityPanel(zenity.program(), false, kMedia, &path),
            PanelOutcome::kCancelled);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(
      RunZenityPanel((zenity.root() / "none").string(), false, kMedia, &path),
      PanelOutcome::kUnavailable);
}

// The save panel offers the proposed path and answers the place chosen;
// cancelled, nothing.
TEST(ZenityPanelTest, SavePanelOffersTheProposedPath) {
  // The name has a space and parentheses, characters a shell would act on. Finding it whole in one
  // --filename argument shows that it needs no quoting on the way to zenity.
  FakeZenity zenity;
  std::string path;
  zenity.Answer("/home/u/notes (1).pdf\n", 0);
  ASSERT_EQ(
      RunZenitySavePanel(zenity.program(), "/home/u/notes (1).pdf", &path),
      PanelOutcome::kChosen);
  EXPECT_EQ(path, "/home/u/notes (1).pdf");
  EXPECT_EQ(zenity.Args(),
            (std::vector<std::string>{
                "--file-selection", "--save", "--confirm-overwrite",
                "--title=Save File", "--filename=/home/u/notes (1).pdf"}));
  path.clear();
  zenity.Answer("", 1);
  EXPECT_EQ(RunZenitySavePanel(zenity.program(), "/home/u/a.pdf", &path),
            PanelOutcome::kCancelled);
  EXPECT_TRUE(path.empty());
}

// With no session bus address to use, the portal step yields nothing and zenity answers. The
// choice is then checked against the disk, so an answer counts only if it exists, is of the kind
// asked for and, for files, has a listed extension.
TEST(DesktopFilePanelTest, WithoutAPortalUsesZenityAndChecksTheChoice) {
  FakeZenity zenity;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
  // The fake's folder comes first so that it is found ahead of an installed zenity. The system
  // folders stay on the path because the script itself runs cat.
  ScopedEnv path_env("PATH",
                     (zenity.bin().string() + ":/usr/bin:/bin").c_str());
  // The upper-case extension is deliberate: ".MP4" has to match "mp4" in kMedia, so the comparison
  // must ignore case.
  std::filesystem::path media = zenity.root() / "a b.MP4";
  std::ofstream(media) << "x";
  std::ofstream(zenity.root() / "notes.txt") << "x";
  DesktopFilePanel panel;

  zenity.Answer(media.string() + "\n", 0);
  PanelResult r = panel.ChooseFile(kMedia);
  EXPECT_TRUE(r.chosen);
  EXPECT_EQ(r.path, media.string());

  // Typed past the filter, or not there at all: not a choice.
  for (const char* name : {"notes.txt", "missing.mp4"}) {
    zenity.Answer((zenity.root() / name).string() + "\n", 0);
    EXPECT_FALSE(panel.ChooseFile(kMedia).chosen) << name;
  }

  zenity.Answer(zenity.root().string() + "\n", 0);
  r = panel.ChooseFolder();
  EXPECT_TRUE(r.chosen);
  EXPECT_EQ(r.path, zenity.root().string());
  // An existing file is still no answer to a folder request.
  zenity.Answer(media.string() + "\n", 0);
  EXPECT_FALSE(panel.ChooseFolder().chosen);

  zenity.Answer("", 1);
  EXPECT_FALSE(panel.ChooseFile(kMedia).chosen);
}

// A stand-in portal: answers OpenFile with the request handle, then sends
// the request's Response with `response` and `uri`.
class FakePortal {
 public:
  bool Start(const std::string& address) {
    return service_.Start(
        address, {"org.freedesktop.portal.Desktop"},
        [this](DBusConnection* c, DBusMessage* m) { return Handle(c, m); });
  }
  // Sets the reply for the requests that follow. An empty `uri` sends a Response without a "uris"
  // entry, as for a cancel.
  void Answer(uint32_t response, std::string uri) {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = response;
    uri_ = std::move(uri);
  }
  bool directory() {
    std::lock_guard<std::mutex> lock(mutex_);
    return directory_;
  }
  std::vector<std::string> globs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return globs_;
  }

 private:
  // Plays the portal's side of one request: reads the options, returns the request handle, then
  // sends the Response signal on that handle. Returns false for a call other than OpenFile,
  // leaving it unhandled. The mutex is held throughout, so the accessors see the options of a
  // whole request, never half of one.
  bool Handle(DBusConnection* c, DBusMessage* m) {
    if (!dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser",
                                     "OpenFile")) {
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string token;
    // Cleared for each request, since an option may be left out. Without this, a folder request
    // sent without filters would still report the globs of the file request before it.
    directory_ = false;
    globs_.clear();
    DBusMessageIter args, dict;
    dbus_message_iter_init(m, &args);
    dbus_message_iter_next(&args);  // parent window
    dbus_message_iter_next(&args);  // title
    // The third argument is the options dictionary, a{sv}. Each entry holds a string key and a
    // variant, so the value is reached by recursing once more.
    dbus_message_iter_recurse(&args, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
      DBusMessageIter entry, value;
      dbus_message_iter_recurse(&dict, &entry);
      const char* key;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &value);
      std::string k = key;
      if (k == "handle_token") {
        const char* t;
        dbus_message_iter_get_basic(&value, &t);
        token = t;
      } else if (k == "directory") {
        // D-Bus booleans are 32 bits wide, so libdbus writes four bytes here; a plain bool would
        // be too small to receive them.
        dbus_bool_t b;
        dbus_message_iter_get_basic(&value, &b);
        directory_ = b;
      } else if (k == "filters") {
        // The filters have type a(sa(us)): an array of named filters, each with a list of (kind,
        // pattern) pairs. Only the first filter is read, and only its patterns are kept.
        DBusMessageIter filters, filter, globs, glob;
        dbus_message_iter_recurse(&value, &filters);
        dbus_message_iter_recurse(&filters, &filter);
        dbus_message_iter_next(&filter);  // name
        dbus_message_iter_recurse(&filter, &globs);
        for (; dbus_message_iter_get_arg_type(&globs) == DBUS_TYPE_STRUCT;
             dbus_message_iter_next(&globs)) {
          dbus_message_iter_recurse(&globs, &glob);
          dbus_message_iter_next(&glob);  // kind
          const char* g;
          dbus_message_iter_get_basic(&glob, &g);
          globs_.push_back(g);
        }
      }
    }
    // The handle path is built from the caller's unique bus name and its token, as the portal
    // interface defines it. The +1 skips the leading colon and dots become underscores, so ":1.42"
    // with token "t" ends in "/request/1_42/t".
    std::string sender = dbus_message_get_sender(m) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    std::string handle =
        "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    const char* handle_text = handle.c_str();
    DBusMessage* reply = dbus_message_new_method_return(m);
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle_text,
                             DBUS_TYPE_INVALID);
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);

    // Sent after the method return on the same connection, so the caller gets the handle before
    // the Response that refers to it. The destination makes it a signal to that caller alone
    // rather than a broadcast.
    DBusMessage* signal = dbus_message_new_signal(
        handle.c_str(), "org.freedesktop.portal.Request", "Response");
    dbus_message_set_destination(signal, dbus_message_get_sender(m));
    DBusMessageIter out, results, entry, variant, uris;
    dbus_message_iter_init_append(signal, &out);
    dbus_uint32_t response = response_;
    dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &response);
    // The results dictionary is part of the signal's signature, so it is opened and closed even
    // when there is no URI to put in it.
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
    if (!uri_.empty()) {
      const char* key = "uris";
      const char* uri = uri_.c_str();
      dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr,
                                       &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as",
                                       &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
      dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
      // Containers close innermost first; libdbus requires a parent to stay untouched while a
      // child is open.
      dbus_message_iter_close_container(&variant, &uris);
      dbus_message_iter_close_container(&entry, &variant);
      dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&out, &results);
    dbus_connection_send(c, signal, nullptr);
    dbus_message_unref(signal);
    return true;
  }

  FakeBusService service_;
  // Guards the fields below, which the handler and the test's own calls share.
  std::mutex mutex_;
  // 1 is the portal's code for a cancel by the user, so a portal without a preset answer cancels.
  uint32_t response_ = 1;
  std::string uri_;
  bool directory_ = false;
  std::vector<std::string> globs_;
};

TEST(PortalPanelTest, AsksThePortalAndReadsItsAnswer) {
  PrivateBus bus;
  LORVAN_START_OR_SKIP(bus);
  std::string path;
  // No portal on the bus.
  EXPECT_EQ(RunPortalPanel(false, kMedia, &path), PanelOutcome::kUnavailable);

  FakePortal portal;
  ASSERT_TRUE(portal.Start(bus.address()));
  // The space travels as %20, so the plain path expected below also shows that the panel decodes
  // the URI.
  portal.Answer(0, FileUriFromPath("/srv/media/a b.mp4"));
  ASSERT_EQ(RunPortalPanel(false, kMedia, &path), PanelOutcome::kChosen);
  EXPECT_EQ(path, "/srv/media/a b.mp4");
  EXPECT_FALSE(portal.directory());
  EXPECT_EQ(portal.globs(),
            (std::vector<std::string>{"*.mp4", "*.avi", "*.mp3"}));

  portal.Answer(0, "file:///srv/media");
  ASSERT_EQ(RunPortalPanel(true, {}, &path), PanelOutcome::kChosen);
  EXPECT_EQ(path, "/srv/media");
  EXPECT_TRUE(portal.directory());
  EXPECT_TRUE(portal.globs().empty());

  portal.Answer(1, "");
  EXPECT_EQ(RunPortalPanel(false, kMedia, &path), PanelOutcome::kCancelled);
  // Ended some other way (no chooser to show): zenity gets its turn.
  portal.Answer(2, "");
  EXPECT_EQ(RunPortalPanel(false, kMedia, &path), PanelOutcome::kUnavailable);
}

}  // namespace
}  // namespace lorvan::desktop
