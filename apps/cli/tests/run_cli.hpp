/*
 * Forks and execs the CLI binary with its standard output and standard error sent into two pipes.
 * Standard error is read on a helper thread while the calling thread reads standard output, so
 * neither pipe can fill and stall the child. The collected output is split by lines_of and
 * returned in an Outcome, whose status folds a death by signal into 128 plus the signal number.
 */
#pragma once
// Runs the real `ostrel` executable (OSTREL_CLI_EXE) as a user would and collects its exit
// status, standard output lines and standard error.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct Outcome {
  int status = -1;
  std::vector<std::string> out;
  std::string err;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // A last line without a newline still counts, and a trailing newline adds no empty line:
  // "a\nb\n" and "a\nb" both give two lines, and an empty text gives none.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

inline std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Runs `ostrel ARGS`; with `interrupt_on`, sends SIGINT once a line of standard output
// contains that text. `env` holds NAME=VALUE settings for the child's environment.
inline Outcome run_cli(const std::vector<std::string>& args, const std::string& interrupt_on = "",
                       const std::vector<std::string>& env = {}) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    std::vector<char*> argv{const_cast<char*>(OSTREL_CLI_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::unsetenv("SPDLOG_LEVEL");
    // These settings are applied after SPDLOG_LEVEL is removed, so a test can still set that
    // variable on purpose.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::execv(OSTREL_CLI_EXE, argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::string err;
  std::thread err_reader([&] { err = slurp(err_pipe[0]); });
  std::string out;
  bool interrupted = false;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    // The search runs over all output so far, so a marker split across two reads is still found.
    // The flag keeps SIGINT to a single send.
    if (!interrupt_on.empty() && !interrupted && out.find(interrupt_on) != std::string::npos) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  // Joined only after standard output reached end of file; the child has then closed both write
  // ends or exited.
  err_reader.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome o;
  // Mirrors a shell: a child killed by SIGINT (signal 2) reports 130.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = lines_of(out);
  o.err = err;
  return o;
}

