// Shared by the tests that need a real X server: an Xvfb on a free display, and the test's own
// child processes, both ended when the test ends (also when an assertion returns early, and
// when the test process itself dies), so nothing is left holding the test runner's output.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// A display number nobody uses: no lock file and no socket.
inline int FreeDisplay() {
  for (int n = 90; n < 190; ++n) {
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(lock.c_str(), F_OK) != 0 && access(socket.c_str(), F_OK) != 0) return n;
  }
  return -1;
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

// An Xvfb server on a free display, stopped when this object goes.
class XvfbServer {
 public:
  // Starts the server with one screen of the given geometry ("1280x1024x24"); false when it
  // could not be started.
  bool Start(const char* geometry) {
    const int display = FreeDisplay();
    if (display < 0) return false;
    name_ = ":" + std::to_string(display);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      DetachForkedChild(true);
      execlp("Xvfb", "Xvfb", name_.c_str(), "-screen", "0", geometry, "-nolisten", "tcp", (char*)nullptr);
      _exit(127);
    }
    process_.Reset(pid);
    return true;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  ChildProcess process_;
};

}  // namespace kytest
