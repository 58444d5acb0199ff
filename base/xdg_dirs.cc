/*
 * Resolves per-user folders from environment variables, the password database and user-dirs.dirs,
 * and creates the folders it answers. The data, cache and config getters take an absolute variable
 * or else a default under the home folder, then pass the path through Ensured, which returns it
 * whether or not EnsureDir succeeded. Environment and file are read again on every call; the only
 * result kept for the life of the process is the randomly named runtime folder.
 */
#include "base/xdg_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace lorvan {

namespace fs = std::filesystem;

namespace {

// XDG variables count only when they hold an absolute path.
fs::path FromEnvOr(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/')
    return fs::path(v);
  return fallback;
}

// Only works out the path, so LookUpUserDir can look for its file without creating the folder.
fs::path ConfigHomePath() {
  return FromEnvOr("XDG_CONFIG_HOME", HomeDir() / ".config");
}

// One value of user-dirs.dirs: "$HOME/..." or an absolute path in double
// quotes, backslash escaping the next character. Empty when malformed.
fs::path ParseUserDirValue(std::string_view v, const fs::path& home) {
  if (v.empty() || v.front() != '"')
    return {};
  v.remove_prefix(1);
  bool relative = false;
  if (v.substr(0, 5) == "$HOME") {
    std::string_view rest = v.substr(5);
    // The variable name must end at a slash or the closing quote, so "$HOMEdir" is refused and not
    // taken as $HOME followed by "dir".
    if (rest.empty() || (rest.front() != '/' && rest.front() != '"'))
      return {};
    relative = true;
    v = rest;
  } else if (v.empty() || v.front() != '/') {
    return {};
  }
  std::string path;
  bool closed = false;
  // Runs to the first unescaped quote and ignores what follows it. An escaped quote is part of the
  // name: Pi\"cs becomes Pi"cs.
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < v.size())
      c = v[++i];
    path += c;
  }
  if (!closed)
    return {};
  if (!relative)
    return fs::path(path);
  // Joining with an absolute right-hand path would discard `home`, so the leading slashes go
  // first. "$HOME/" then leaves nothing and means the home folder itself.
  while (!path.empty() && path.front() == '/')
    path.erase(0, 1);
  return path.empty() ? home : home / path;
}

fs::path LookUpUserDir(const std::string& kind, const fs::path& home) {
  std::ifstream in(ConfigHomePath() / "user-dirs.dirs");
  if (!in)
    return {};
  std::string key = "XDG_";
  key.append(kind).append("_DIR");
  std::string line;
  fs::path found;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#')
      continue;
    std::string_view l(line);
    l.remove_prefix(b);
    if (l.substr(0, key.size()) != key)
      continue;
    l.remove_prefix(key.size());
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
      l.remove_prefix(1);
    // A longer name that only begins with the key, such as XDG_MUSIC_DIRS for MUSIC, drops out
    // here because no '=' comes next.
    if (l.empty() || l.front() != '=')
      continue;
    l.remove_prefix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
      l.remove_prefix(1);
    fs::path p = ParseUserDirValue(l, home);
    // A malformed line gives an empty path and so does not undo an earlier good one.
    if (!p.empty())
      found = p;  // a later line wins, as with shell assignments
  }
  return found;
}

fs::path Ensured(const fs::path& dir, unsigned mode = 0755) {
  EnsureDir(dir, mode);
  return dir;
}

// A folder under /tmp that only we can use: owned by us, a real folder (not
// a link), mode 0700.
bool IsPrivateDir(const fs::path& dir) {
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and report on its target.
  if (lstat(dir.c_str(), &st) != 0)
    return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return false;
  // Reached only for a folder we own, so a differing mode is corrected, and only a failing chmod
  // refuses the folder.
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0)
    return false;
  return true;
}

}  // namespace

fs::path HomeDir() {
  const char* h = std::getenv("HOME");
  if (h && h[0])
    return fs::path(h);
  // sysconf returns -1 when there is no fixed limit, hence the default size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  // A missing entry is reported as 0 with a null `result`, so both are tested. pw_dir points into
  // `buf`, so the path must be copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 &&
      result && result->pw_dir && result->pw_dir[0]) {
    return fs::path(result->pw_dir);
  }
  return fs::path("/");
}

bool EnsureDir(const fs::path& dir, unsigned mode) {
  if (dir.empty())
    return false;
  std::error_code ec;
  if (fs::is_directory(dir, ec))
    return true;
  fs::path parent = dir.parent_path();
  // The root is its own parent, so without the second test the recursion would not end there. A
  // parent that cannot be made shows up as a failing mkdir below.
  if (!parent.empty() && parent != dir)
    EnsureDir(parent, mode);
  // EEXIST may mean that another process was quicker or that a plain file has the name; the last
  // check tells them apart.
  if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return false;
  return fs::is_directory(dir, ec);
}

fs::path DataHome() {
  return Ensured(FromEnvOr("XDG_DATA_HOME", HomeDir() / ".local" / "share"));
}

fs::path CacheHome() {
  return Ensured(FromEnvOr("XDG_CACHE_HOME", HomeDir() / ".cache"));
}

fs::path ConfigHome() {
  return Ensured(ConfigHomePath());
}

fs::path RuntimeDir() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v && v[0] == '/')
    return Ensured(fs::path(v), 0700);
  fs::path dir =
      fs::path("/tmp") / ("lorvan-runtime-" + std::to_string(getuid()));
  // The result is not needed: the folder often exists from an earlier call, and IsPrivateDir
  // decides in either case.
  mkdir(dir.c_str(), 0700);
  if (IsPrivateDir(dir))
    return dir;
  // Someone else holds the name: take a fresh private folder instead, once
  // per process so every caller sees the same one.
  static const fs::path fresh = [&dir] {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the final name is read
    // back from it.
    std::string tmpl = dir.string() + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
  }();
  return fresh.empty() ? dir : fresh;
}

fs::path UserDir(std::string_view kind) {
  static const struct {
    const char* kind;
    const char* fallback;
  } kDefaults[] = {
      {"DESKTOP", "Desktop"},     {"DOCUMENTS", "Documents"},
      {"DOWNLOAD", "Downloads"},  {"MUSIC", "Music"},
      {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"},
      {"TEMPLATES", "Templates"}, {"PUBLICSHARE", "Public"},
  };
  std::string upper;
  // toupper is undefined for negative values, which a plain char above 0x7F may have.
  for (char c : kind)
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fs::path home = HomeDir();
  const char* fallback = nullptr;
  for (const auto& d : kDefaults) {
    if (upper == d.kind)
      fallback = d.fallback;
  }
  // Unknown kinds answer the home folder, like xdg-user-dir does.
  if (!fallback)
    return Ensured(home);
  fs::path p = LookUpUserDir(upper, home);
  return Ensured(p.empty() ? home / fallback : p);
}

}  // namespace lorvan
