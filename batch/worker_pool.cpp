// Worker processes over Unix sockets. Each message, either way, is its length
// as a native 64-bit word and then its bytes; the batch and its workers are
// one program on one machine, so the native order is theirs.
#include "batch/worker_pool.h"

#include <dirent.h>  // for opendir, where close_range is missing
#include <fcntl.h>   // for open, fcntl
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>     // for PR_SET_PDEATHSIG
#include <sys/resource.h>  // for setrlimit
#include <sys/socket.h>    // for socketpair, send
#include <sys/stat.h>      // for mkdir
#include <sys/syscall.h>   // for SYS_close_range
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>  // for std::uint64_t
#include <cstdio>   // for std::snprintf, std::fflush
#include <cstdlib>  // for setenv
#include <cstring>  // for std::memcpy, strsignal
#include <filesystem>
#include <iostream>
#include <new>  // for std::set_new_handler
#include <stdexcept>
#include <vector>

namespace hoarscan {

namespace {

// Where a worker keeps its socket, after stdin, stdout and stderr.
constexpr int kSocketFd = 3;

// What is kept of a worker's stderr for the message of a crash.
constexpr std::size_t kErrorTailBytes = 2048;

// The address sanitizer reserves terabytes of address space up front, so a
// limit on it would stop every worker of such a build at its start.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

using Length = std::uint64_t;

// The first byte of every answer: whether an allocation failed while the
// request was served, which under an address-space limit is the limit's doing.
constexpr char kAnswerPlain = ' ';
constexpr char kAnswerShortOfMemory = 'M';

// A worker dying of a fault that its memory running out explains says so on
// stderr with this line first, so that the batch can tell the two apart.
constexpr char kOutOfMemoryLine[] = "kestrin-worker: out of memory";

// In a worker: an allocation failed during the current request, on any of
// its threads (lock-free, so the fault handler may read it too).
std::atomic<bool> allocation_failed{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// In a worker: its address-space limit and the page size, for the fault handler.
unsigned long long worker_memory_limit = 0;
long page_bytes = 4096;
char fault_stack[1 << 16];

void on_failed_allocation() {
  allocation_failed = true;
  throw std::bad_alloc();
}

// True when no more than an eighth of the limit is left: a C library whose
// malloc returned NULL under the limit faults soon after, with this little
// room. Only system calls, as in a signal handler.
bool address_space_nearly_used() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char text[64];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0)
    return false;
  unsigned long long pages = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
    pages = pages * 10 + static_cast<unsigned long long>(text[i] - '0');
  const unsigned long long used = pages * static_cast<unsigned long long>(page_bytes);
  return used + worker_memory_limit / 8 >= worker_memory_limit;
}

// A fault after a failed allocation (errno is still ENOMEM from malloc, or
// operator new failed) or with the address space used up is marked as out of
// memory before the worker dies of it as it would have.
void on_fatal_signal(int signal_number) {
  const int error = errno;
  if (allocation_failed || error == ENOMEM || address_space_nearly_used()) {
    (void)!::write(STDERR_FILENO, "\n", 1);
    (void)!::write(STDERR_FILENO, kOutOfMemoryLine, sizeof kOutOfMemoryLine - 1);
    (void)!::write(STDERR_FILENO, "\n", 1);
  }
  raise(signal_number);  // delivered on return, by the default action (SA_RESETHAND)
}

void watch_memory(unsigned long long limit) {
  worker_memory_limit = limit;
  page_bytes = sysconf(_SC_PAGESIZE);
  std::set_new_handler(on_failed_allocation);
  stack_t stack{};
  stack.ss_sp = fault_stack;
  stack.ss_size = sizeof fault_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGABRT})
    sigaction(signal_number, &action, nullptr);
}

std::string framed(const std::string& body) {
  const Length length = body.size();
  std::string message(reinterpret_cast<const char*>(&length), sizeof length);
  return message + body;
}

// The body of a whole message at the start of `received`; false while more is
// to come.
bool unframe(const std::string& received, std::string& body) {
  if (received.size() < sizeof(Length))
    return false;
  Length length = 0;
  std::memcpy(&length, received.data(), sizeof length);
  if (received.size() - sizeof length < length)
    return false;
  body = received.substr(sizeof length, length);
  return true;
}

// The worker's side blocks: it has nothing else to do. An error ends it, as
// the batch would be gone.
void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      _exit(3);
    done += static_cast<std::size_t>(written);
  }
}

// The next whole message from `fd`, its bytes taken from `received`; false at
// the end of the stream (the batch has closed its side or is gone).
bool next_message(int fd, std::string& received, std::string& body) {
  char piece[65536];
  while (!unframe(received, body)) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    received.append(piece, static_cast<std::size_t>(got));
  }
  received.erase(0, sizeof(Length) + body.size());
  return true;
}

