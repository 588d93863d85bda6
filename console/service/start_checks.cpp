/*
 * Checks and prepares what a service start depends on: the state folder, the settings file, the
 * log, the single-instance lock and the port. The checks that return text give an empty string for
 * success and otherwise a finished sentence for the operator, while permission changes that worked
 * go to notes. The lock object reports through locked() and error() instead. The lock itself is
 * held by the system on an open descriptor, and the pid in the file only serves the message, so
 * the lock file may outlive its holder without blocking the next start.
 */
#include "console/service/start_checks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/net/socket.h"
#include "platform/files/state_folder.h"

namespace {

constexpr char kLockFileName[] = "DravikService.lock";
constexpr char kProbeFileName[] = ".write-probe";

std::string SystemError(int error) { return strerror(error); }

std::string ModeText(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Tightens path to wanted when it grants more; the reason when it cannot.
std::string Tighten(const std::string& what, const std::string& path, mode_t wanted,
                    std::vector<std::string>* notes) {
  // lstat looks at the path itself, so a symbolic link is seen and refused below instead of chmod
  // changing its target.
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return "cannot read " + what + " " + path + ": " + SystemError(errno);
  }
  if (S_ISLNK(st.st_mode)) return what + " " + path + " is a symbolic link";
  // Only bits beyond wanted count. With wanted 0600, mode 0644 leaves 0044 and is tightened, while
  // 0400 leaves 0 and stays as it is.
  if ((st.st_mode & 07777 & ~wanted) == 0) return {};
  if (chmod(path.c_str(), wanted) != 0) {
    return what + " " + path + " has mode " + ModeText(st.st_mode) + " and cannot be made " +
           ModeText(wanted) + ": " + SystemError(errno);
  }
  notes->push_back(what + " " + path + " had mode " + ModeText(st.st_mode) + "; tightened to " +
                   ModeText(wanted));
  return {};
}

}  // namespace

std::string PrepareStateFolder(const std::string& folder, std::vector<std::string>* notes) {
  if (!EnsurePrivateFolder(folder)) {
    return "cannot create the state folder " + folder + ": " + SystemError(errno);
  }
  // Tightened before the probe, so the probe tests the folder with its final mode.
  std::string error = Tighten("the state folder", folder, 0700, notes);
  if (!error.empty()) return error;
  const std::string probe = folder + "/" + kProbeFileName;
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write in the state folder " + folder + ": " + SystemError(errno);
  close(fd);
  unlink(probe.c_str());
  return {};
}

std::string TightenSettingsFile(const std::string& path, std::vector<std::string>* notes) {
  if (path.empty()) return {};
  return Tighten("the settings file", path, 0600, notes);
}

std::string CheckLogWritable(const std::string& path) {
  // Appending without truncation keeps an existing log's content; a missing log is created here,
  // readable by its owner only.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "the service log " + path + " cannot be written: " + SystemError(errno);
  close(fd);
  return {};
}

StateFolderLock::StateFolderLock(const std::string& folder) {
  const std::string path = folder + "/" + kLockFileName;
  // Close-on-exec matters for the lock: a program executed from this process does not inherit the
  // descriptor and so cannot keep the lock alive.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = "cannot open the lock file " + path + ": " + SystemError(errno);
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because the calls below can overwrite errno.
    const int error = errno;
    if (error == EWOULDBLOCK) {
      char text[32] = {};
      // Reads at most 31 bytes into the zeroed buffer, so the text stays terminated for atoi.
      ssize_t got = pread(fd, text, sizeof text - 1, 0);
      const int pid = got > 0 ? atoi(text) : 0;
      error_ = "another DravikService" + (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) +
               " runs on the state folder " + folder;
    } else {
      error_ = "cannot lock " + path + ": " + SystemError(error);
    }
    close(fd);
    return;
  }
  // The holder's pid, for the message a second instance gives.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the pid; the message then names none.
  }
  // Set only on full success, which is what makes locked() true; the failing paths close the
  // descriptor or never had one.
  fd_ = fd;
}

StateFolderLock::~StateFolderLock() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

int StateFolderLockHolder(const std::string& folder) {
  struct stat st {};
  // The file remains after its holder has gone, so its existence proves nothing; it only supplies
  // the device and inode to look for among the system's locks.
  if (lstat((folder + "/" + kLockFileName).c_str(), &st) != 0) return 0;
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return -1;
  int holder = 0;
  char line[512];
  while (holder == 0 && fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5309723 0 EOF"; a waiter's line has "->".
    const char* fields = strchr(line, ':');
    if (fields == nullptr || strstr(line, "->") != nullptr) continue;
    char kind[16] = {}, mode[16] = {}, access[16] = {};
    int pid = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode decimal: "fe:00:5309723" is read as 254, 0 and
    // 5309723. A line that does not yield all seven fields is passed over.
    if (sscanf(fields + 1, "%15s %15s %15s %d %x:%x:%llu", kind, mode, access, &pid, &dev_major, &dev_minor,
               &inode) != 7) {
      continue;
    }
    if (strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && makedev(dev_major, dev_minor) == st.st_dev && pid > 0) {
      holder = pid;
    }
  }
  fclose(locks);
  return holder;
}

std::string DescribeListenFailure(uint16_t port) {
  std::string reason = SocketBindProbe(port);
  return reason.empty() ? "the listening socket did not come up in time" : reason;
}
