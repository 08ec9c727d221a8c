#pragma once
// Byte streams that the report writers write into: a file that is written completely or raises,
// and a memory stream.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// A stream's write, create or close failure. The text names the file and the system's reason.
class EStreamError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// An append-only byte stream: the writers only ever add bytes at the end.
class TStream
{
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Stores all Count bytes or raises EStreamError; there is no short write.
  virtual void Write(const void* Data, std::size_t Count) = 0;
  virtual std::int64_t Position() const = 0;
  virtual std::int64_t Size() const = 0;
};

// A newly created file (an existing one is emptied). Writes are buffered; a failed write is
// remembered, so every later write and Close raise too and no bytes land after a gap.
// Call Close to learn whether everything reached the file; the destructor closes inside a guard.
class TFileStream : public TStream
{
public:
  explicit TFileStream(const std::string& FileName);
  ~TFileStream() override;

  void Write(const void* Data, std::size_t Count) override;
  std::int64_t Position() const override;
  std::int64_t Size() const override;

  // Writes what is buffered and closes the file; raises when any write failed (again on every later call).
  void Close();
  const std::string& FileName() const { return FFileName; }

private:
  void Flush();
  void WriteAll(const char* Data, std::size_t Count);
  [[noreturn]] void Fail(const std::string& What, int Error);

  std::string FFileName;
  int FHandle = -1;
  std::string FBuffer;
  std::int64_t FWritten = 0;
  std::string FError;
};

// Bytes kept in memory, positioned at the end of what it holds.
class TMemoryStream : public TStream
{
public:
  explicit TMemoryStream(std::string Initial = {}) : FData(std::move(Initial)) {}

  void Write(const void* Data, std::size_t Count) override;
  std::int64_t Position() const override { return static_cast<std::int64_t>(FData.size()); }
  std::int64_t Size() const override { return static_cast<std::int64_t>(FData.size()); }

  const std::string& DataString() const { return FData; }

private:
  std::string FData;
};
