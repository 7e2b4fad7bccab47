/*
 * Writes a verified package to disk in one of two ways. replace_appimage writes the bytes to a
 * hidden temporary file in the AppImage's own folder, makes it executable, flushes it and renames
 * it over the target, so the target path is switched to the new file by the rename.
 * install_debian_package writes the bytes into a fresh private folder, runs pkexec dpkg -i on them
 * through run_and_wait, and then removes the folder. Every failure path removes its temporary file
 * or folder before returning error text built by errno_text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>

#include "ostrel/shell/updater.hpp"

namespace ostrel::shell {
namespace {

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Loops until all n bytes are written. It resumes after partial writes, retries on EINTR, and
// returns false on any other error, leaving errno set for the caller's message.
bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

Result<void, std::string> replace_appimage(const std::filesystem::path& appimage, const std::vector<std::uint8_t>& bytes) {
  // A bare file name has an empty parent, and "." keeps both the template path and the later
  // directory fsync relative to the current folder.
  const auto dir = appimage.parent_path().empty() ? std::filesystem::path(".") : appimage.parent_path();
  // A fresh name beside the target, so the rename stays within one file system.
  // Built by appending: g++ 12 at -O3 reports a false overlap (-Wrestrict, GCC bug 105651)
  // in `"." + name + suffix`.
  std::string name(1, '.');
  name.append(appimage.filename().string()).append(".update-XXXXXX");
  // For example, /opt/Ostrel.AppImage gives /opt/.Ostrel.AppImage.update-XXXXXX. mkstemp replaces
  // the X characters in place, so afterwards tmpl names the file it created.
  std::string tmpl = (dir / name).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return errno_text("cannot create a file beside the AppImage", errno);
  const std::filesystem::path tmp = tmpl;
  // errno is saved first because close and unlink can overwrite it before the message is built.
  auto fail = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Result<void, std::string>(errno_text(what, err));
  };
  if (!write_all(fd, bytes.data(), bytes.size())) return fail("cannot write the new AppImage");
  // mkstemp creates the file with mode 0600, and the replacement must be executable like the
  // AppImage it takes over.
  if (::fchmod(fd, 0755) != 0) return fail("cannot make the new AppImage executable");
  // Flushed before the rename, so the new name never points at data that is not yet on disk.
  if (::fsync(fd) != 0) return fail("cannot flush the new AppImage");
  // Handled outside fail because fail would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return errno_text("cannot close the new AppImage", err);
  }
  if (::rename(tmp.c_str(), appimage.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return errno_text("cannot replace the AppImage", err);
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // If the folder cannot be opened, no error is returned, because the replacement has already
  // happened.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::vector<std::string> dpkg_install_argv(const std::filesystem::path& deb) {
  // Each element is a separate exec argument, so a path with spaces or shell characters stays one
  // argument.
  return {"pkexec", "dpkg", "-i", deb.string()};
}

namespace {

// Runs argv without a shell and waits; the exit status, or the error text.
Result<void, std::string> run_and_wait(const std::vector<std::string>& argv) {
  // The char pointers point into argv's strings, so argv must stay alive until execvp, which it
  // does in both processes.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return errno_text("cannot start the installer", errno);
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno_text("cannot wait for the installer", errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // A child killed by a signal is reported as 128 plus the signal, for example 137 for signal 9.
  // The text reads argv[1], so argv needs at least two elements, as dpkg_install_argv gives.
  return argv[0] + " " + argv[1] + " exited with status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

Result<void, std::string> install_debian_package(const std::vector<std::uint8_t>& bytes) {
  // A private folder (mode 0700) holds the package, so nobody can swap the file between the
  // signature check and dpkg reading it.
  char dir_tmpl[] = "/tmp/ostrel-update-XXXXXX";
  if (::mkdtemp(dir_tmpl) == nullptr) return errno_text("cannot create a private folder for the package", errno);
  const std::filesystem::path dir = dir_tmpl;
  const auto deb = dir / "ostrel-desktop.deb";
  auto cleanup = [&] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
  // O_EXCL makes open fail rather than reuse an existing file, and mode 0600 keeps the package
  // readable only by its owner.
  const int fd = ::open(deb.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // errno still holds the code of whichever step failed, because it is read before close or
  // cleanup run.
  if (fd < 0 || !write_all(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    cleanup();
    return errno_text("cannot write the package", err);
  }
  ::close(fd);
  auto result = run_and_wait(dpkg_install_argv(deb));
  // The folder is removed whatever dpkg's result.
  cleanup();
  return result;
}

}  // namespace ostrel::shell
