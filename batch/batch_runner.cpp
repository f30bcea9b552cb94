// The batch: a pool of at most `jobs` long-lived worker processes, forked
// from the batch. Each analyses one file at a time on request and sends the
// rendered rows back on its socket; the batch enforces the time limit, and a
// worker that crashes or is stopped is replaced, so only its file is lost.
// Workers are renewed every few files, so that nothing one file left in the
// reading libraries' state or the heap can build up.
#include "batch/batch_runner.h"

#include <fcntl.h>  // for open
#include <poll.h>
#include <sched.h>  // for sched_getaffinity
#include <signal.h>
#include <sys/socket.h>  // for socketpair, send
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>  // for std::uint64_t
#include <cstdio>   // for std::snprintf, std::fflush
#include <cstdlib>  // for mkdtemp, setenv
#include <cstring>  // for strsignal
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "batch/result_tables.h"
#include "batch/table_file.h"
#include "reflections/failure_message.h"

namespace hoarscan {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTerminalRefreshSeconds = 0.25;
constexpr double kPlainProgressSeconds = 10;
// What is kept of a worker's stderr for the message of a crash.
constexpr std::size_t kErrorTailBytes = 2048;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t stop_signal = 0;

void note_stop(int signal_number) { stop_signal = signal_number; }

// For the batch's lifetime: a stop signal (Ctrl-C, a scheduler's time limit)
// only sets a flag, so the batch can stop its workers and give no row for the
// files they had not finished, instead of rows that say they failed.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &action, &previous[i]);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &previous[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction previous[std::size(kStopSignals)];
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

unsigned available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// A private folder for the workers' temporary files (converted mmCIF files),
// removed with everything in it, so a worker killed mid-file leaves nothing.
class WorkerTempDir {
 public:
  WorkerTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrin-batch-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary folder for the workers: " +
                               std::string(std::strerror(errno)));
    path = pattern;
  }
  ~WorkerTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// The number of files a worker analyses before a fresh one takes its place:
// whatever a file leaves behind in the reading libraries or the heap is gone
// after that many, at the cost of one fork in so many files.
constexpr unsigned long kFilesPerWorker = 100;

// A long-lived worker: it gets one path at a time on its socket and answers on
// it with that file's rows, each message a length and the bytes.
struct Worker {
  pid_t pid = -1;
  int socket_fd = -1, error_fd = -1;
  bool busy = false;
  std::size_t index = 0;  // into to_run, of the file it is on
  unsigned long files_done = 0;
  Clock::time_point start;
  std::string result, errors;
};

struct Outcome {
  std::string status;  // ok, failed, timeout
  std::string fields;  // Verdict to ResLimit
  std::string message;
  std::string rows;    // of the ring table
};

using Length = std::uint64_t;

void write_all(int fd, const char* data, std::size_t left) {
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      _exit(3);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void send_message(int fd, const std::string& text) {
  const Length length = text.size();
  write_all(fd, reinterpret_cast<const char*>(&length), sizeof length);
  write_all(fd, text.data(), text.size());
}

// False at the end of the stream (the batch has closed its side or is gone).
bool read_exactly(int fd, char* data, std::size_t left) {
  while (left > 0) {
    const ssize_t got = ::read(fd, data, left);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    data += got;
    left -= static_cast<std::size_t>(got);
  }
  return true;
}

// The worker's side. The reading libraries print on stdout, which belongs to
// the parent's tables, so the worker's goes to /dev/null.
[[noreturn]] void work(const BatchOptions& options, int socket_fd, int error_fd,
                       const std::string& temp_dir) {
  for (const int signal_number : kStopSignals)
    signal(signal_number, SIG_DFL);
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
  }
  dup2(error_fd, STDERR_FILENO);
  setenv("TMPDIR", temp_dir.c_str(), 1);
  ReportOptions report_options = options.report;
  report_options.log = nullptr;
  for (;;) {
    Length length = 0;
    if (!read_exactly(socket_fd, reinterpret_cast<char*>(&length), sizeof length))
      _exit(0);
    std::string path(length, '\0');
    if (!read_exactly(socket_fd, path.data(), path.size()))
      _exit(0);
    std::string text;
    try {
      const IceReport report =
          options.analyse ? options.analyse(path) : analyse_file(path, report_options);
      text = "ok\n" + summary_fields(report) + '\n' + ring_table_rows(report);
    } catch (...) {
      text = "failed\n" + current_failure_message();
    }
    std::fflush(stderr);
    send_message(socket_fd, text);
  }
}

