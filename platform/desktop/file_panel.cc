/*
 * Asks the user for a file, a folder or a place to save, first through the desktop portal on the
 * session bus and then, only if that answers kUnavailable, through zenity. A cancelled portal
 * dialog is final, so the user is not asked twice. Both portal panels hand their options to
 * RunPortalRequest, which sends the call, waits for the Response signal and lets ParseResponse
 * turn it into a path. DesktopFilePanel then checks the choice against the file system, since
 * neither dialog is relied on to enforce what was asked. The calling thread is blocked until the
 * user answers.
 */
#include "platform/desktop/file_panel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/desktop/bus_connection.h"
#include "platform/desktop/file_uri.h"
#include "platform/desktop/process_output.h"

namespace lorvan::desktop {

namespace {

constexpr char kFileTitle[] = "Open";
constexpr char kFolderTitle[] = "Choose Folder";
constexpr char kSaveTitle[] = "Save File";
constexpr char kFilterName[] = "Supported files";
// Serves as the call's destination and as the name watched for in NameOwnerChanged. The match rule
// in RunPortalRequest spells the same name out, so the two must change together.
constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";

std::mutex& OverrideMutex() {
  static std::mutex m;
  return m;
}
// The mutex covers only the pointer, not the calls made through it, so a replacement panel has to
// outlive its last use.
FilePanel*& Override() {
  static FilePanel* panel = nullptr;
  return panel;
}

// Extensions become glob patterns; anything but letters and digits could
// change what a pattern means, so such entries are left out.
std::vector<std::string> Patterns(const std::vector<std::string>& extensions) {
  // For example {"png", "a*", ""} gives {"*.png"}. The result can be empty though the input was
  // not; the dialogs then get no filter, while HasExtension still checks against the full list.
  std::vector<std::string> patterns;
  for (const std::string& ext : extensions) {
    bool plain =
        !ext.empty() && std::all_of(ext.begin(), ext.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c));
        });
    if (plain)
      patterns.push_back("*." + ext);
  }
  return patterns;
}

bool HasExtension(const std::string& path,
                  const std::vector<std::string>& extensions) {
  if (extensions.empty())
    return true;
  // Only the last path component is searched, so a dot in a folder name does not count.
  // "Photo.JPG" gives "JPG" and matches "jpg"; "a.tar.gz" gives "gz"; a name without a dot never
  // matches a non-empty list.
  std::string name = std::filesystem::path(path).filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return false;
  std::string ext = name.substr(dot + 1);
  for (const std::string& allowed : extensions) {
    // The sizes are compared first because std::equal takes its length from ext alone and would
    // read past the end of a shorter allowed entry.
    if (allowed.size() == ext.size() &&
        std::equal(ext.begin(), ext.end(), allowed.begin(), [](char a, char b) {
          // The casts matter: tolower is undefined for negative values, which a plain char can
          // hold for bytes outside ASCII.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

// Appends one {sv} entry to an open options array. libdbus wants the address of the value, so a
// string is passed as a const char** and a boolean as a dbus_bool_t*; type and signature must name
// the same basic type. Each container is closed before the one around it, and dict may not be
// appended to in between.
void AppendOption(DBusMessageIter* dict,
                  const char* key,
                  int type,
                  const char* signature,
                  const void* value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature,
                                   &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// filters a(sa(us)): one filter of glob patterns (kind 0).
void AppendFilters(DBusMessageIter* dict,
                   const std::vector<std::string>& patterns) {
  // With patterns *.png and *.jpg the value is [("Supported files", [(0, "*.png"), (0,
  // "*.jpg")])]. The nesting is too deep for AppendOption, which takes a single basic value.
  const char* key = "filters";
  const char* name = kFilterName;
  DBusMessageIter entry, variant, filters, filter, globs, glob;
  // Dict entries and structs are opened with a null signature, as libdbus works out their contents
  // from what is appended; arrays and variants must state theirs up front.
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))",
                                   &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))",
                                   &filters);
  dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr,
                                   &filter);
  dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name);
  dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &globs);
  for (const std::string& pattern : patterns) {
    dbus_uint32_t kind = 0;
    const char* text = pattern.c_str();
    dbus_message_iter_open_container(&globs, DBUS_TYPE_STRUCT, nullptr, &glob);
    dbus_message_iter_append_basic(&glob, DBUS_TYPE_UINT32, &kind);
    dbus_message_iter_append_basic(&glob, DBUS_TYPE_STRING, &text);
    dbus_message_iter_close_container(&globs, &glob);
  }
  dbus_message_iter_close_container(&filter, &globs);
  dbus_message_iter_close_container(&filters, &filter);
  dbus_message_iter_close_container(&variant, &filters);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// Response (u response, a{sv} results): the first of results["uris"].
