// Runs the batch worker's work (the analysis and the rendering of its table rows)
// on every file of a list, one after the other in this one process, and prints
// the files, the wall time and the CPU time (user + system) per file in ms: what
// a batch costs per file without its processes, for the throughput benchmark.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "batch/result_tables.h"
#include "report/ice_report.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: analysis_cost LIST (one path a line)\n";
    return 2;
  }
  std::ifstream list(argv[1]);
  std::vector<std::string> files;
  for (std::string line; std::getline(list, line);)
    if (!line.empty())
      files.push_back(line);
  if (files.empty()) {
    std::cerr << "analysis_cost: no files in " << argv[1] << "\n";
    return 1;
  }
  std::size_t failed = 0, bytes = 0;
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& file : files) {
    try {
      const hoarscan::IceReport report = hoarscan::analyse_file(file);
      // The rows are what a worker sends back; counting them keeps them made.
      bytes += hoarscan::summary_fields(report).size() +
               hoarscan::ring_table_rows(report).size();
    } catch (const std::exception&) {
      ++failed;
    }
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double cpu = cpu_seconds() - cpu_start;
  std::printf("%zu %.4f %.4f %zu\n", files.size(), 1000 * wall.count() / files.size(),
              1000 * cpu / files.size(), failed);
  return bytes > 0 ? 0 : 1;
}
