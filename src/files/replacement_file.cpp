#include "files/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace tarv {
namespace {

// Where a chain of symbolic links ends (the name itself when it is none); the last name may
// not exist yet.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return path;
    const std::string link(target, static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    path =
        link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  return path;
}

// A few temporary files at once (an export beside a backup); a signal handler reads them.
constexpr int kSlots = 4;
struct PendingSlot {
  std::atomic<bool> taken{false};
  std::atomic<bool> ready{false};
  char path[PATH_MAX];
};
PendingSlot pendingSlots[kSlots];

void RemovePendingAndDie(int signal) {
  for (PendingSlot& slot : pendingSlots) {
    if (slot.ready.load()) ::unlink(slot.path);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void Register(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (PendingSlot& slot : pendingSlots) {
    bool expected = false;
    if (!slot.taken.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.ready.store(true);
    return;
  }
}

void Unregister(const std::string& path) {
  for (PendingSlot& slot : pendingSlots) {
    if (slot.ready.load() && path == slot.path) {
      slot.ready.store(false);
      slot.taken.store(false);
      return;
    }
  }
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  if (!temp_.empty() && !committed_) {
    ::unlink(temp_.c_str());
    Unregister(temp_);
  }
}

bool ReplacementFile::Create(std::string& error) {
  target_ = FollowLinks(target_);
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      direct_ = true;
      return true;
    }
    keepMode_ = true;
    mode_ = existing.st_mode & 07777;
    owner_ = existing.st_uid;
    group_ = existing.st_gid;
  }
  const std::size_t slash = target_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = folder + "." + name + "." + suffix + ".part";
    // The signals that remove temporary files wait until the file is made and known to the
    // handler: one between the two would leave the file behind.
    sigset_t cleanupSignals, before;
    sigemptyset(&cleanupSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cleanupSignals, signal);
    ::pthread_sigmask(SIG_BLOCK, &cleanupSignals, &before);
    // O_EXCL: a name of its own; the mode honours the umask like any new file.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int openError = errno;
    if (fd >= 0) {
      ::close(fd);
      temp_ = candidate;
      Register(temp_);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd >= 0) return true;
    errno = openError;
    if (errno != EEXIST) break;
  }
  error = std::strerror(errno);
  return false;
}

bool ReplacementFile::Commit(std::string& error) {
  if (direct_) return true;
  if (keepMode_) {
    // The owner first: changing it may clear the set-user-ID bits the mode then restores. Not
    // being allowed to give the file away is no reason to fail the write.
    [[maybe_unused]] const int owned = ::chown(temp_.c_str(), owner_, group_);
    ::chmod(temp_.c_str(), mode_);
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  committed_ = true;
  Unregister(temp_);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void InstallTemporaryFileCleanup() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    // A command started in the background, or under nohup, was told to ignore these: it keeps
    // ignoring them, as its caller asked.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace tarv