PanelOutcome ParseResponse(DBusMessage* signal, std::string* path) {
  // The type is checked before each read or recursion because libdbus does not convert: reading an
  // argument as the wrong type is a programming error there.
  DBusMessageIter iter;
  if (!dbus_message_iter_init(signal, &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UINT32) {
    return PanelOutcome::kUnavailable;
  }
  // The portal sends 0 for success, 1 when the user cancelled and 2 when the dialog ended
  // otherwise.
  dbus_uint32_t response = 2;
  dbus_message_iter_get_basic(&iter, &response);
  if (response == 1)
    return PanelOutcome::kCancelled;
  if (response != 0)
    return PanelOutcome::kUnavailable;  // ended some other way: try zenity
  // From here on the user has answered a dialog, so malformed or missing results count as
  // cancelled; kUnavailable would make the caller open zenity as a second dialog.
  if (!dbus_message_iter_next(&iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return PanelOutcome::kCancelled;
  }
  DBusMessageIter dict;
  dbus_message_iter_recurse(&iter, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant, uris;
    dbus_message_iter_recurse(&dict, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
      continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // The && and || order matters: the iterator moves from key to value only once the key has
    // matched, and the value's type is looked at only after that move.
    if (std::string(key) != "uris" || !dbus_message_iter_next(&entry) ||
        dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) {
      continue;
    }
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY)
      continue;
    dbus_message_iter_recurse(&variant, &uris);
    // An empty array has no current element, so its type is not a string and it is passed over
    // here too.
    if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING)
      continue;
    const char* uri = nullptr;
    dbus_message_iter_get_basic(&uris, &uri);
    // A URI that yields no path does not end the search; if no other entry gives one, the result
    // is kCancelled.
    if (PathFromFileUri(uri, path) && !path->empty())
      return PanelOutcome::kChosen;
  }
  return PanelOutcome::kCancelled;
}

}  // namespace

// A panel set by SetForTesting wins; otherwise the desktop panel is made on first use and never
// deleted, so it stays valid during static destruction.
FilePanel& FilePanel::Get() {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (Override())
      return *Override();
  }
  static DesktopFilePanel* panel = new DesktopFilePanel;
  return *panel;
}

void FilePanel::SetForTesting(FilePanel* panel) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override() = panel;
}

