#pragma once
// A file that is replaced whole or not at all: the bytes go to a temporary file in the target's folder,
// which Commit flushes, syncs, closes and renames over the target. Until then an existing file of that
// name is untouched; a failure, or a stream dropped without Commit, removes the temporary file.

#include "reports/Stream.h"

#include <string>

class TReplaceFileStream : public TStream
{
public:
  // Makes the temporary file; raises EStreamError naming FileName when it cannot.
  explicit TReplaceFileStream(const std::string& FileName);
  ~TReplaceFileStream() override;

  // A failed write is remembered: every later Write and Commit raise too.
  void Write(const void* Data, std::size_t Count) override;
  std::int64_t Position() const override;
  std::int64_t Size() const override;

  // Puts the file in place; raises EStreamError (the temporary file removed, the target untouched).
  void Commit();

  const std::string& FileName() const { return FFileName; }
  const std::string& TempName() const { return FTempName; }

private:
  void Flush();
  void Discard();
  [[noreturn]] void Fail(const std::string& What, int Error);

  std::string FFileName;
  std::string FTempName;
  int FHandle = -1;
  std::string FBuffer;
  std::int64_t FWritten = 0;
  std::string FError;
  bool FCommitted = false;
};

// Writes Bytes as the whole content of FileName through a TReplaceFileStream.
void ReplaceFileContent(const std::string& FileName, const std::string& Bytes);