// The whole answer once it has come, after its length.
bool answer_complete(const std::string& received) {
  if (received.size() < sizeof(Length))
    return false;
  Length length = 0;
  std::memcpy(&length, received.data(), sizeof length);
  return received.size() - sizeof length >= length;
}

std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos)
    return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// The rows of a complete answer.
Outcome outcome_of(const std::string& answer) {
  const std::string result = answer.substr(sizeof(Length));
  const std::size_t status_end = result.find('\n');
  const std::string status = result.substr(0, status_end);
  if (status == "failed" && status_end != std::string::npos)
    return {"failed", empty_summary_fields(), result.substr(status_end + 1), ""};
  const std::size_t fields_end =
      status_end == std::string::npos ? std::string::npos : result.find('\n', status_end + 1);
  if (status == "ok" && fields_end != std::string::npos)
    return {"ok", result.substr(status_end + 1, fields_end - status_end - 1), "",
            result.substr(fields_end + 1)};
  return {"failed", empty_summary_fields(), "the worker sent no result", ""};
}

// What is said of a file whose worker ended before answering.
Outcome death_of(const Worker& worker, int wait_status) {
  std::string message;
  if (WIFSIGNALED(wait_status)) {
    const int signal_number = WTERMSIG(wait_status);
    message = "the worker was killed by signal " + std::to_string(signal_number) + " (" +
              strsignal(signal_number) + ")";
  } else if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    message = "the worker exited with status " + std::to_string(WEXITSTATUS(wait_status));
  } else {
    message = "the worker sent no result";
  }
  const std::string said = last_line(worker.errors);
  if (!said.empty())
    message += "; its last line on stderr: " + said;
  return {"failed", empty_summary_fields(), message, ""};
}

std::string clock_text(double seconds) {
  if (!std::isfinite(seconds))
    return "?";
  const long whole = std::lround(seconds);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

class Progress {
 public:
  Progress(const BatchOptions& options, unsigned long total)
      : out(options.progress), terminal(options.progress_on_terminal), total(total),
        start(Clock::now()), shown(start) {}

  void Update(const BatchCounts& counts, bool force = false) {
    if (out == nullptr)
      return;
    const Clock::time_point now = Clock::now();
    const double since_shown = seconds_between(shown, now);
    if (!force && since_shown < (terminal ? kTerminalRefreshSeconds : kPlainProgressSeconds))
      return;
    shown = now;
    const unsigned long done = counts.ok + counts.failed + counts.timed_out;
    const double elapsed = seconds_between(start, now);
    const double rate = elapsed > 0 ? done / elapsed : 0;
    char line[256];
    std::snprintf(line, sizeof line, "%lu/%lu done, %lu failed, %.1f files/s, %s left", done,
                  total, counts.failed + counts.timed_out, rate,
                  clock_text(rate > 0 ? (total - done) / rate : NAN).c_str());
    if (terminal)
      *out << '\r' << line << "\033[K" << std::flush;
    else
      *out << "hoarscan-report: " << line << std::endl;
    drawn = terminal;
  }

  void Close(const BatchCounts& counts) {
    if (out == nullptr)
      return;
    if (drawn)
      *out << '\r' << "\033[K";
    const double elapsed = seconds_between(start, Clock::now());
    char line[256];
    std::snprintf(line, sizeof line,
                  "hoarscan-report: %lu files: %lu ok, %lu failed, %lu timed out, %lu "
                  "skipped, in %.1f s",
                  counts.files, counts.ok, counts.failed, counts.timed_out, counts.skipped,
                  elapsed);
    *out << line << std::endl;
  }

 private:
  std::ostream* out;
  bool terminal;
  unsigned long total;
  Clock::time_point start, shown;
  bool drawn = false;
};

// Rows for standard output, held back until every earlier file has its own.
class OrderedOutput {
 public:
  explicit OrderedOutput(std::ostream& out) : out(out) {}
  void Add(std::size_t index, std::string rows) {
    pending.emplace(index, std::move(rows));
    for (auto next = pending.begin(); next != pending.end() && next->first == emitted;
         next = pending.erase(next), ++emitted)
      out << next->second;
    out.flush();
  }

 private:
  std::ostream& out;
  std::map<std::size_t, std::string> pending;
  std::size_t emitted = 0;
};

}  // namespace

