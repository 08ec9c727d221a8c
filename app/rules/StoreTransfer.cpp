/*
 * Turns the device store into XML or CSV text and reads the XML form back as an import plan that
 * is applied in a separate step. The writers pass each device's text through small escapers
 * (XmlAttributeText, CsvCell) and hand the finished text to ReplaceFileContent. Import runs in
 * three steps: ReadStoreXml loads a bounded regular file, ParseStoreXml checks the document and
 * turns it into TImportPlan items without touching the store, and ApplyImport writes the plan in
 * one database transaction before it changes the in-memory dictionary. A refused file surfaces as
 * EStoreFile or EStoreFileTooLarge, each with an English message and a translated one.
 */
#include "app/rules/StoreTransfer.h"

#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "core/base/Lang.h"
#include "reports/ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// Returns valid UTF-8 unchanged; otherwise glib's g_utf8_make_valid replaces each invalid sequence
// with the replacement character, and the glib buffer is freed after it is copied.
std::string ValidText(std::string_view text)
{
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return std::string(text);
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// Only the first "%s" is replaced, and text without one is returned as it is: "Cannot read file:
// %s" with "a.xml" gives "Cannot read file: a.xml".
std::string FormatEnglish(const std::string& english, const std::string& arg)
{
  std::string out = english;
  std::size_t at = out.find("%s");
  if (at != std::string::npos)
    out.replace(at, 2, arg);
  return out;
}

// Line breaks as line feeds: CR LF and a lone CR each become one LF.
std::string LineFeeds(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    // Example: "a\r\nb\rc" becomes "a\nb\nc"; the LF of a CR LF pair is skipped so that the pair
    // yields one break.
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
  }
  return out;
}

// The parser compares this text case-insensitively with "True", so these spellings read back as
// they were written.
const char* BoolText(bool value) { return value ? "True" : "False"; }

// The cast to unsigned char keeps bytes above 0x7F from reaching isxdigit as negative values.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// 12 hexadecimal digits once the separators "-", "." and ":" are dropped, and not all zero.
bool ReadImportMAC(const char* text, THWAddr& mac)
{
  std::string digits;
  for (const char* p = text; *p; ++p) {
    if (*p == '-' || *p == '.' || *p == ':')
      continue;
    // A thirteenth digit is refused at once, so "00-11-22-33-44-55-66" fails without collecting
    // the whole string.
    if (!IsHexDigit(*p) || digits.size() >= 12)
      return false;
    digits += *p;
  }
  if (digits.size() != 12)
    return false;
  // A MAC that IsEmpty reports as empty counts as unusable, so the parser adds it to Skipped
  // instead of importing it.
  mac = StrToHWAddr(digits);
  return !mac.IsEmpty();
}

// "Item" followed by canonical decimal digits.
bool ItemNumber(const char* name, unsigned long long& n)
{
  if (std::strncmp(name, "Item", 4) != 0)
    return false;
  const char* p = name + 4;
  // Refuses "Item" with no digits, a leading zero such as "Item01", and more than 19 digits; 19
  // decimal digits always fit in unsigned long long, so n cannot overflow.
  if (!*p || (*p == '0' && p[1]) || std::strlen(p) > 19)
    return false;
  n = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  return true;
}

unsigned long long ReadCount(const char* text)
{
  unsigned long long n = 0;
  // Empty, over-long or non-digit text reads as 0, and a count of 0 makes the parser ignore every
  // item.
  if (!*text || std::strlen(text) > 19)
    return 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9')
      return 0;
    n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  return n;
}

}  // namespace

// The exception message is the English text with the file name put in place of "%s".
EStoreFile::EStoreFile(const std::string& english, const std::string& fileName)
    : EStoreFile(english, fileName, FormatEnglish(english, fileName))
{}

EStoreFile::EStoreFile(const std::string& english, const std::string& fileName, const std::string& message)
    : std::runtime_error(message), English(english), FileName(fileName)
{}

// Formats again from English and FileName on each call, so the text follows the language in effect
// when the error is shown.
std::string EStoreFile::Translated() const { return FormatTr(English, FileName); }

namespace {

std::string TooLargeText(const TLanguage* lang, const std::string& fileName)
{
  // 32u << 20 shifted right by 20 gives 32, so the message names the bound as 32 MiB.
  return FormatTrWith(lang, "The file is larger than %d MiB: %s",
                      {static_cast<int>(MaxImportFileSize >> 20), fileName});
}

}  // namespace

// English is left empty, because the message carries a number as well as the file name and is
// built by TooLargeText.
EStoreFileTooLarge::EStoreFileTooLarge(const std::string& fileName)
    : EStoreFile({}, fileName, TooLargeText(nullptr, fileName))
{}

