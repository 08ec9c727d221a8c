#pragma once
// One running copy per computer: a local socket named after the product in the temporary folder. A second
// start sends one type-0 message and ends; the running copy then shows its window.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

// "TEMP", else "TMP", else "TMPDIR", else "/tmp/", with a trailing slash.
std::string TempFolder();
// The channel of the whole computer: the temporary folder followed by the product name.
std::string SingleInstanceChannel();

// The check alone, as earlier builds made it (tests): sends one message to the copy listening at path; true
// when no running copy took it.
bool CheckSingleInstanceAt(const std::string& path, int32_t type = 0);

// The channel held by this copy. The check and the claim are one step: a lock file beside the channel
// (its path and ".lock") is taken before a leftover socket is removed or a new one bound, and is held for
// as long as the channel is. Copies started together therefore meet one winner, and a losing copy's message
// waits in the winner's socket until its server reads it.
class TSingleInstanceClaim
{
public:
  enum class TResult
  {
    Won,         // this copy runs; it listens on the channel unless something else holds the channel's place
    HandedOver,  // a running copy took the message: this one ends
    NoAnswer,    // another copy holds the claim but took no message within the bound: this one ends too
  };
  // How long a losing copy waits for the winner's channel. The winner binds it right after taking the lock,
  // so only a copy that hangs, or a lock held by something that is no copy of ours, makes anyone wait it out.
  static constexpr int BoundMs = 5000;

  TSingleInstanceClaim() = default;
  ~TSingleInstanceClaim() { Release(); }
  TSingleInstanceClaim(TSingleInstanceClaim&& other) noexcept;
  TSingleInstanceClaim& operator=(TSingleInstanceClaim&& other) noexcept;
  TSingleInstanceClaim(const TSingleInstanceClaim&) = delete;
  TSingleInstanceClaim& operator=(const TSingleInstanceClaim&) = delete;

  // Hands the type-0 message to a running copy or claims the channel at path, waiting at most boundMs for a
  // copy that holds the claim to listen. With handOver false a running copy is only looked for, never told.
  TResult Take(const std::string& path, int boundMs = BoundMs, bool handOver = true);
  // Removes the channel while it is still ours, then lets the lock go.
  void Release();

  bool Listening() const { return ListenFd >= 0; }
  int Fd() const { return ListenFd; }

private:
  int ListenFd = -1;
  int LockFd = -1;
  std::string Path;
  ino_t Inode = 0;

  enum class TListen
  {
    Listening,
    Answered,  // a live channel is there: it is not ours to replace
    Blocked,   // something else holds the place, or the socket could not be made
  };
  TListen Listen();
};

// The server side. Messages are read on a thread of its own and queued; OnMessageQueued is called on that
// thread after each one, and the owner takes them with ReadMessage on its own thread.
class TSingleInstanceServer
{
public:
  static constexpr size_t MaxMessage = 1024;

  TSingleInstanceServer() = default;
  ~TSingleInstanceServer();
  TSingleInstanceServer(const TSingleInstanceServer&) = delete;
  TSingleInstanceServer& operator=(const TSingleInstanceServer&) = delete;

  std::string ServerId = "Skeldwatch";
  std::function<void()> OnMessageQueued;

  // Claims the channel of ServerId in the temporary folder, or the one at path when given, without waiting
  // and without telling a running copy anything, and starts listening. A leftover socket nobody answers is
  // replaced; anything else at that place (a link, a file, a live server) is left alone and the server does
  // not start. Returns whether it listens.
  bool Start(const std::string& path = {});
  // Starts reading a channel claimed earlier; messages sent to it meanwhile are read first.
  bool Start(TSingleInstanceClaim claim);
  void Stop();
  bool Active() const { return Claim.Listening(); }

  // Takes the next queued message type; false when the queue is empty.
  bool ReadMessage(int32_t& type);

private:
  TSingleInstanceClaim Claim;
  int WakePipe[2] = {-1, -1};
  std::thread Reader;
  std::mutex Lock;
  std::deque<int32_t> Queue;

  void Run();
  void Serve(int fd);
};
