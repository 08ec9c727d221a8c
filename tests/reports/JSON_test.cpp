/*
 * Checks the JSON writer and the JSON report writer by writing into a memory stream and comparing
 * the bytes exactly with SameBytes. Written and Report run their calls in an inner scope, so the
 * writer's destructor closes every container still open before the stream is read. The cases cover
 * layout, which values become bare numbers, string escaping, refused calls, and completion on
 * destruction. In the layout, each depth indents one space and members are separated by commas.
 */
#include "reports/JSON.h"

#include "tests/reports/ReportTesting.h"

namespace {

// The inner braces are needed: w must be destroyed before DataString is read, because its
// destructor writes the closing brackets; reading inside the scope would miss them.
std::string Written(const std::function<void(TJsonWriter&)>& Calls)
{
  TMemoryStream s;
  {
    TJsonWriter w(s, TEncoding::UTF8());
    Calls(w);
  }
  return s.DataString();
}

TEST(JsonWriter, NestedContainersAndSeparators)
{
  // An empty object is written as its brace, an empty line, then the closing brace at the same
  // indent. The three CloseContainer calls unwind the object, the array and the root in that
  // order.
  EXPECT_TRUE(SameBytes(Written([](TJsonWriter& w) {
                          w.BeginObject();
                          w.WriteMember("a", "1");
                          w.WriteMember("b", "x");
                          w.BeginArray("c");
                          w.BeginObject();
                          w.CloseContainer();
                          w.CloseContainer();
                          w.CloseContainer();
                        }),
                        "{\n"
                        " \"a\": 1,\n"
                        " \"b\": \"x\",\n"
                        " \"c\": [\n"
                        "  {\n"
                        "\n"
                        "  }\n"
                        " ]\n"
                        "}"));
  // Nothing is closed explicitly here. The destructor closes the array and then the object, and
  // the empty array still gets its blank line.
  EXPECT_TRUE(SameBytes(Written([](TJsonWriter& w) {
                          w.BeginObject();
                          w.BeginArray("list");
                        }),
                        "{\n \"list\": [\n\n ]\n}"));
}

TEST(JsonWriter, OnlyCanonicalIntegersAreBareNumbers)
{
  // The bare-number range runs from -9223372036854775808 to 18446744073709551615. One past the
  // top, "18446744073709551616", is quoted. A leading zero, a blank, a hex or $ prefix, "-0", a
  // decimal point, a trailing blank or an empty text also stay strings, so "007" keeps its zeros.
  struct Case
  {
    std::string value, written;
  } cases[] = {
      {"2", "2"},
      {"-5", "-5"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "\"18446744073709551616\""},
      {"007", "\"007\""},
      {"  42", "\"  42\""},
      {"0x1F", "\"0x1F\""},
      {"$FF", "\"$FF\""},
      {"-0", "\"-0\""},
      {"1.5", "\"1.5\""},
      {"12 ", "\"12 \""},
      {"", "\"\""},
      {"001122334455", "\"001122334455\""},
  };
  for (const Case& c : cases) {
    std::string out = Written([&](TJsonWriter& w) {
      w.BeginObject();
      w.WriteMember("v", c.value);
    });
    // The streamed value is the case's input, so a failing case names the exact text that was
    // mis-written.
    EXPECT_TRUE(SameBytes(out, "{\n \"v\": " + c.written + "\n}")) << '"' << c.value << '"';
  }
}

TEST(JsonWriter, StringsAreEscapedToStayValid)
{
  std::string out = Written([](TJsonWriter& w) {
    w.BeginObject();
    w.WriteMember("q\"b\\", std::string("\t\n\r\b\f\x01\x1F\0/\x7F\xD0\x96", 12));
  });
  EXPECT_TRUE(SameBytes(out, "{\n \"q\\\"b\\\\\": \"\\t\\n\\r\\b\\f\\u0001\\u001f\\u0000/\x7F\xD0\x96\"\n}"));
  std::string invalid = Written([](TJsonWriter& w) {
    w.BeginObject();
    // "a\xC3" ends in the middle of a UTF-8 sequence. The stray byte comes out as U+FFFD (EF BF
    // BD), so the string remains valid UTF-8.
    w.WriteMember("n", "a\xC3");
  });
  EXPECT_TRUE(SameBytes(invalid, "{\n \"n\": \"a\xEF\xBF\xBD\"\n}"));
}

TEST(JsonWriter, RefusedCallsRaiseTheirTextAndWriteNothing)
{
  struct Case
  {
    const char* what;
    std::function<void(TJsonWriter&)> setup, call;
    const char* message;
  } cases[] = {
      {"array in array", [](TJsonWriter& w) { w.BeginArray("a"); }, [](TJsonWriter& w) { w.BeginArray(); },
       "Arrays can only contain objects"},
      {"member in array", [](TJsonWriter& w) { w.BeginArray(); }, [](TJsonWriter& w) { w.WriteMember("a", "1"); },
       "Values can only be written within an object."},
      {"member at top", [](TJsonWriter&) {}, [](TJsonWriter& w) { w.WriteMember("a", "1"); },
       "No open container to write a value."},
      {"close at top", [](TJsonWriter&) {}, [](TJsonWriter& w) { w.CloseContainer(); },
       "No open array or object to close"},
  };
  // Each case gets a fresh writer. After setup, the bytes and the container depth are captured.
  // The refused call must throw runtime_error with exactly the listed text and leave both the
  // stream and OpenContainers unchanged.
  for (const Case& c : cases) {
    TMemoryStream s;
    TJsonWriter w(s, TEncoding::UTF8());
    c.setup(w);
    std::string before = s.DataString();
    std::size_t depth = w.OpenContainers().size();
    try {
      c.call(w);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
    EXPECT_EQ(s.DataString(), before) << c.what;
    EXPECT_EQ(w.OpenContainers().size(), depth) << c.what;
  }
}

TEST(JsonWriter, DestructionClosesEverythingWithoutFinalLineEnd)
{
  // Three open levels are closed by the destructor with correct indentation. The document ends at
  // the final brace with no line end after it.
  EXPECT_TRUE(SameBytes(Written([](TJsonWriter& w) {
                          w.BeginObject();
                          w.BeginArray("a");
                          w.BeginObject();
                          w.WriteMember("k", "v");
                        }),
                        "{\n \"a\": [\n  {\n   \"k\": \"v\"\n  }\n ]\n}"));
}

// The two sample records as they appear at depth 3, shared by every table test below.
const std::string Records =
    "   \"records\": [\n"
    "    {\n"
    "     \"ip-address\": \"192.168.1.1\",\n"
    "     \"mac-address\": \"00:11:22:33:44:55\",\n"
    "     \"name\": \"router\"\n"
    "    },\n"
    "    {\n"
    "     \"ip-address\": \"192.168.1.20\",\n"
    "     \"mac-address\": \"AA:BB:CC:DD:EE:FF\",\n"
    "     \"name\": \"Guest's PC\"\n"
    "    }\n";

// The report writer is not human-readable, unlike the text writer.
std::string Report(bool Summary, std::string_view Id, std::string_view Caption)
{
  TMemoryStream s;
  {
    TJSONReportWriter w(s);
    EXPECT_FALSE(w.IsHumanReadable());
    WriteSampleTable(w, Summary, Id, Caption);
  }
  return s.DataString();
}

TEST(JsonReport, SampleTableByteForByte)
{
  std::string expected =
      "{\n"
      " \"tables\": [\n"
      "  {\n"
      "   \"id\": \"export\",\n"
      "   \"caption\": \"Devices\",\n" +
      Records +
      "   ],\n"
      "   \"summary\": {\n"
      "    \"ip-address\": \"Total\",\n"
      "    \"mac-address\": 2,\n"
      "    \"name\": \"\"\n"
      "   }\n"
      "  }\n"
      " ]\n"
      "}";
  // The length check guards the expected literal itself against accidental edits.
  EXPECT_EQ(expected.size(), 402u);
  EXPECT_TRUE(SameBytes(Report(true, "export", "Devices"), expected));
}

TEST(JsonReport, VariantsOfTheSampleTable)
{
  EXPECT_TRUE(SameBytes(Report(false, "export", "Devices"),
                        "{\n \"tables\": [\n  {\n"
                        "   \"id\": \"export\",\n"
                        "   \"caption\": \"Devices\",\n" +
                            Records + "   ]\n  }\n ]\n}"));
  // With an empty id and caption, both members are left out and "records" becomes the table's
  // first member.
  EXPECT_TRUE(SameBytes(Report(false, "", ""), "{\n \"tables\": [\n  {\n" + Records + "   ]\n  }\n ]\n}"));
  // Id and caption are members like any other: an integer caption is a bare number.
  EXPECT_NE(Report(false, "", "12").find("\n   \"caption\": 12,\n"), std::string::npos);
}

// The first table has a header but no records, so it gets an empty records array. The second table
// has no header of its own: the names from the first table still apply, which is why its value
// appears under "first-seen".
TEST(JsonReport, EmptyTablesSideBySideAndValuesOutsideARecord)
{
  TMemoryStream s;
  {
    TJSONReportWriter w(s);
    w.BeginTable("", "");
    w.WriteHeader({"First Seen"});
    w.EndTable();
    w.BeginTable("", "");
    std::string before = s.DataString();
    // A value outside any record is refused with runtime_error, and the check that follows shows
    // it wrote nothing.
    EXPECT_THROW(w.WriteValue("x"), std::runtime_error);
    EXPECT_EQ(s.DataString(), before);
    w.BeginRecord();
    // JSON does not escape &, < or >, so the value appears verbatim in the expected text.
    w.WriteValue("a&<b>");
    // There is only one column name, so a second value in the record throws out_of_range.
    EXPECT_THROW(w.WriteValue("one too many"), std::out_of_range);
    w.EndRecord();
    w.EndTable();
  }
  EXPECT_TRUE(SameBytes(s.DataString(),
                        "{\n \"tables\": [\n"
                        "  {\n   \"records\": [\n\n   ]\n  },\n"
                        "  {\n   \"records\": [\n    {\n     \"first-seen\": \"a&<b>\"\n    }\n   ]\n  }\n"
                        " ]\n}"));
}

// Destruction in the middle of a record closes the record, the records array, the table, the
// tables array and the root. The number 7 is written bare.
TEST(JsonReport, FreeingMidRecordCompletesTheDocument)
{
  TMemoryStream s;
  {
    TJSONReportWriter w(s);
    w.BeginTable("", "");
    w.WriteHeader({"A"});
    w.BeginRecord();
    w.WriteNumber(7);
  }
  EXPECT_TRUE(SameBytes(s.DataString(),
                        "{\n \"tables\": [\n  {\n   \"records\": [\n    {\n     \"a\": 7\n    }\n   ]\n  }\n ]\n}"));
}

}  // namespace
