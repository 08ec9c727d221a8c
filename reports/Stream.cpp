/*
 * Creates or empties the file and buffers writes up to 64 KiB, sending larger ones straight
 * through. Fail keeps the first failure in FError, and every later Write and Close raise it again.
 * Close flushes and closes once; the destructor calls it and swallows the error.
 */
#include "reports/Stream.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t BufferSize = 64 * 1024;

}  // namespace

TFileStream::TFileStream(const std::string& FileName) : FFileName(FileName)
{
  FHandle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (FHandle < 0)
    throw EStreamError("Unable to create file \"" + FileName + "\": " + std::generic_category().message(errno));
  FBuffer.reserve(BufferSize);
}

TFileStream::~TFileStream()
{
  try {
    Close();
  } catch (...) {
    // Close raises for callers that ask; a destructor must not.
  }
}

void TFileStream::Fail(const std::string& What, int Error)
{
  FError = What + " \"" + FFileName + "\": " + std::generic_category().message(Error);
  throw EStreamError(FError);
}

void TFileStream::WriteAll(const char* Data, std::size_t Count)
{
  while (Count > 0) {
    ssize_t n = ::write(FHandle, Data, Count);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      Fail("Unable to write to file", errno);
    }
    if (n == 0)
      Fail("Unable to write to file", EIO);
    Data += n;
    Count -= static_cast<std::size_t>(n);
    FWritten += n;
  }
}

void TFileStream::Flush()
{
  if (FBuffer.empty())
    return;
  // The buffer is dropped even when the write fails: the stream is unusable from then on.
  std::string pending;
  pending.swap(FBuffer);
  FBuffer.reserve(BufferSize);
  WriteAll(pending.data(), pending.size());
}

void TFileStream::Write(const void* Data, std::size_t Count)
{
  if (!FError.empty())
    throw EStreamError(FError);
  if (FHandle < 0)
    throw EStreamError("File \"" + FFileName + "\" is closed");
  const char* p = static_cast<const char*>(Data);
  // Only an overflowing total flushes: with 60 KiB buffered, a 10 KiB write flushes the 60 and
  // buffers the 10, while a 100 KiB write flushes and then goes to the file directly.
  if (FBuffer.size() + Count > BufferSize) {
    Flush();
    if (Count >= BufferSize) {
      WriteAll(p, Count);
      return;
    }
  }
  FBuffer.append(p, Count);
}

std::int64_t TFileStream::Position() const { return FWritten + static_cast<std::int64_t>(FBuffer.size()); }

std::int64_t TFileStream::Size() const { return Position(); }

void TFileStream::Close()
{
  if (FHandle < 0) {
    if (!FError.empty())
      throw EStreamError(FError);
    return;
  }
  int error = 0;
  std::string what;
  // After an earlier failure nothing more is written; a flush failure here sets FError and is
  // caught so the handle still closes.
  if (FError.empty()) {
    try {
      Flush();
    } catch (const EStreamError&) {
      // FError holds the reason; the handle is closed below all the same.
    }
  }
  // A close error is reported only when no earlier one was, so the first reason wins.
  if (::close(FHandle) != 0 && FError.empty()) {
    error = errno;
    what = "Unable to close file";
  }
  // Cleared before Fail, so every later Close takes the closed path and raises the stored text
  // again.
  FHandle = -1;
  if (error != 0)
    Fail(what, error);
  if (!FError.empty())
    throw EStreamError(FError);
}

void TMemoryStream::Write(const void* Data, std::size_t Count) { FData.append(static_cast<const char*>(Data), Count); }
