// Threads analysing files at once, against one after another: the number of
// analyses whose report differs from the serial one. Built by tsan_threads.sh.
#include <atomic>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "facade/analyse_file.h"
#include "report/report_writers.h"

namespace {

// Turns each file into its JSON report, or into the text of its failure, so that both can be
// compared as strings. The main thread does this once per file; a pool of threads then goes
// through the list four times and counts results that differ. The exit status is 1 if any differ,
// 0 if none and 2 for too few arguments.
std::string fingerprint(const std::string& path) {
  try {
    return hoarscan::report_json(hoarscan::analyse_file(path));
  } catch (const std::exception& failure) {
    return std::string("failed: ") + failure.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: threads_main THREADS FILE...\n";
    return 2;
  }
  const int threads = std::stoi(argv[1]);
  const std::vector<std::string> files(argv + 2, argv + argc);
  // Complete before the pool starts, so the threads' lookups find their key and insert nothing.
  std::map<std::string, std::string> serial;
  for (const std::string& file : files)
    serial[file] = fingerprint(file);
  const int total = static_cast<int>(files.size()) * 4;
  std::atomic<int> next{0}, differing{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // next++ hands each number to one thread: with 3 files total is 12, and i = 7 takes
      // files[1].
      for (int i; (i = next++) < total;) {
        const std::string& file = files[static_cast<std::size_t>(i) % files.size()];
        if (fingerprint(file) != serial[file])
          ++differing;
      }
    });
  for (std::thread& thread : pool)
    thread.join();
  std::cout << "differing results: " << differing << " of " << total << std::endl;
  return differing != 0;
}
