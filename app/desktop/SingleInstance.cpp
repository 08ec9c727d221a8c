#include "app/desktop/SingleInstance.h"

#include "net/Deadline.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int ReadTimeoutMs = 200;

bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// Only a socket itself counts; lstat so that a link planted at the channel's place is never followed.
bool IsSocketFile(const std::string& path)
{
  struct stat st
  {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int ConnectTo(const std::string& path)
{
  sockaddr_un addr;
  if (!MakeAddress(path, addr) || !IsSocketFile(path))
    return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const unsigned char* p, size_t n)
{
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes, giving up at the deadline.
bool ReadExact(int fd, unsigned char* p, size_t n, const TDeadline& deadline)
{
  while (n > 0) {
    if (deadline.Passed())
      return false;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, deadline.LeftMs());
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return false;
    if (r == 0)
      continue;
    ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void PutLe32(unsigned char* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLe32(const unsigned char* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::string TempFolder()
{
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string dir = v;
      if (dir.back() != '/')
        dir += '/';
      return dir;
    }
  }
  return "/tmp/";
}

std::string SingleInstanceChannel() { return TempFolder() + "Skeldwatch"; }

bool CheckSingleInstance() { return CheckSingleInstanceAt(SingleInstanceChannel()); }

bool CheckSingleInstanceAt(const std::string& path, int32_t type)
{
  int fd = ConnectTo(path);
  if (fd < 0)
    return true;
  // Message: type and text length, both 32-bit little-endian; the text is empty.
  unsigned char msg[8];
  PutLe32(msg, static_cast<uint32_t>(type));
  PutLe32(msg + 4, 0);
  bool sent = WriteAll(fd, msg, sizeof msg);
  close(fd);
  return !sent;
}

TSingleInstanceServer::~TSingleInstanceServer() { Stop(); }

bool TSingleInstanceServer::Start(const std::string& path)
{
  if (Active())
    return true;
  std::string where = path.empty() ? TempFolder() + ServerId : path;
  sockaddr_un addr;
  if (!MakeAddress(where, addr))
    return false;

  struct stat st
  {};
  if (lstat(where.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return false;
    int other = ConnectTo(where);
    if (other >= 0) {
      close(other);
      return false;  // a running copy answers
    }
    if (unlink(where.c_str()) != 0)
      return false;
  }

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return false;
  // Readable and writable for every user: the channel is shared by the whole computer.
  mode_t old = umask(0111);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || listen(fd, 8) != 0 || pipe2(WakePipe, O_CLOEXEC) != 0) {
    close(fd);
    if (rc == 0)
      unlink(where.c_str());
    return false;
  }
  ListenFd = fd;
  Path = where;
  struct stat mine
  {};
  Inode = lstat(where.c_str(), &mine) == 0 ? mine.st_ino : 0;
  Reader = std::thread([this] { Run(); });
  return true;
}

void TSingleInstanceServer::Stop()
{
  if (!Active())
    return;
  char b = 0;
  [[maybe_unused]] ssize_t w = write(WakePipe[1], &b, 1);
  if (Reader.joinable())
    Reader.join();
  // Remove the channel only while it is still ours.
  struct stat st
  {};
  if (lstat(Path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == Inode)
    unlink(Path.c_str());
  close(ListenFd);
  close(WakePipe[0]);
  close(WakePipe[1]);
  ListenFd = -1;
  WakePipe[0] = WakePipe[1] = -1;
}

bool TSingleInstanceServer::ReadMessage(int32_t& type)
{
  std::lock_guard<std::mutex> g(Lock);
  if (Queue.empty())
    return false;
  type = Queue.front();
  Queue.pop_front();
  return true;
}

void TSingleInstanceServer::Run()
{
  for (;;) {
    pollfd fds[2] = {{ListenFd, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0 || fds[1].revents)
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    Serve(fd);
    close(fd);
  }
}

void TSingleInstanceServer::Serve(int fd)
{
  // One bound for the whole message: a client that sends it a byte at a time holds the channel no longer.
  const TDeadline deadline(ReadTimeoutMs);
  unsigned char head[8];
  if (!ReadExact(fd, head, sizeof head, deadline))
    return;
  uint32_t length = GetLe32(head + 4);
  if (length > MaxMessage)
    return;
  // The text is read to keep the protocol whole, but never looked at.
  unsigned char text[MaxMessage];
  if (length > 0 && !ReadExact(fd, text, length, deadline))
    return;
  {
    std::lock_guard<std::mutex> g(Lock);
    if (Queue.size() >= 64)
      return;  // a flood from a misbehaving client changes nothing
    Queue.push_back(static_cast<int32_t>(GetLe32(head)));
  }
  if (OnMessageQueued)
    OnMessageQueued();
}
