// Shared by the tests that run other processes: this test program again as a child, and a
// real X server (an Xvfb on a display of its own). Both are ended when the test ends (also
// when an assertion returns early, and when the test process itself dies), so nothing is left
// holding the test runner's output.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kytest {

inline bool ProgramExists(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a shell command; its standard output goes to *out. Returns the exit status.
inline int RunCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[256];
  out->clear();
  while (std::fgets(buffer, sizeof buffer, p)) *out += buffer;
  return pclose(p);
}

// In a freshly forked child: die with the parent, and let go of the runner's output pipes.
inline void DetachForkedChild(bool silence) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(127);  // the parent is already gone
  if (silence) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
    if (!std::freopen("/dev/null", "w", stderr)) _exit(127);
  }
}

// Owns a child process: ends it (SIGTERM, then reaps it) unless it was waited for already.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }
  void Reset(pid_t pid) {
    Stop();
    pid_ = pid;
  }
  pid_t pid() const { return pid_; }
  // Waits for the child to end by itself; returns its wait status.
  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

using Environment = std::vector<std::pair<const char*, std::string>>;

// Runs this test program again as a child process that runs only the tests matching
// `filter`, with the given environment settings added, in `directory` when one is given. Its
// standard input is a pipe: closing *toChild tells it to finish. KYTEST_READY_FD names the
// write end of a pipe whose read end is *fromChild, for the child's progress bytes. Returns
// the child's id, or -1.
inline pid_t SpawnSelf(const std::string& filter, const Environment& environment, int* toChild, int* fromChild,
                       const char* directory = nullptr) {
  int in[2], out[2];
  if (pipe(in) != 0) return -1;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    DetachForkedChild(false);
    dup2(in[0], 0);
    close(in[1]);
    close(out[0]);
    if (directory && chdir(directory) != 0) _exit(127);
    for (const auto& [name, value] : environment) setenv(name, value.c_str(), 1);
    setenv("KYTEST_READY_FD", std::to_string(out[1]).c_str(), 1);
    const std::string option = "--gtest_filter=" + filter;
    execl("/proc/self/exe", "child", option.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  *toChild = in[1];
  *fromChild = out[0];
  return pid;
}

// An Xvfb server on a display of its own, stopped when this object goes.
class XvfbServer {
 public:
  // Starts the server with one screen of the given geometry ("1280x1024x24"); false when it
  // could not be started. The server picks a free display itself (-displayfd) and reports it
  // once it accepts connections, so tests running side by side never share a display.
  bool Start(const char* geometry) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid == 0) {
      DetachForkedChild(true);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp",
             (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    process_.Reset(pid);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      process_.Stop();
      return false;
    }
    name_ = ":" + number;
    return true;
  }
  const std::string& name() const { return name_; }

  // The settings a child process needs to show the library's window on this server: the
  // display, the library's SDL video path on X11, and no leak report for the few blocks the
  // desktop's libraries (D-Bus under SDL's X11 driver) keep to the end of the process.
  Environment ChildEnvironment() const {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string leaks = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
    return {{"DISPLAY", name_}, {"KYLIB_VIDEO", "sdl"}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", leaks}};
  }

 private:
  std::string name_;
  ChildProcess process_;
};

// The first non-null result of connect(), tried for up to 5 s: a server may still be coming
// up (XOpenDisplay on a fresh Xvfb, for one).
template <class Connect>
auto WaitForConnection(Connect connect) -> decltype(connect()) {
  for (int i = 0; i < 100; ++i) {
    if (auto connection = connect()) return connection;
    usleep(50000);
  }
  return nullptr;
}

}  // namespace kytest
