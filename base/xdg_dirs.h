// Per-user folders, the XDG way. Every getter creates the folder (and any
// missing parents, such as ~/.cache on a fresh machine) before answering.
#ifndef LORVAN_BASE_XDG_DIRS_H_
#define LORVAN_BASE_XDG_DIRS_H_

#include <filesystem>
#include <string_view>

namespace lorvan {

// $XDG_DATA_HOME or ~/.local/share: where logs live ("Application Support").
std::filesystem::path DataHome();
// $XDG_CACHE_HOME or ~/.cache.
std::filesystem::path CacheHome();
// $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path ConfigHome();
// $XDG_RUNTIME_DIR, or a 0700 folder of our own under /tmp when unset.
std::filesystem::path RuntimeDir();
// A user folder from ~/.config/user-dirs.dirs ("DESKTOP", "DOCUMENTS",
// "PICTURES", ...), falling back to $HOME/Desktop etc.
std::filesystem::path UserDir(std::string_view kind);
// $HOME, else the password database's home.
std::filesystem::path HomeDir();

// Creates `dir` and its parents; new folders get `mode`. True when the
// folder exists afterwards.
bool EnsureDir(const std::filesystem::path& dir, unsigned mode = 0755);

}  // namespace lorvan

#endif  // LORVAN_BASE_XDG_DIRS_H_
