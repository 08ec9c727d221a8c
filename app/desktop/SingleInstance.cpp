#include "app/desktop/SingleInstance.h"

#include "net/Deadline.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int ReadTimeoutMs = 200;
// How long a message may take to go out, and how often a losing copy looks for the winner's channel.
const int SendTimeoutMs = 1000;
const int ClaimStepMs = 10;
// Copies started together queue here until the running copy's server takes them.
const int ListenBacklog = 64;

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

enum class TConnect
{
  Connected,
  Refused,  // nobody listens: no socket there, or one whose owner has gone
  Busy,     // a server listens but its queue of clients is full
};

// Never blocks: a server that does not accept leaves the connection in its queue, or answers Busy.
TConnect ConnectTo(const std::string& path, int& fd)
{
  fd = -1;
  sockaddr_un addr;
  if (!MakeAddress(path, addr) || !IsSocketFile(path))
    return TConnect::Refused;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0)
    return TConnect::Refused;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    fd = s;
    return TConnect::Connected;
  }
  const int error = errno;
  close(s);
  return error == EAGAIN || error == EINPROGRESS ? TConnect::Busy : TConnect::Refused;
}

bool WriteAll(int fd, const unsigned char* p, size_t n, const TDeadline& deadline)
{
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0 && errno == EAGAIN && !deadline.Passed()) {
      pollfd pfd{fd, POLLOUT, 0};
      poll(&pfd, 1, deadline.LeftMs());
      continue;
    }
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

// The lock beside the channel: a plain file of whichever user's copy made it first, readable by all so that
// every user's copy can take it. Opened without following a link and without waiting on a FIFO; anything
// but a regular file is not used. Nothing is ever written to it.
int OpenLockFile(const std::string& path)
{
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    // Made only when absent: opening another user's file with O_CREAT is refused where /tmp protects them.
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0444);
    if (fd >= 0)
      fchmod(fd, 0444);  // whatever this user's umask
    else if (errno == EEXIST)
      fd = open(path.c_str(), flags);
  }
  if (fd < 0)
    return -1;
  struct stat st
  {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendMessage(int fd, int32_t type)
{
  // Message: type and text length, both 32-bit little-endian; the text is empty.
  unsigned char msg[8];
  PutLe32(msg, static_cast<uint32_t>(type));
  PutLe32(msg + 4, 0);
  return WriteAll(fd, msg, sizeof msg, TDeadline(SendTimeoutMs));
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

bool CheckSingleInstanceAt(const std::string& path, int32_t type)
{
  int fd = -1;
  if (ConnectTo(path, fd) != TConnect::Connected)
    return true;
  const bool sent = SendMessage(fd, type);
  close(fd);
  return !sent;
}

TSingleInstanceClaim::TSingleInstanceClaim(TSingleInstanceClaim&& other) noexcept { *this = std::move(other); }

TSingleInstanceClaim& TSingleInstanceClaim::operator=(TSingleInstanceClaim&& other) noexcept
{
  if (this != &other) {
    Release();
    std::swap(ListenFd, other.ListenFd);
    std::swap(LockFd, other.LockFd);
    std::swap(Path, other.Path);
    std::swap(Inode, other.Inode);
  }
  return *this;
}

TSingleInstanceClaim::TResult TSingleInstanceClaim::Take(const std::string& path, int boundMs, bool handOver)
{
  Release();
  Path = path;
  const TDeadline deadline(boundMs);
  LockFd = OpenLockFile(path + ".lock");
  for (;;) {
    // A running copy, of this build or of an earlier one that knows no lock, takes the message.
    int fd = -1;
    if (ConnectTo(path, fd) == TConnect::Connected) {
      const bool told = !handOver || SendMessage(fd, 0);
      close(fd);
      if (told)
        return TResult::HandedOver;
    }
    bool mine = LockFd < 0;
    if (!mine) {
      mine = flock(LockFd, LOCK_EX | LOCK_NB) == 0;
      if (!mine && errno != EWOULDBLOCK) {
        // A file that takes no lock: the claim is made as earlier builds made it.
        close(LockFd);
        LockFd = -1;
        mine = true;
      }
    }
    if (mine) {
      const TListen listen = Listen();
      if (listen != TListen::Answered)
        return TResult::Won;  // also without a channel: the place is held by something else, as before
      // An earlier build's copy came up meanwhile: it is told on the next round.
    }
    if (deadline.Passed())
      return TResult::NoAnswer;
    const int left = deadline.LeftMs();
    poll(nullptr, 0, left < 0 ? ClaimStepMs : std::min(ClaimStepMs, left));
  }
}

TSingleInstanceClaim::TListen TSingleInstanceClaim::Listen()
{
  sockaddr_un addr;
  if (!MakeAddress(Path, addr))
    return TListen::Blocked;
  struct stat st
  {};
  if (lstat(Path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return TListen::Blocked;
    int other = -1;
    const TConnect found = ConnectTo(Path, other);
    if (other >= 0)
      close(other);
    if (found != TConnect::Refused)
      return TListen::Answered;
    // Left by a copy that ended without removing it. Only the lock's holder removes it, so it is nobody's
    // fresh channel.
    if (unlink(Path.c_str()) != 0)
      return TListen::Blocked;
  }

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return TListen::Blocked;
  // Readable and writable for every user: the channel is shared by the whole computer.
  mode_t old = umask(0111);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || listen(fd, ListenBacklog) != 0) {
    close(fd);
    if (rc == 0)
      unlink(Path.c_str());
    return TListen::Blocked;
  }
  ListenFd = fd;
  struct stat mine
  {};
  Inode = lstat(Path.c_str(), &mine) == 0 ? mine.st_ino : 0;
  return TListen::Listening;
}

void TSingleInstanceClaim::Release()
{
  if (ListenFd >= 0) {
    // Removed only while it is still ours, and before the lock goes, so that the next copy finds no leftover.
    struct stat st
    {};
    if (lstat(Path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == Inode)
      unlink(Path.c_str());
    close(ListenFd);
    ListenFd = -1;
  }
  if (LockFd >= 0) {
    close(LockFd);
    LockFd = -1;
  }
  Inode = 0;
}

TSingleInstanceServer::~TSingleInstanceServer() { Stop(); }

bool TSingleInstanceServer::Start(const std::string& path)
{
  if (Reader.joinable())
    return true;
  TSingleInstanceClaim claim;
  if (claim.Take(path.empty() ? TempFolder() + ServerId : path, 0, false) != TSingleInstanceClaim::TResult::Won)
    return false;
  return Start(std::move(claim));
}

bool TSingleInstanceServer::Start(TSingleInstanceClaim claim)
{
  if (Reader.joinable())
    return true;
  // Kept even without a channel: while this copy runs, no later copy may claim one beside it.
  Claim = std::move(claim);
  if (!Claim.Listening() || pipe2(WakePipe, O_CLOEXEC) != 0)
    return false;
  Reader = std::thread([this] { Run(); });
  return true;
}

void TSingleInstanceServer::Stop()
{
  if (Reader.joinable()) {
    char b = 0;
    [[maybe_unused]] ssize_t w = write(WakePipe[1], &b, 1);
    Reader.join();
  }
  Claim.Release();
  for (int& fd : WakePipe)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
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
    pollfd fds[2] = {{Claim.Fd(), POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0 || fds[1].revents)
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    int fd = accept4(Claim.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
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