std::string EStoreFileTooLarge::Translated() const { return TooLargeText(GlobalLanguage, FileName); }

std::string XmlAttributeText(std::string_view raw)
{
  // Invalid UTF-8 is repaired first, so the loop below sees only whole characters.
  std::string text = ValidText(raw);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Tab, LF and CR go out as character references because an XML parser normalises literal
      // ones in an attribute value to spaces, which would lose a multi-line comment.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // Any other control byte below 0x20 is not an XML character, so the replacement sequence
        // is written in its place.
        if (c < 0x20) {
          out += "\xEF\xBF\xBD";
        } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
                    static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
          out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are no XML characters
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string CsvCell(std::string_view raw)
{
  std::string text = LineFeeds(ValidText(raw));
  // Empty text stays unquoted. Example: say "hi" becomes "say ""hi""" with each inner quote
  // doubled, while a plain word is written bare.
  bool quote = !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                                 text.back() == '\t' || text.find_first_of(",\"\n") != std::string::npos);
  if (!quote)
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string StoreXmlText(const TDeviceDict& devices)
{
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG>\n";
  // Count equals the number of devices and items are numbered from 0 with no gaps, which matches
  // the parser's rule that an item number must be below Count.
  out += "  <Cache Count=\"" + std::to_string(devices.size()) + "\">\n";
  std::size_t n = 0;
  for (const auto& [mac, item] : devices) {
    out += "    <Item" + std::to_string(n++);
    out += " Known=\"";
    out += BoolText(item->Known);
    out += "\" HWAddr=\"" + item->MAC.ToString();
    out += "\" Comment=\"" + XmlAttributeText(item->Info);
    out += "\" FirstSeen=\"" + DateTimeToISO8601(item->FirstSeen);
    out += "\" LastSeen=\"" + DateTimeToISO8601(item->LastSeen);
    out += "\"/>\n";
  }
  out += "  </Cache>\n</CONFIG>\n";
  return out;
}

std::string StoreCsvText(const TDeviceDict& devices)
{
  std::string out;
  const char* const header[] = {"Known Device", "MAC address", "Comment", "First Seen", "Last Seen"};
  for (int i = 0; i < 5; ++i) {
    if (i)
      out += ',';
    out += CsvCell(Tr(header[i]));
  }
  out += '\n';
  for (const auto& [mac, item] : devices) {
    // Known and the MAC come from fixed generators and are written without CsvCell; the comment
    // and the dates can hold commas or breaks and go through it.
    out += BoolText(item->Known);
    out += ',';
    out += item->MAC.ToString();
    out += ',';
    out += CsvCell(item->Info);
    out += ',';
    out += CsvCell(DateTimeToStr(item->FirstSeen));
    out += ',';
    out += CsvCell(DateTimeToStr(item->LastSeen));
    out += '\n';
  }
  return out;
}

void ExportStoreToXml(const TDeviceDict& devices, const std::string& fileName)
{
  ReplaceFileContent(fileName, StoreXmlText(devices));
}

void ExportStoreToCsv(const TDeviceDict& devices, const std::string& fileName)
{
  ReplaceFileContent(fileName, StoreCsvText(devices));
}

TDateTime ReadImportDate(const std::string& text, TDateTime now)
{
  static const TDateTime First = EncodeDate(1, 1, 1);
  // Last is the final millisecond of 31 December 9999: (MSecsPerDay - 1) / MSecsPerDay is one
  // millisecond short of a whole day.
  static const TDateTime Last = EncodeDate(9999, 12, 31) + (MSecsPerDay - 1) / MSecsPerDay;
  TDateTime value = 0;
  // ISO 8601 is tried first because the export writes that form; the locale date-time text is the
  // fallback, and any value outside the range yields now.
  if (TryISO8601ToDateTime(text, value) || TryStrToDateTime(text, value))
    if (value >= First && value <= Last)
      return value;
  return now;
}

TImportPlan ParseStoreXml(std::string_view text, const std::string& fileName)
{
  const char* const NotAList = "The file is not a device list: %s";
  pugi::xml_document doc;
  // Document type declarations are kept as nodes (and refused below), never expanded; pugixml knows no
  // entities besides the five predefined ones and character references.
  auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype);
  if (!parsed)
    throw EStoreFile(NotAList, fileName);
  // Any DOCTYPE node, wherever it appears, refuses the whole file.
  for (auto node : doc.children())
    if (node.type() == pugi::node_doctype)
      throw EStoreFile(NotAList, fileName);
  pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "CONFIG") != 0)
    throw EStoreFile(NotAList, fileName);
  pugi::xml_node cache = root.child("Cache");
  TImportPlan plan;
  // A CONFIG root without a Cache element is a valid empty list: no items and Skipped of 0.
  if (!cache)
    return plan;
  // Count bounds the item numbers; the walk goes over the elements that exist.
  unsigned long long count = ReadCount(cache.attribute("Count").value());
  // Read once, so that every date in this file that fails to parse gets the same fallback time.
  const TDateTime now = Now();
  for (pugi::xml_node item = cache.first_child(); item; item = item.next_sibling()) {
    unsigned long long n = 0;
    // Comments, text, other elements and numbers at or above Count are passed over without
    // counting as skipped; two elements with the same number are both kept.
    if (item.type() != pugi::node_element || !ItemNumber(item.name(), n) || n >= count)
      continue;
    TImportItem out;
    if (!ReadImportMAC(item.attribute("HWAddr").value(), out.MAC)) {
      ++plan.Skipped;
      continue;
    }
    // Any value other than "True" in some letter case, including a missing attribute, imports as
    // not known.
    out.Known = g_ascii_strcasecmp(item.attribute("Known").value(), "True") == 0;
    out.Comment = ValidText(item.attribute("Comment").value());
    out.FirstSeen = ReadImportDate(item.attribute("FirstSeen").value(), now);
    out.LastSeen = ReadImportDate(item.attribute("LastSeen").value(), now);
    plan.Items.push_back(std::move(out));
  }
  return plan;
}