namespace {

// One FileChooser request of the portal: |method| with the title and the
// options |add_options| appends; waits, without a bound, for the answer.
PanelOutcome RunPortalRequest(
    const char* method,
    const char* title,
    const std::function<void(DBusMessageIter*)>& add_options,
    std::string* path) {
  // Without a session bus there is no portal, and the caller moves on to zenity. The connection
  // serves this one request and is closed on every return path, which also drops its match rules.
  std::unique_ptr<BusConnection> bus = BusConnection::Open(BusKind::kSession);
  if (!bus)
    return PanelOutcome::kUnavailable;
  DBusConnection* c = bus->get();

  // The request object's path is known before the call, so the answer is
  // caught even when it comes before the call returns.
  static std::atomic<unsigned> counter{0};
  // The process id and a counter keep tokens apart between requests; process 4321 starts with
  // lorvan4321_1. Only letters, digits and underscores are used, because the token becomes an
  // element of an object path.
  std::string token =
      "lorvan" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  const char* unique = dbus_bus_get_unique_name(c);
  if (!unique)
    return PanelOutcome::kUnavailable;
  // The portal builds the request path from the caller's unique name without the colon and with
  // dots as underscores: :1.42 becomes 1_42, so expected ends in request/1_42/lorvan4321_1.
  std::string sender = unique;
  if (!sender.empty() && sender[0] == ':')
    sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  std::string expected =
      "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

  DBusError error;
  dbus_error_init(&error);
  // Passing an error makes libdbus wait for the bus to confirm the rule, so both rules are in
  // force before the call is sent. This rule names no path; the loop below picks out our request's
  // signal.
  dbus_bus_add_match(c,
                     "type='signal',interface='org.freedesktop.portal.Request',"
                     "member='Response'",
                     &error);
  // If the portal leaves the bus, no Response will follow. This signal is then what ends the
  // unbounded wait.
  dbus_bus_add_match(
      c,
      "type='signal',sender='org.freedesktop.DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
      "arg0='org.freedesktop.portal.Desktop'",
      &error);
  if (dbus_error_is_set(&error)) {
    dbus_error_free(&error);
    return PanelOutcome::kUnavailable;
  }

  DBusMessage* call = dbus_message_new_method_call(
      kPortalName, "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.FileChooser", method);
  if (!call)
    return PanelOutcome::kUnavailable;
  const char* parent = "";
  // FileChooser methods take the parent window, the title and the options, in that order. The
  // options array stays open while add_options fills it, so the callback must close whatever
  // containers it opens.
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(call, &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  const char* token_text = token.c_str();
  dbus_bool_t yes = TRUE;
  // Makes the portal use our token for the request object, which is what lets expected be worked
  // out in advance.
  AppendOption(&dict, "handle_token", DBUS_TYPE_STRING, "s", &token_text);
  AppendOption(&dict, "modal", DBUS_TYPE_BOOLEAN, "b", &yes);
  add_options(&dict);
  dbus_message_iter_close_container(&args, &dict);

  // Generous: the portal may have to be started first.
  MessagePtr reply(bus->Call(call, 30000));
  const char* handle_text = nullptr;
  // No portal installed, an error reply and a timeout all end up here, as Call answers null for
  // each of them.
  if (!reply ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH,
                             &handle_text, DBUS_TYPE_INVALID)) {
    return PanelOutcome::kUnavailable;
  }
  std::string handle = handle_text;

  // Modal: wait, without a bound, for the user's answer.
  for (;;) {
    // The queue is emptied before blocking: a Response that came in while Call was waiting for its
    // reply is already queued, and a read first could wait for traffic that never comes.
    while (DBusMessage* raw = dbus_connection_pop_message(c)) {
      MessagePtr message(raw);
      if (dbus_message_is_signal(raw, "org.freedesktop.portal.Request",
                                 "Response")) {
        const char* at = dbus_message_get_path(raw);
        // Either path is accepted, the one the portal returned or the one predicted, in case they
        // differ. A Response for another request is dropped and the wait goes on.
        if (at && (handle == at || expected == at))
          return ParseResponse(raw, path);
      } else if (dbus_message_is_signal(raw, "org.freedesktop.DBus",
                                        "NameOwnerChanged")) {
        // The arguments are name, old owner and new owner. An empty new owner means the name was
        // given up; when the portal is only now being started, the new owner is set and the signal
        // is ignored.
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        if (dbus_message_get_args(
                raw, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
            std::string(name) == kPortalName && new_owner[0] == '\0') {
          return PanelOutcome::kCancelled;  // the portal went away
        }
      }
    }
    // Blocks until there is traffic, without dispatching, so messages stay queued for the pop
    // above. False means disconnected.
    if (!dbus_connection_read_write(c, -1))
      return PanelOutcome::kCancelled;  // the bus went away
  }
}

}  // namespace

PanelOutcome RunPortalPanel(bool folder,
                            const std::vector<std::string>& extensions,
                            std::string* path) {
  return RunPortalRequest(
      "OpenFile", folder ? kFolderTitle : kFileTitle,
      [&](DBusMessageIter* dict) {
        // dbus_bool_t is 32 bits wide and libdbus reads that many through the pointer, so the
        // address of a C++ bool would not do.
        dbus_bool_t no = FALSE, is_folder = folder ? TRUE : FALSE;
        AppendOption(dict, "multiple", DBUS_TYPE_BOOLEAN, "b", &no);
        AppendOption(dict, "directory", DBUS_TYPE_BOOLEAN, "b", &is_folder);
        // The filter is left out for folders and when no pattern remains, instead of sending one
        // with an empty pattern list.
        std::vector<std::string> patterns = Patterns(extensions);
        if (!folder && !patterns.empty())
          AppendFilters(dict, patterns);
      },
      path);
}

PanelOutcome RunPortalSavePanel(const std::string& proposed,
                                std::string* path) {
  // /tmp/out.txt splits into the name out.txt and the folder /tmp. Both strings are kept in locals
  // because the callback passes pointers into them to libdbus.
  const std::filesystem::path where(proposed);
  const std::string name = where.filename().string();
  const std::string folder = where.parent_path().string();
  return RunPortalRequest(
      "SaveFile", kSaveTitle,
      [&](DBusMessageIter* dict) {
        const char* name_text = name.c_str();
        AppendOption(dict, "current_name", DBUS_TYPE_STRING, "s", &name_text);
        // current_folder is a byte string with its terminating NUL.
        const char* key = "current_folder";
        // Built by hand since the value is an array of bytes, which AppendOption cannot append.
        DBusMessageIter entry, variant, bytes;
        dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr,
                                         &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay",
                                         &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y",
                                         &bytes);
        const char* data = folder.c_str();
        // The extra 1 takes in the NUL that c_str() guarantees: /tmp is sent as 5 bytes. libdbus
        // expects the address of the data pointer here, not the pointer itself.
        dbus_message_iter_append_fixed_array(
            &bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(folder.size()) + 1);
        dbus_message_iter_close_container(&variant, &bytes);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(dict, &entry);
      },
      path);
}

