/*
 * Writes into a hidden temporary named ".<base>.XXXXXX" in the target's folder and renames it over
 * the target only in Commit. Writes gather in a 64 KiB buffer that Flush empties with a retrying
 * write loop. Fail records the first error, removes the temporary and throws, and that record
 * makes every later Write and Commit raise it again.
 */
#include "reports/ReplaceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::size_t BufferSize = 64 * 1024;

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask()
{
  // Reading /proc leaves the mask as it is; "Umask:\t0022" parses as octal 022, and 022 is also
  // assumed when the file or line is missing.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  return 022;
}

std::string FolderOf(const std::string& FileName)
{
  std::size_t slash = FileName.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : FileName.substr(0, slash);
}

std::string BaseOf(const std::string& FileName)
{
  std::size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

}  // namespace

TReplaceFileStream::TReplaceFileStream(const std::string& FileName) : FFileName(FileName)
{
  std::string pattern = FolderOf(FileName) + "/." + BaseOf(FileName) + ".XXXXXX";
  FHandle = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (FHandle < 0)
    throw EStreamError("Unable to create file \"" + FileName + "\": " + std::generic_category().message(errno));
  FTempName = pattern;
  // mkostemp makes the file private; the result gets the mode of the file it replaces, or the usual one.
  struct stat old;
  // A regular file already at FileName lends its permission bits, special bits included; otherwise
  // 0666 minus the mask is used, e.g. 0644 under 022.
  mode_t mode =
      ::stat(FileName.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
  (void)::fchmod(FHandle, mode);
  FBuffer.reserve(BufferSize);
}

TReplaceFileStream::~TReplaceFileStream()
{
  if (!FCommitted)
    Discard();
}

void TReplaceFileStream::Discard()
{
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
  }
  if (!FTempName.empty()) {
    ::unlink(FTempName.c_str());
    FTempName.clear();
  }
}

// Discards before throwing so no temporary stays behind; Write and Commit check FError before the
// handle, so callers keep getting this reason rather than "is closed".
void TReplaceFileStream::Fail(const std::string& What, int Error)
{
  FError = What + " \"" + FFileName + "\": " + std::generic_category().message(Error);
  Discard();
  throw EStreamError(FError);
}

void TReplaceFileStream::Flush()
{
  const char* p = FBuffer.data();
  std::size_t left = FBuffer.size();
  while (left > 0) {
    ssize_t n = ::write(FHandle, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      Fail("Unable to write to file", n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
    FWritten += n;
  }
  FBuffer.clear();
}

void TReplaceFileStream::Write(const void* Data, std::size_t Count)
{
  if (!FError.empty())
    throw EStreamError(FError);
  if (FHandle < 0)
    throw EStreamError("File \"" + FFileName + "\" is closed");
  FBuffer.append(static_cast<const char*>(Data), Count);
  // A large Write is appended whole and flushed in one loop: 100 KiB lands in the buffer and goes
  // out at once.
  if (FBuffer.size() >= BufferSize)
    Flush();
}

std::int64_t TReplaceFileStream::Position() const { return FWritten + static_cast<std::int64_t>(FBuffer.size()); }

std::int64_t TReplaceFileStream::Size() const { return Position(); }

void TReplaceFileStream::Commit()
{
  if (!FError.empty())
    throw EStreamError(FError);
  if (FHandle < 0)
    throw EStreamError("File \"" + FFileName + "\" is closed");
  Flush();
  if (::fsync(FHandle) != 0 && errno != EINVAL && errno != EROFS)
    Fail("Unable to write to file", errno);
  int handle = FHandle;
  // The handle is cleared before close, so a failing close goes through Fail and Discard without
  // being closed a second time.
  FHandle = -1;
  if (::close(handle) != 0)
    Fail("Unable to close file", errno);
  if (::rename(FTempName.c_str(), FFileName.c_str()) != 0)
    Fail("Unable to create file", errno);
  // The temporary now carries the target's name; clearing it keeps Discard from unlinking
  // anything.
  FTempName.clear();
  FCommitted = true;
  // The new name reaches the disk with the folder.
  int dir = ::open(FolderOf(FFileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

void ReplaceFileContent(const std::string& FileName, const std::string& Bytes)
{
  // If Write or Commit throws, the stream's destructor removes the temporary file.
  TReplaceFileStream f(FileName);
  f.Write(Bytes.data(), Bytes.size());
  f.Commit();
}