BatchCounts run_batch(const std::vector<std::string>& files, const BatchOptions& options) {
  if (options.summary_path == "-" && options.table_path == "-")
    throw std::invalid_argument("the summary and the ring table cannot both go to stdout");
  if (options.resume && (options.summary_path.empty() || options.summary_path == "-"))
    throw std::invalid_argument("resuming needs the summary in a file");

  std::vector<std::string> keys;  // the File column of each input
  std::unordered_set<std::string> seen;
  std::vector<std::string> inputs;
  for (const std::string& file : files)
    if (seen.insert(tsv_field(file)).second) {
      inputs.push_back(file);
      keys.push_back(tsv_field(file));
    }

  std::unique_ptr<TableFile> summary_file, table_file;
  std::unique_ptr<OrderedOutput> summary_out, table_out;
  std::unordered_set<std::string> done;
  if (options.summary_path == "-") {
    std::cout << kSummaryHeader << std::flush;
    summary_out = std::make_unique<OrderedOutput>(std::cout);
  } else if (!options.summary_path.empty()) {
    summary_file = std::make_unique<TableFile>(options.summary_path, kSummaryHeader,
                                               options.resume,
                                               [](const std::string&) { return true; });
    for (const std::string& file : summary_file->Files())
      done.insert(file);
  }
  if (options.table_path == "-") {
    std::cout << kRingTableHeader << std::flush;
    table_out = std::make_unique<OrderedOutput>(std::cout);
  } else if (!options.table_path.empty()) {
    table_file = std::make_unique<TableFile>(
        options.table_path, kRingTableHeader, options.resume,
        [&done](const std::string& file) { return done.count(file) > 0; });
  }

  BatchCounts counts;
  counts.files = inputs.size();
  std::vector<std::size_t> to_run;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (done.count(keys[i]) == 0)
      to_run.push_back(i);
  counts.skipped = inputs.size() - to_run.size();

  const WorkerTempDir temp_dir;
  const StopSignals stop_signals;
  const unsigned jobs = options.jobs > 0 ? options.jobs : available_cores();
  const double timeout = options.timeout > 0 ? options.timeout : INFINITY;
  Progress progress(options, to_run.size());
  std::vector<Worker> workers;
  // Workers are stopped and reaped when the batch ends, early (a signal, a
  // table that cannot be written) or not: an idle one has nothing to lose.
  struct StopWorkers {
    std::vector<Worker>& workers;
    ~StopWorkers() {
      for (Worker& worker : workers)
        stop(worker);
    }
    static void stop(Worker& worker) {
      kill(worker.pid, SIGKILL);
      while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      for (const int fd : {worker.socket_fd, worker.error_fd})
        if (fd >= 0)
          close(fd);
    }
  } stop_workers{workers};
  std::size_t next = 0;  // into to_run
  std::size_t finished = 0;

  const auto record = [&](const Worker& worker, const Outcome& outcome) {
    const std::size_t index = to_run[worker.index];
    const double seconds = seconds_between(worker.start, Clock::now());
    const std::string row =
        summary_row(inputs[index], outcome.status, outcome.fields, seconds, outcome.message);
    // The ring rows go first: a file counts as done once its summary row is
    // written, and a resume drops ring rows of files without one.
    if (table_file)
      table_file->Append(keys[index], outcome.rows);
    if (table_out)
      table_out->Add(worker.index, outcome.rows);
    if (summary_file)
      summary_file->Append(keys[index], row);
    if (summary_out)
      summary_out->Add(worker.index, row);
    if (outcome.status == "ok")
      ++counts.ok;
    else if (outcome.status == "timeout")
      ++counts.timed_out;
    else
      ++counts.failed;
    ++finished;
  };

  const auto start_worker = [&]() {
    int sockets[2], error_pipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 ||
        pipe2(error_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::cout.flush();
    std::fflush(nullptr);
    Worker worker;
    worker.pid = fork();
    if (worker.pid < 0)
      throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(errno));
    if (worker.pid == 0) {
      // The other workers' ends too: a worker holding them would keep their
      // sockets open after they die, and no end of stream would tell.
      for (const Worker& other : workers)
        for (const int fd : {other.socket_fd, other.error_fd})
          if (fd >= 0)
            close(fd);
      close(sockets[0]);
      close(error_pipe[0]);
      work(options, sockets[1], error_pipe[1], temp_dir.path);
    }
    close(sockets[1]);
    close(error_pipe[1]);
    worker.socket_fd = sockets[0];
    worker.error_fd = error_pipe[0];
    fcntl(worker.error_fd, F_SETFL, O_NONBLOCK);
    workers.push_back(std::move(worker));
  };

  // Keeps the last of a worker's stderr; false at its end.
  const auto read_errors = [](Worker& worker) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(worker.error_fd, buffer, sizeof buffer);
      if (got > 0) {
        worker.errors.append(buffer, static_cast<std::size_t>(got));
        if (worker.errors.size() > kErrorTailBytes)
          worker.errors.erase(0, worker.errors.size() - kErrorTailBytes);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    }
  };

  // Hands the next file to an idle worker, starting one if there is room.
  const auto hand_out = [&]() {
    while (next < to_run.size()) {
      auto idle = std::find_if(workers.begin(), workers.end(),
                               [](const Worker& worker) { return !worker.busy; });
      if (idle == workers.end()) {
        if (workers.size() >= jobs)
          return;
        start_worker();
        idle = workers.end() - 1;
      }
      const std::string& path = inputs[to_run[next]];
      const Length length = path.size();
      std::string request(reinterpret_cast<const char*>(&length), sizeof length);
      request += path;
      // Before the request: all the worker said on stderr until now belongs to
      // the files before.
      if (idle->error_fd >= 0)
        read_errors(*idle);
      idle->errors.clear();
      idle->result.clear();
      // A worker that died while idle (no file is lost with it) is replaced.
      std::size_t sent = 0;
      while (sent < request.size()) {
        const ssize_t written = send(idle->socket_fd, request.data() + sent,
                                     request.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
          continue;
        if (written <= 0)
          break;
        sent += static_cast<std::size_t>(written);
      }
      if (sent < request.size()) {
        if (sent > 0)
          throw std::runtime_error("cannot reach a worker: " + std::string(std::strerror(errno)));
        StopWorkers::stop(*idle);
        workers.erase(idle);
        continue;
      }
      idle->busy = true;
      idle->index = next;
      idle->start = Clock::now();
      ++next;
    }
  };

  while (finished < to_run.size() && stop_signal == 0) {
    hand_out();

    std::vector<pollfd> polled;
    double wait = kTerminalRefreshSeconds;
    const Clock::time_point now = Clock::now();
    for (const Worker& worker : workers) {
      for (const int fd : {worker.socket_fd, worker.error_fd})
        if (fd >= 0)
          polled.push_back({fd, POLLIN, 0});
      if (worker.busy)
        wait = std::min(wait, timeout - seconds_between(worker.start, now));
    }
    const int wait_ms = static_cast<int>(std::ceil(std::max(0.0, wait) * 1000));
    if (poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    const auto ready = [&polled](int fd) {
      const auto entry = std::find_if(polled.begin(), polled.end(),
                                      [fd](const pollfd& p) { return p.fd == fd; });
      return entry != polled.end() && entry->revents != 0;
    };

    for (auto worker = workers.begin(); worker != workers.end();) {
      if (worker->error_fd >= 0 && ready(worker->error_fd) && !read_errors(*worker)) {
        close(worker->error_fd);
        worker->error_fd = -1;
      }
      bool ended = false;
      if (ready(worker->socket_fd)) {
        char buffer[65536];
        ssize_t got;
        while ((got = read(worker->socket_fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        if (got > 0)
          worker->result.append(buffer, static_cast<std::size_t>(got));
        else
          ended = true;
      }
      if (stop_signal != 0)
        break;  // the workers got the signal too: their deaths are no results
      if (worker->busy && !ended && answer_complete(worker->result)) {
        // Its stderr was written before the answer: read it now so that none
        // of it is taken for the next file's.
        if (worker->error_fd >= 0)
          read_errors(*worker);
        worker->busy = false;
        record(*worker, outcome_of(worker->result));
        if (++worker->files_done < kFilesPerWorker) {
          ++worker;
          continue;
        }
        StopWorkers::stop(*worker);
        worker = workers.erase(worker);
        continue;
      }
      const bool late =
          worker->busy && seconds_between(worker->start, Clock::now()) >= timeout;
      if (!ended && !late) {
        ++worker;
        continue;
      }
      if (late && !ended) {
        StopWorkers::stop(*worker);
        char message[128];
        std::snprintf(message, sizeof message,
                      "no result within %g s; the worker was stopped", timeout);
        record(*worker, {"timeout", empty_summary_fields(), message, ""});
      } else {
        int wait_status = 0;
        while (waitpid(worker->pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        if (worker->error_fd >= 0)
          read_errors(*worker);
        for (const int fd : {worker->socket_fd, worker->error_fd})
          if (fd >= 0)
            close(fd);
        if (worker->busy)
          record(*worker, death_of(*worker, wait_status));
      }
      worker = workers.erase(worker);
    }
    progress.Update(counts);
  }

  if (stop_signal != 0) {
    counts.interrupted_by = stop_signal;
    progress.Close(counts);
    return counts;
  }
  if (summary_file)
    summary_file->Finish(keys);
  if (table_file)
    table_file->Finish(keys);
  progress.Close(counts);
  return counts;
}

}  // namespace hoarscan