namespace {

// zenity prints the chosen path; anything else, or a failure, is a no.
PanelOutcome RunZenity(const std::vector<std::string>& argv,
                       std::string* path) {
  std::string output;
  int status = RunCollectingOutput(argv, &output);
  // A negative status is taken to mean that zenity could not be run, as opposed to a non-zero exit
  // status, which counts as a cancel.
  if (status < 0)
    return PanelOutcome::kUnavailable;
  // Only one newline is removed, the one zenity adds, so a file name that itself ends in a newline
  // keeps it.
  if (!output.empty() && output.back() == '\n')
    output.pop_back();
  if (status != 0 || output.empty() || output[0] != '/')
    return PanelOutcome::kCancelled;
  *path = output;
  return PanelOutcome::kChosen;
}

}  // namespace

PanelOutcome RunZenityPanel(const std::string& program,
                            bool folder,
                            const std::vector<std::string>& extensions,
                            std::string* path) {
  std::vector<std::string> argv = {program, "--file-selection"};
  if (folder) {
    argv.push_back("--directory");
    argv.push_back(std::string("--title=") + kFolderTitle);
  } else {
    argv.push_back(std::string("--title=") + kFileTitle);
    std::vector<std::string> patterns = Patterns(extensions);
    if (!patterns.empty()) {
      // For png and jpg this gives --file-filter=Supported files | *.png *.jpg. Patterns are
      // separated by spaces, which works because Patterns lets only letters and digits through.
      std::string filter = std::string("--file-filter=") + kFilterName + " |";
      for (const std::string& pattern : patterns)
        filter += " " + pattern;
      argv.push_back(filter);
    }
  }
  return RunZenity(argv, path);
}

PanelOutcome RunZenitySavePanel(const std::string& program,
                                const std::string& proposed,
                                std::string* path) {
  // The whole proposed path goes into --filename, so zenity starts in its folder with the name
  // filled in.
  return RunZenity(
      {program, "--file-selection", "--save", "--confirm-overwrite",
       std::string("--title=") + kSaveTitle, "--filename=" + proposed},
      path);
}

PanelResult DesktopFilePanel::ChooseFile(
    const std::vector<std::string>& extensions) {
  return Run(false, extensions);
}

PanelResult DesktopFilePanel::ChooseFolder() {
  return Run(true, {});
}

PanelResult DesktopFilePanel::Run(bool folder,
                                  const std::vector<std::string>& extensions) {
  std::string path;
  // If neither dialog can be shown the result is the same as for a cancel; callers of Run cannot
  // tell the two apart.
  PanelOutcome outcome = RunPortalPanel(folder, extensions, &path);
  if (outcome == PanelOutcome::kUnavailable)
    outcome = RunZenityPanel("zenity", folder, extensions, &path);
  PanelResult result;
  if (outcome != PanelOutcome::kChosen)
    return result;
  // The panels' filters can be got round by typing a name; the choice must
  // still be what was asked for.
  std::error_code ec;
  // The error_code overloads do not throw: a path that is gone or cannot be examined simply does
  // not fit. The extension is checked for files only.
  bool fits = folder ? std::filesystem::is_directory(path, ec)
                     : std::filesystem::is_regular_file(path, ec) &&
                           HasExtension(path, extensions);
  if (!fits)
    return result;
  result.chosen = true;
  result.path = path;
  return result;
}

}  // namespace lorvan::desktop

namespace lorvan::desktop {

// The default for panels that do not override it: no dialog is shown and path is left alone.
PanelOutcome FilePanel::SaveFile(const std::string&, std::string*) {
  return PanelOutcome::kUnavailable;
}

PanelOutcome DesktopFilePanel::SaveFile(const std::string& proposed,
                                        std::string* path) {
  // Unlike Run, this passes the outcome on, so the caller can tell a missing dialog from a
  // cancelled one.
  PanelOutcome outcome = RunPortalSavePanel(proposed, path);
  if (outcome == PanelOutcome::kUnavailable)
    outcome = RunZenitySavePanel("zenity", proposed, path);
  // Somewhere to write a file: not a folder.
  std::error_code ec;
  // The file itself need not exist, but its folder must: /tmp/out.txt passes when /tmp is there
  // and out.txt is not a folder. After a rejection path still holds the refused choice, so it is
  // meaningful only with kChosen.
  if (outcome == PanelOutcome::kChosen &&
      (std::filesystem::is_directory(*path, ec) ||
       !std::filesystem::is_directory(
           std::filesystem::path(*path).parent_path(), ec)))
    return PanelOutcome::kCancelled;
  return outcome;
}

}  // namespace lorvan::desktop
