#pragma once
// A tiny tmpfs that fills up, for tests of writers that must leave an existing file alone when the disk is
// full. It lives in a mount namespace of a forked child, so nothing of it is seen outside the test.
#include <gtest/gtest.h>

#include <functional>
#include <sched.h>
#include <string>
#include <vector>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a child process in which dir is a fresh tmpfs of sizeKiB; body returns 0 for success, or a
// failure code. -1 when the namespace or the mount cannot be made (no root): the caller skips.
inline int RunOnSmallDisk(const std::string& dir, int sizeKiB, const std::function<int()>& body)
{
  pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(200);
    std::string options = "size=" + std::to_string(sizeKiB) + "k";
    if (mount("skw-small", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      _exit(200);
    int rc = 1;
    try {
      rc = body();
    } catch (...) {
      rc = 99;
    }
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return 98;
  int rc = WEXITSTATUS(status);
  return rc == 200 ? -1 : rc;
}

// Names in dir, "." and ".." left out.
inline std::vector<std::string> FolderEntries(const std::string& dir)
{
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}