TImportPlan ReadStoreXml(const std::string& fileName)
{
  const char* const CannotRead = "Cannot read file: %s";
  // Non-blocking, so that a FIFO or a device cannot hold the program before the type test.
  int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    throw EStoreFile(CannotRead, fileName);
  struct stat st;
  // Only a regular file passes; a FIFO or device opened non-blocking is closed here without ever
  // being read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    throw EStoreFile(CannotRead, fileName);
  }
  if (static_cast<std::size_t>(st.st_size) > MaxImportFileSize) {
    ::close(fd);
    throw EStoreFileTooLarge(fileName);
  }
  std::string data;
  // One byte more than the reported size is requested, so a file that grew since fstat reads past
  // that size and the limit test after the loop can see it.
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // A read interrupted by a signal is retried; other errors close the descriptor and throw.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      throw EStoreFile(CannotRead, fileName);
    }
    // End of file; a file that shrank leaves got below its stat size, and the resize below trims
    // the buffer.
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that grew past the limit while being read is refused as well.
  if (got > MaxImportFileSize)
    throw EStoreFileTooLarge(fileName);
  data.resize(got);
  return ParseStoreXml(data, fileName);
}

int ApplyImport(const TImportPlan& plan, TDatabase& db, TDeviceDict& devices)
{
  // The devices as they will be: a stored device keeps its e-mailed flag and first sighting (which the
  // database keeps too); a MAC listed twice ends with its last item.
  std::vector<TDeviceItem> staged;
  // Maps each MAC to its slot in staged. Example: items A(comment x), B, A(comment y) stage [A
  // with y, B] and the call returns 2.
  std::unordered_map<THWAddr, std::size_t> index;
  for (const auto& item : plan.Items) {
    auto [it, added] = index.try_emplace(item.MAC, staged.size());
    if (added) {
      // The stored device is copied before any change, so the dictionary stays untouched until
      // after the commit.
      if (const TDeviceItem* stored = devices.Find(item.MAC)) {
        staged.push_back(*stored);
      } else {
        // A device new to the store starts as not e-mailed, with its first sighting taken from the
        // item that adds it.
        staged.emplace_back(item.MAC);
        staged.back().Emailed = false;
        staged.back().FirstSeen = item.FirstSeen;
      }
    }
    // Each later item for the same MAC overwrites Known, Info and LastSeen, leaving only the last
    // one in effect.
    TDeviceItem& d = staged[it->second];
    d.Known = item.Known;
    d.Info = item.Comment;
    d.LastSeen = item.LastSeen;
  }
  {
    // If SaveDevice or Commit throws, the transaction is not committed and the in-memory loop
    // below never runs.
    TTransaction t(db);
    for (const auto& d : staged)
      db.SaveDevice(d);
    t.Commit();
  }
  // FindOrAdd creates entries for new MACs; each entry receives the whole staged device, Emailed
  // and FirstSeen included.
  for (const auto& d : staged)
    *devices.FindOrAdd(d.MAC) = d;
  // Counts distinct MACs; duplicates in the plan and skipped items are not counted.
  return static_cast<int>(staged.size());
}
