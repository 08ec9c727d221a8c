#pragma once
// One running copy per computer: a local socket named after the product in the temporary folder. A second
// start sends one type-0 message and ends; the running copy then shows its window.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// "TEMP", else "TMP", else "TMPDIR", else "/tmp/", with a trailing slash.
std::string TempFolder();
// The channel of the whole computer: the temporary folder followed by the product name.
std::string SingleInstanceChannel();

// True when no running copy took the message, so this process is the only one.
bool CheckSingleInstance();
// The same against a given channel (tests).
bool CheckSingleInstanceAt(const std::string& path, int32_t type = 0);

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

  // Starts listening on the channel of ServerId in the temporary folder, or on path when given. A leftover
  // socket nobody answers is replaced; anything else at that place (a link, a file, a live server) is left
  // alone and the server does not start. Returns whether it listens.
  bool Start(const std::string& path = {});
  void Stop();
  bool Active() const { return ListenFd >= 0; }

  // Takes the next queued message type; false when the queue is empty.
  bool ReadMessage(int32_t& type);

private:
  int ListenFd = -1;
  int WakePipe[2] = {-1, -1};
  std::string Path;
  unsigned long Inode = 0;
  std::thread Reader;
  std::mutex Lock;
  std::deque<int32_t> Queue;

  void Run();
  void Serve(int fd);
};
