#pragma once
// Moving the device store in and out of the program, without the toolkit: export of every stored device as
// XML (the exchange form) or CSV (for other programs), and import of the XML form.
//
// XML form: root element CONFIG, one element Cache with the attribute Count, and per device an element
// Item<n> (n from 0, no gaps) with the attributes Known ("True"/"False"), HWAddr (12 upper-case hex
// digits), Comment, FirstSeen and LastSeen (the stored local date-time as yyyy-mm-ddThh:nn:ss.zzzZ; the
// "Z" is part of the form, the value is not converted).
#include "core/base/DateTime.h"
#include "net/NetUtil.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TDatabase;
class TDeviceDict;

// A file the import refuses before anything changes. English is the untranslated text with one "%s" for
// the file name; what() is the English message.
class EStoreFile : public std::runtime_error
{
public:
  EStoreFile(const std::string& english, const std::string& fileName);
  std::string English;
  std::string FileName;
  // The message in the interface's language, the file name as data.
  virtual std::string Translated() const;

protected:
  EStoreFile(const std::string& english, const std::string& fileName, const std::string& message);
};

// A file larger than the import reads (MaxImportFileSize): its message names the bound.
class EStoreFileTooLarge : public EStoreFile
{
public:
  explicit EStoreFileTooLarge(const std::string& fileName);
  std::string Translated() const override;
};

// Both write a fresh file through a temporary file renamed into place (an existing file is replaced whole
// or left as it was); they raise on any failure. Devices are written in the store's enumeration order.
void ExportStoreToXml(const TDeviceDict& devices, const std::string& fileName);
// Header "Known Device", "MAC address", "Comment", "First Seen", "Last Seen" (translated); dates as the
// standard date-time text; "," separated, LF line ends, no byte-order mark.
void ExportStoreToCsv(const TDeviceDict& devices, const std::string& fileName);

// The document and the CSV text themselves (the exports write these).
std::string StoreXmlText(const TDeviceDict& devices);
std::string StoreCsvText(const TDeviceDict& devices);
// An attribute value: markup characters as entities, tab, LF and CR as character references, other
// control characters (and U+FFFE, U+FFFF, invalid UTF-8) as U+FFFD.
std::string XmlAttributeText(std::string_view text);
// A CSV cell: line breaks (CR LF, CR, LF) written as LF; quoted when it begins or ends with a blank or tab or
// holds ",", a quote or a line break.
std::string CsvCell(std::string_view text);

struct TImportItem
{
  THWAddr MAC;
  bool Known = false;
  std::string Comment;
  TDateTime FirstSeen = 0;
  TDateTime LastSeen = 0;
};

struct TImportPlan
{
  std::vector<TImportItem> Items;
  int Skipped = 0;  // items without a usable MAC
};

constexpr std::size_t MaxImportFileSize = 32u << 20;

// Reads and checks the whole file; changes nothing. Only a regular file of at most MaxImportFileSize is
// read; a file that is not the XML form (or holds a document type declaration) raises EStoreFile.
TImportPlan ReadStoreXml(const std::string& fileName);
TImportPlan ParseStoreXml(std::string_view text, const std::string& fileName = {});
// A date of an item: ISO 8601, else the standard date-time text; a year outside 1-9999 fails; a failed
// reading gives now.
TDateTime ReadImportDate(const std::string& text, TDateTime now);

// Stores the plan in one transaction; only after the commit does the in-memory store change (a failure
// rolls back and raises, leaving both as they were). A stored device keeps its e-mailed flag and first
// sighting. Returns the number of devices stored.
int ApplyImport(const TImportPlan& plan, TDatabase& db, TDeviceDict& devices);
