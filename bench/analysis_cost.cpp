// Runs the batch worker's work (the analysis and the rendering of its table rows)
// on every file of a list, one after the other, and prints the files, the wall
// time and the CPU time (user + system, children included) per file in ms and the
// failures: in this one process, what a batch costs per file without processes;
// with --fork, in a process forked for each file and nothing else, what a batch
// costs with a fresh process per file but without its pipes, time limits and
// tables. For the throughput benchmark.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "batch/result_tables.h"
#include "facade/analyse_file.h"

namespace {

double cpu_seconds() {
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return total;
}

// The worker's work on one file; false when it failed.
bool analyse(const std::string& file) {
  try {
    const hoarscan::IceReport report = hoarscan::analyse_file(file);
    // The rows are what a worker sends back; their size keeps them made.
    return !hoarscan::summary_fields(report).empty() &&
           !hoarscan::ring_table_rows(report).empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool analyse_in_child(const std::string& file) {
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0)
    _exit(analyse(file) ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool forking = argc == 3 && std::string(argv[1]) == "--fork";
  if (argc != 2 && !forking) {
    std::cerr << "Usage: analysis_cost [--fork] LIST (one path a line)\n";
    return 2;
  }
  std::ifstream list(argv[argc - 1]);
  std::vector<std::string> files;
  for (std::string line; std::getline(list, line);)
    if (!line.empty())
      files.push_back(line);
  if (files.empty()) {
    std::cerr << "analysis_cost: no files in " << argv[argc - 1] << "\n";
    return 1;
  }
  std::size_t failed = 0;
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& file : files)
    if (!(forking ? analyse_in_child(file) : analyse(file)))
      ++failed;
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double cpu = cpu_seconds() - cpu_start;
  std::printf("%zu %.4f %.4f %zu\n", files.size(), 1000 * wall.count() / files.size(),
              1000 * cpu / files.size(), failed);
  return 0;
}
