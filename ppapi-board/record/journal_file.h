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

#include <string>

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
  // Open, and no write or close failed since the last open or clear().
  bool good() const { return fd_ >= 0 && !failed_; }
  void clear() { failed_ = false; }
  void close();

  // `line` and a line feed at the end of the file, whole.
  bool AppendLine(const std::string& line);
  // Empties the file; with `only_if_size` >= 0 only while it still holds
  // that many bytes (nobody appended since it was read).
  bool Truncate(off_t only_if_size = -1);
  // Whether the file's last byte is not a line feed (a line cut short).
  bool EndsInsideALine();

 private:
  int fd_ = -1;
  bool failed_ = false;
};

// The whole journal at `path`: false when it is missing, not a regular
// file (logged) or unreadable. Never waits for a writer.
bool ReadJournal(const std::string& path, std::string* text);

#endif  // LORVAN_PPAPI_BOARD_RECORD_JOURNAL_FILE_H_