// Closes every descriptor from `first` on.
void close_from(int first) {
#if defined(SYS_close_range)
  if (syscall(SYS_close_range, first, ~0U, 0) == 0)
    return;
#endif
  std::vector<int> open_fds;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.')
        open_fds.push_back(std::atoi(entry->d_name));
    closedir(folder);
  }
  for (const int fd : open_fds)
    if (fd >= first)
      close(fd);
}

// The reading libraries print on stdout, which belongs to the parent's
// tables, so the worker's goes to /dev/null.
[[noreturn]] void serve_requests(const WorkerPoolOptions& options,
                                 const WorkerPool::Serve& serve, pid_t batch,
                                 const std::string& temp_dir, int socket_fd, int error_fd) {
  // A worker outliving a batch killed with SIGKILL would go on to the end of
  // its file under init. The check after the call covers a batch that died
  // before it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != batch)
    _exit(0);
  for (const int signal_number : options.default_signals)
    signal(signal_number, SIG_DFL);
  if (options.memory_limit > 0 && kAddressSpaceLimitWorks) {
    const rlimit limit{options.memory_limit, options.memory_limit};
    if (setrlimit(RLIMIT_AS, &limit) == 0)
      watch_memory(options.memory_limit);
  }
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
  }
  dup2(error_fd, STDERR_FILENO);
  // Nothing else of the batch's stays open here: a table's lock held by a
  // worker would outlive a batch killed outright until the worker is gone.
  if (socket_fd != kSocketFd) {
    dup2(socket_fd, kSocketFd);
    socket_fd = kSocketFd;
  }
  close_from(kSocketFd + 1);
  if (!temp_dir.empty())
    setenv("TMPDIR", temp_dir.c_str(), 1);
  std::string received, request;
  for (;;) {
    if (!next_message(socket_fd, received, request))
      _exit(0);
    allocation_failed = false;
    const std::string answer = serve(request);
    std::fflush(stderr);
    write_all(socket_fd,
              framed((allocation_failed ? kAnswerShortOfMemory : kAnswerPlain) + answer));
  }
}

std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos)
    return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// Takes the out-of-memory line out of a dead worker's stderr; true when it was there.
bool take_out_of_memory_line(std::string& errors) {
  const std::size_t at = errors.rfind(kOutOfMemoryLine);
  if (at == std::string::npos)
    return false;
  errors.erase(at, sizeof kOutOfMemoryLine - 1);
  return true;
}

std::string death_message(int wait_status, const std::string& errors) {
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
  const std::string said = last_line(errors);
  if (!said.empty())
    message += "; its last line on stderr: " + said;
  return message;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void note_out_of_memory() {
  if (worker_memory_limit > 0)
    allocation_failed = true;
}

WorkerPool::WorkerPool(const WorkerPoolOptions& options, Serve serve)
    : options_(options), serve_(std::move(serve)) {
  if (options_.size == 0)
    options_.size = 1;
}

WorkerPool::~WorkerPool() {
  for (Worker& worker : workers_)
    Stop(worker);
}

void WorkerPool::Stop(Worker& worker) const {
  kill(worker.pid, SIGKILL);
  while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  for (const int fd : {worker.socket_fd, worker.error_fd})
    if (fd >= 0)
      close(fd);
  worker.socket_fd = worker.error_fd = -1;
  RemoveTempDir(worker);
}

void WorkerPool::RemoveTempDir(Worker& worker) const {
  if (worker.temp_dir.empty() || worker.temp_dir == options_.temp_dir)
    return;
  std::error_code ignored;
  std::filesystem::remove_all(worker.temp_dir, ignored);
  worker.temp_dir.clear();
}

void WorkerPool::Start() {
  int sockets[2], error_pipe[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    close(sockets[0]);
    close(sockets[1]);
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(error));
  }
  Worker worker;
  if (!options_.temp_dir.empty()) {
    worker.temp_dir = options_.temp_dir + "/worker-" + std::to_string(++started_);
    if (mkdir(worker.temp_dir.c_str(), 0700) != 0 && errno != EEXIST)
      worker.temp_dir = options_.temp_dir;  // shared, and removed with the batch's
  }
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t batch = getpid();
  worker.pid = fork();
  if (worker.pid < 0) {
    const int error = errno;
    for (const int fd : {sockets[0], sockets[1], error_pipe[0], error_pipe[1]})
      close(fd);
    RemoveTempDir(worker);
    throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(error));
  }
  if (worker.pid == 0) {
    // The worker closes every other descriptor, the other workers' ends too: a
    // worker holding them would keep their sockets open after they die.
    serve_requests(options_, serve_, batch, worker.temp_dir, sockets[1], error_pipe[1]);
  }
  close(sockets[1]);
  close(error_pipe[1]);
  worker.socket_fd = sockets[0];
  worker.error_fd = error_pipe[0];
  fcntl(worker.error_fd, F_SETFL, O_NONBLOCK);
  workers_.push_back(std::move(worker));
}

