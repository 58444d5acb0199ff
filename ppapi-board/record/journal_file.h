// One page's journal file, held open for appending. Several boards of this
// process and of other processes of the user may show the same page, so
// every line goes in with one write() at the end of the file under an
// exclusive lock on it, and a truncation takes the same lock: no writer
// overwrites or cuts another's line.
//
// Journals are opened without blocking and must be regular files: a FIFO
// or a device at the path would hang the board or feed it endless bytes.
#ifndef LORVAN_PPAPI_BOARD_RECORD_JOURNAL_FILE_H_
#define LORVAN_PPAPI_BOARD_RECORD_JOURNAL_FILE_H_

#include <sys/types.h>

#include <cstddef>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class JournalFile {
 public:
  JournalFile() = default;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile() { close(); }

  // Opens `path` for appending, making it when missing; a file already
  // open stays as it is. Refuses (logged) anything but a regular file.
  bool OpenForAppend(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // Open, and no close failed since the last open or clear(). A failed
  // write leaves no part of its lines and is logged; later ones are tried.
  bool good() const { return fd_ >= 0 && !failed_; }
  void clear() { failed_ = false; }
  // Writes are known to fail (a retry): another failure is not logged.
  void ExpectFailures() { refusing_ = true; }
  void close();

  // `line` and a line feed at the end of the file, whole or not at all.
  bool AppendLine(const std::string& line);

  // The file's lock, held while it lives: what is read through it stays
  // true until it ends, and what it appends goes in before anyone else
  // writes (a change made from the journal as it is on disk, whoever
  // wrote it).
  class Held {
   public:
    // Without `wait`, gives up at once when another holds the lock.
    explicit Held(JournalFile& file, bool wait = true);
    ~Held();
    bool locked() const { return locked_; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // The whole file, read at the first call and kept up to date with what
    // Append adds; null when it cannot be read.
    const std::string* Text();
    // `text` at the end, whole or not at all: 0, or the errno of the
    // failed write.
    int Append(const std::string& text);

   private:
    JournalFile& file_;
    bool locked_ = false;
    bool read_ = false;
    bool readable_ = false;
    std::string text_;
  };
  // Empties the file; with `only_if_size` >= 0 only while it still holds
  // that many bytes (nobody appended since it was read).
  bool Truncate(off_t only_if_size = -1);
  // Whether the file's last byte is not a line feed (a line cut short).
  bool EndsInsideALine();

 private:
  // Under the lock; 0 or the errno of the failed write.
  int WriteWhole(const std::string& text);
  void ReserveAhead();
  // About 30 strokes' lines.
  static constexpr off_t kReserveAhead = 16 * 1024;

  int fd_ = -1;
  bool failed_ = false;
  bool refusing_ = false;  // the last write failed (logged once)
};

// The marker line of a page cleared for every board: the lines before it
// no longer count.
inline constexpr char kClearLine[] = "CLEAR";

// The lines of `text` in force, in order: each line of an id toggles the
// object (an adding line and its deletion cancel, as the line reader does),
// a clear marker drops everything before it.
std::vector<std::string> LinesInForce(const std::string& text);
// The id field of a tool-path line; empty when the line has none.
std::string IdOfLine(const std::string& line);
// The same, inside the line.
std::string_view IdViewOfLine(std::string_view line);
// The line with its action field (1 added, 2 deleted) set to `action`.
std::string WithAction(const std::string& line, int action);

// The whole journal at `path`: false when it is missing, not a regular
// file (logged) or unreadable. Never waits for a writer.
bool ReadJournal(const std::string& path, std::string* text);

// Every file the board opens in the journal folder (journals, background
// caches, pictures): opened without blocking, and only a regular file is
// kept (a blocking descriptor); anything else is refused, logged, -1.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0);
// The whole regular file at `path` (false as ReadJournal).
bool ReadRegularFile(const std::string& path, std::string* bytes);
// `bytes` as the whole regular file at `path`, made 0600 when missing.
bool WriteRegularFile(const std::string& path, const void* bytes, size_t size);

#endif  // LORVAN_PPAPI_BOARD_RECORD_JOURNAL_FILE_H_
