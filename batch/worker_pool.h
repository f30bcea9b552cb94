// The batch's process side: long-lived worker processes forked from the batch,
// each serving one request at a time over its socket, with a time limit per
// request. A worker that crashes, hangs or is due for renewal is reaped and
// its place taken by a fresh one; what to ask and what the answers mean is the
// caller's business.
#ifndef KESTRIN_BATCH_WORKER_POOL_H
#define KESTRIN_BATCH_WORKER_POOL_H

#include <sys/types.h>  // for pid_t

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace hoarscan {

struct WorkerPoolOptions {
  unsigned size = 1;   // workers at once
  double timeout = 0;  // seconds per request; 0 = none
  // Requests a worker serves before a fresh one takes its place, so that
  // nothing one request leaves in the libraries or the heap builds up.
  unsigned long requests_per_worker = 100;
  // A folder for the workers' temporary files: each worker gets a folder of
  // its own in it as its TMPDIR, removed as soon as the worker ends, so a
  // stopped worker's files do not wait for the batch to end. Empty leaves
  // TMPDIR as it is.
  std::string temp_dir;
  // The address space a worker may take, in bytes; 0 = no limit. One file
  // that would take all the memory then costs its own row only.
  unsigned long long memory_limit = 0;
  // Signals the workers take back to their default action (the batch's own
  // handlers only set a flag).
  std::vector<int> default_signals;
};

// How a request ended.
enum class RequestEnd { kAnswered, kTimedOut, kWorkerDied };

struct FinishedRequest {
  std::size_t tag = 0;  // the caller's, from Submit
  RequestEnd end = RequestEnd::kAnswered;
  std::string answer;  // kAnswered: what the worker sent
  // kWorkerDied: how it ended, e.g. "the worker was killed by signal 11
  // (Segmentation fault)", with its last line on stderr; kTimedOut: that it
  // was stopped.
  std::string message;
  double seconds = 0;  // from Submit to the end
  // Under a memory limit: an allocation failed while the request was served,
  // or the worker died of a fault with its memory used up.
  bool out_of_memory = false;
};

// For a Serve function: an allocation failed that operator new did not see
// (a C library's), so that the request counts as out of memory when the
// worker runs under a memory limit.
void note_out_of_memory();

class WorkerPool {
 public:
  // What a worker does with one request; it runs in the worker process,
  // whose stdin and stdout are /dev/null and whose stderr the pool reads.
  using Serve = std::function<std::string(const std::string& request)>;

  WorkerPool(const WorkerPoolOptions& options, Serve serve);
  // Stops and reaps every worker: an idle one has nothing to lose.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands `request` to an idle worker, starting one if there is room; false
  // when every worker is busy. Throws std::runtime_error when no worker can
  // be started or reached.
  bool Submit(std::size_t tag, const std::string& request);
  // Waits at most `seconds` (less when a time limit falls due) for answers,
  // deaths and time-outs, and returns the requests that ended. Returns early,
  // dropping what it has not looked at yet, once `stop_requested` says so:
  // the workers then got the stop signal too, and their deaths are no results.
  std::vector<FinishedRequest> Wait(double seconds,
                                    const std::function<bool()>& stop_requested);

 private:
  using Clock = std::chrono::steady_clock;
  struct Worker {
    pid_t pid = -1;
    int socket_fd = -1, error_fd = -1;
    bool busy = false;
    std::size_t tag = 0;
    unsigned long served = 0;
    Clock::time_point start;
    std::string received, errors;
    std::string temp_dir;  // its own, inside options_.temp_dir
  };

  void Start();
  void Stop(Worker& worker) const;
  void RemoveTempDir(Worker& worker) const;
  static bool ReadErrors(Worker& worker);

  WorkerPoolOptions options_;
  Serve serve_;
  std::vector<Worker> workers_;
  unsigned long started_ = 0;
};

}  // namespace hoarscan

#endif