// Keeps the last of a worker's stderr; false at its end.
bool WorkerPool::ReadErrors(Worker& worker) {
  if (worker.error_fd < 0)
    return false;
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
}

bool WorkerPool::Submit(std::size_t tag, const std::string& request) {
  const std::string message = framed(request);
  for (;;) {
    auto idle = std::find_if(workers_.begin(), workers_.end(),
                             [](const Worker& worker) { return !worker.busy; });
    if (idle == workers_.end()) {
      if (workers_.size() >= options_.size)
        return false;
      Start();
      idle = workers_.end() - 1;
    }
    // Before the request: all the worker said on stderr until now belongs to
    // the requests before.
    ReadErrors(*idle);
    idle->errors.clear();
    idle->received.clear();
    std::size_t sent = 0;
    while (sent < message.size()) {
      const ssize_t written =
          send(idle->socket_fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        break;
      sent += static_cast<std::size_t>(written);
    }
    if (sent < message.size()) {
      if (sent > 0)
        throw std::runtime_error("cannot reach a worker: " +
                                 std::string(std::strerror(errno)));
      // A worker that died while idle (no request is lost with it) is replaced.
      Stop(*idle);
      workers_.erase(idle);
      continue;
    }
    idle->busy = true;
    idle->tag = tag;
    idle->start = Clock::now();
    return true;
  }
}

std::vector<FinishedRequest> WorkerPool::Wait(double seconds,
                                              const std::function<bool()>& stop_requested) {
  const double timeout = options_.timeout > 0 ? options_.timeout : INFINITY;
  std::vector<pollfd> polled;
  double wait = seconds;
  for (const Worker& worker : workers_) {
    for (const int fd : {worker.socket_fd, worker.error_fd})
      if (fd >= 0)
        polled.push_back({fd, POLLIN, 0});
    if (worker.busy)
      wait = std::min(wait, timeout - seconds_since(worker.start));
  }
  const int wait_ms = static_cast<int>(std::ceil(std::max(0.0, wait) * 1000));
  if (poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR)
    throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
  const auto ready = [&polled](int fd) {
    const auto entry = std::find_if(polled.begin(), polled.end(),
                                    [fd](const pollfd& p) { return p.fd == fd; });
    return entry != polled.end() && entry->revents != 0;
  };

  std::vector<FinishedRequest> finished;
  for (auto worker = workers_.begin(); worker != workers_.end();) {
    if (worker->error_fd >= 0 && ready(worker->error_fd) && !ReadErrors(*worker)) {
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
        worker->received.append(buffer, static_cast<std::size_t>(got));
      else
        ended = true;
    }
    if (stop_requested())
      break;
    FinishedRequest request;
    if (worker->busy && !ended && unframe(worker->received, request.answer)) {
      // Its stderr was written before the answer: read it now so that none
      // of it is taken for the next request's.
      ReadErrors(*worker);
      worker->busy = false;
      if (!request.answer.empty()) {
        request.out_of_memory = request.answer[0] == kAnswerShortOfMemory;
        request.answer.erase(0, 1);
      }
      request.tag = worker->tag;
      request.seconds = seconds_since(worker->start);
      finished.push_back(std::move(request));
      if (++worker->served < options_.requests_per_worker) {
        ++worker;
        continue;
      }
      Stop(*worker);
      worker = workers_.erase(worker);
      continue;
    }
    const bool late = worker->busy && seconds_since(worker->start) >= timeout;
    if (!ended && !late) {
      ++worker;
      continue;
    }
    request.tag = worker->tag;
    request.seconds = seconds_since(worker->start);
    if (late && !ended) {
      Stop(*worker);
      char message[128];
      std::snprintf(message, sizeof message, "no result within %g s; the worker was stopped",
                    timeout);
      request.end = RequestEnd::kTimedOut;
      request.message = message;
      finished.push_back(std::move(request));
    } else {
      int wait_status = 0;
      while (waitpid(worker->pid, &wait_status, 0) < 0 && errno == EINTR) {
      }
      ReadErrors(*worker);
      for (const int fd : {worker->socket_fd, worker->error_fd})
        if (fd >= 0)
          close(fd);
      RemoveTempDir(*worker);
      if (worker->busy) {
        request.end = RequestEnd::kWorkerDied;
        request.out_of_memory = take_out_of_memory_line(worker->errors);
        request.message = death_message(wait_status, worker->errors);
        finished.push_back(std::move(request));
      }
    }
    worker = workers_.erase(worker);
  }
  return finished;
}

}  // namespace hoarscan
