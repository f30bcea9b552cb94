// A table file the batch appends to as each file finishes, so that a killed
// run keeps every finished row, and puts in input order once the run is done.
// One batch at a time writes a table: the file is locked while it does.
#ifndef KESTRIN_BATCH_TABLE_FILE_H
#define KESTRIN_BATCH_TABLE_FILE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hoarscan {

class TableFile {
 public:
  // Opens `path` and takes its lock, changing nothing yet, so that a batch
  // holds all its tables before it touches any. Through a symbolic link the
  // linked file is the table. Throws std::runtime_error naming the path and
  // the reason, also when another writer holds the table's lock.
  TableFile(const std::string& path, const std::string& header);
  // Starts the table afresh with its header. With `resume` and an existing
  // file, first checks its header and keeps its complete rows of the files
  // for which `keep` holds (each file's first run of rows only; a last line
  // without its newline is dropped), rewriting it through a temporary file.
  // A device, FIFO or stream (/dev/stdout) is written in place, its rows in
  // the order the files finish, and cannot be resumed. Throws
  // std::runtime_error naming the path and the reason.
  void Start(bool resume, const std::function<bool(const std::string& file)>& keep);
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // The files (as written in the first column) whose rows the file holds.
  std::vector<std::string> Files() const;

  // Appends one file's rows in one write(2), so they reach the file whole
  // and at once.
  void Append(const std::string& file, const std::string& rows);

  // Rewrites the file with each file's rows in the order of `order`; files
  // that are not in `order` (kept from an earlier run) come first, as they
  // were. Written in place, the table is left as it is.
  void Finish(const std::vector<std::string>& order);

 private:
  struct Block {
    std::string file;
    std::uint64_t offset, length;
  };
  std::string path;    // as given, for messages
  std::string target;  // the regular file written, links followed
  std::string header;
  bool in_place = false;
  int fd = -1;
  std::uint64_t size = 0;
  std::vector<Block> blocks;
};

}  // namespace hoarscan

#endif
