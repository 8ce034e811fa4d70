/*
 * Pins how JSON text becomes typed values and records, and how those are written back. The read
 * tests send a text through parse_input and then json::read, and check either the value or the
 * error message, so the wording of several errors is fixed here too. Records are read in two
 * forms, by key from an object and by position from an array, and both must give the same fields.
 * The write tests compare dumped text or written values, which also fixes the key order and the
 * explicit nulls. The tests share helpers but no state.
 */
#include "lib/json_codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lib/records.hpp"

namespace spokewright {
namespace {

// A text that does not parse fails the test here and reading goes on with a default Input. The
// check is EXPECT because gtest's ASSERT macros need a function that returns void.
json::Input parse(std::string_view text) {
  auto parsed = json::parse_input(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(json::Input());
}

// The error returned comes from the read stage alone; a parse error is already reported by
// parse().
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  return json::read<T>(parse(text));
}

// The literal's form decides, not just its value: 1e3 and 3.0 are whole numbers but are refused,
// and so is -0. The upper limit is 2^64 - 1, so 18446744073709551615 is read and
// 18446744073709551616 is not.
TEST(JsonCodecTest, UnsignedIntegersOnlyFromIntegerLiteralsThatFit) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"-1", false},
      {"2.5", false},
      {"1e3", false},
      {"3.0", false},
      {"18446744073709551616", false},
      {"\"3\"", false},
      {"null", false},
      {"true", false},
      {"[3]", false},
      {"-0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = read_text<std::uint64_t>(c.text);
    EXPECT_EQ(v.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_NE(v.error().find("unsigned 64-bit integer"), std::string::npos) << v.error();
    }
  }
  // Being accepted does not show that the number arrived whole, so the largest values are compared
  // as well.
  EXPECT_EQ(read_text<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
  // 4294967296 is 2^32: it fits 64 bits, so the reader must check the range of the narrower type
  // instead of cutting the value down to 0.
  EXPECT_FALSE(read_text<std::uint32_t>("4294967296").has_value());
  EXPECT_EQ(read_text<std::uint32_t>("4294967295").value(), UINT32_MAX);
}

// Both ends of the range are taken and one step past each is refused: 2147483648 is 2^31, one
// above INT32_MAX.
TEST(JsonCodecTest, Signed32BitBounds) {
  EXPECT_EQ(read_text<std::int32_t>("-2147483648").value(), INT32_MIN);
  EXPECT_EQ(read_text<std::int32_t>("2147483647").value(), INT32_MAX);
  EXPECT_FALSE(read_text<std::int32_t>("2147483648").has_value());
  EXPECT_FALSE(read_text<std::int32_t>("-2147483649").has_value());
  EXPECT_FALSE(read_text<std::int32_t>("-1.5").has_value());
}

// Null alone means absent. A value of the wrong type stays an error and must not turn into
// nullopt, or a caller's mistake would look like a field left out.
TEST(JsonCodecTest, OptionalIsAbsentForNullAndStillRefusesOtherTypes) {
  EXPECT_EQ(read_text<std::optional<std::string>>("null").value(), std::nullopt);
  EXPECT_EQ(read_text<std::optional<std::string>>("\"x\"").value(), "x");
  EXPECT_FALSE(read_text<std::optional<std::string>>("5").has_value());
  EXPECT_FALSE(read_text<std::optional<bool>>("\"true\"").has_value());
}

// A variant may come as its name or as an object whose single key is the name, with null as the
// value. Names match by exact case. In the repeated "ascending" case parse_input keeps one value
// for the key, so own_key_count alone would see a single key; the repeat still has to be refused.
TEST(JsonCodecTest, EnumerationsAsTextOrOneKeyObject) {
  struct Case {
    const char* text;
    std::optional<SortDirection> expected;
  };
  const Case cases[] = {
      {R"("ascending")", SortDirection::kAscending},
      {R"("descending")", SortDirection::kDescending},
      {R"({"descending":null})", SortDirection::kDescending},
      {R"("Ascending")", std::nullopt},
      {R"("")", std::nullopt},
      {R"({"ascending":null,"descending":null})", std::nullopt},
      {R"({"ascending":null,"ascending":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(0)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = read_text<SortDirection>(c.text);
    // ASSERT ends the test on a mismatch, so *v below is not read from a failed result. The
    // message asks for error() only when there is no value, since calling it on a success is
    // undefined.
    ASSERT_EQ(v.has_value(), c.expected.has_value()) << (v ? "" : v.error());
    if (c.expected) {
      EXPECT_EQ(*v, *c.expected);
    }
  }
  EXPECT_EQ(read_text<SortDirection>(R"("up")").error(),
            R"(unknown variant "up", expected one of "ascending", "descending")");
  EXPECT_EQ(json::write(FilterOperator::kGreaterOrEqual), "greaterOrEqual");
  EXPECT_EQ(json::write(ComparisonStatus::kComparisonOnly), "comparisonOnly");
}

// Object keys may come in any order and the unknown "extra" is skipped. In an array the position
// names the field: column index, operator, value, second value.
TEST(JsonCodecTest, RecordFromObjectOrArrayInDeclarationOrder) {
  auto from_object = read_text<TableFilterInput>(
      R"({"value":" 5 ","operator":"between","columnIndex":2,"extra":[1],"secondValue":"9"})");
  ASSERT_TRUE(from_object.has_value()) << from_object.error();
  EXPECT_EQ(from_object->column_index, 2u);
  EXPECT_EQ(from_object->op, FilterOperator::kBetween);
  EXPECT_EQ(from_object->value, " 5 ");  // texts are taken unchanged
  EXPECT_EQ(from_object->second_value, "9");

  // Null fills the slot of the optional last field and reads as absent, the same as leaving its
  // key out.
  auto from_array = read_text<TableFilterInput>(R"([2,"between"," 5 ",null])");
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(from_array->column_index, 2u);
  EXPECT_EQ(from_array->second_value, std::nullopt);
}

// Each reason is the start of the message. Of the four fields the first three are required, so an
// array holds 3 or 4 elements: 2 elements are measured against 3, and 5 against 4.
TEST(JsonCodecTest, RecordRefusals) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"operator":"equals","value":"x"})", "missing field `columnIndex`"},
      {R"({"columnIndex":1,"columnIndex":2,"operator":"equals","value":"x"})", "duplicate field `columnIndex`"},
      {R"({"columnIndex":1,"operator":"equals","value":null})", "field `value`: expected a string, found null"},
      {R"({"columnIndex":-1,"operator":"equals","value":"x"})",
       "field `columnIndex`: expected an unsigned 64-bit integer"},
      {R"([1,"equals"])", "expected an array of 3 elements, found 2"},
      {R"([1,"equals","x",null,5])", "expected an array of 4 elements, found 5"},
      {R"([1,"equal","x",null])", "field `operator`: unknown variant"},
      {R"("columnIndex")", "expected an object or an array, found the string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = read_text<TableFilterInput>(c.text);
    ASSERT_FALSE(v.has_value());
    // rfind with position 0 can match only at the start of the text, so this is a "starts with"
    // test.
    EXPECT_EQ(v.error().rfind(c.reason, 0), 0u) << v.error();
  }
}

// An array may stop before the trailing fields the object form may leave out; a count out of range names
// the nearer of the counts the record takes.
TEST(JsonCodecTest, AnArrayMayLeaveOutTrailingOptionalFields) {
  // A case with an error text expects a refusal and its restore is not looked at; the others
  // compare restore, where absent and false are different answers.
  struct Case {
    const char* text;
    std::optional<bool> restore;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {R"([0,0,16,"52.86"])", std::nullopt, ""},
      {R"([0,0,16,"52.86",true])", true, ""},
      {R"([0,0,16,"52.86",null])", std::nullopt, ""},
      {R"({"tableIndex":0,"rowIndex":0,"columnIndex":16,"value":"52.86"})", std::nullopt, ""},
      {R"({"tableIndex":0,"rowIndex":0,"columnIndex":16,"value":"52.86","restore":false})", false, ""},
      {R"([0,0,16])", std::nullopt, "expected an array of 4 elements, found 3"},
      {R"([])", std::nullopt, "expected an array of 4 elements, found 0"},
      {R"([0,0,16,"52.86",true,1])", std::nullopt, "expected an array of 5 elements, found 6"},
      {R"([0,0,16,"52.86","yes"])", std::nullopt, "field `restore`: expected a boolean, found the string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = read_text<CellUpdateInput>(c.text);
    if (*c.error != '\0') {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().rfind(c.error, 0), 0u) << v.error();
      continue;
    }
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->column_index, 16u);
    EXPECT_EQ(v->value, "52.86");
    EXPECT_EQ(v->restore, c.restore);
  }
  // Only fields after the last required one may be left out.
  auto filter = read_text<TableFilterInput>(R"([1,"equals","x"])");
  ASSERT_TRUE(filter.has_value()) << filter.error();
  EXPECT_EQ(filter->second_value, std::nullopt);
  // The search and filter mode slots may be absent in the object form, but required fields follow
  // them, so an array has to fill them. Here the ninth element, the value, is missing.
  EXPECT_EQ(read_text<BulkEditRequest>(R"([0,1,"filtered",[],null,[],"all","set"])").error(),
            "expected an array of 9 elements, found 8");
}

// RecordRefusals shows a repeated known field being refused; a key the record does not know is
// skipped, however often it occurs.
TEST(JsonCodecTest, DuplicateOfAnUnknownKeyIsIgnored) {
  EXPECT_TRUE(read_text<TableSortInput>(R"({"columnIndex":1,"direction":"ascending","x":1,"x":2})").has_value());
}

// The filter mode has a default but is not optional: a missing key gives kAll, while an explicit
// null is an error. The search text is optional and becomes nullopt when missing.
TEST(JsonCodecTest, FilterModeDefaultsWhenMissingButRefusesNull) {
  // The braces are left off so that each request below can append its own filterMode before
  // closing the object.
  const std::string base =
      R"("tableIndex":0,"columnIndex":1,"scope":"filtered","rowIndices":[],"filters":[],"operation":"set","value":"")";
  auto missing = read_text<BulkEditRequest>("{" + base + "}");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->filter_mode, FilterMode::kAll);
  EXPECT_EQ(missing->search, std::nullopt);
  auto any = read_text<BulkEditRequest>("{" + base + R"(,"filterMode":"any"})");
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->filter_mode, FilterMode::kAny);
  auto null_mode = read_text<BulkEditRequest>("{" + base + R"(,"filterMode":null})");
  ASSERT_FALSE(null_mode.has_value());
  EXPECT_EQ(null_mode.error().rfind("field `filterMode`", 0), 0u) << null_mode.error();
}

// In a map each key is data, so no key is unknown and a repeat is refused, unlike the repeated
// unknown key of a record. Numbers are not converted to text.
TEST(JsonCodecTest, TextMapRefusesDuplicatesAndNonTextValues) {
  auto ok = read_text<json::TextMap>(R"({"first name":"Ana","team":"12"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at("first name"), "Ana");
  EXPECT_FALSE(read_text<json::TextMap>(R"({"team":"1","team":"2"})").has_value());
  EXPECT_FALSE(read_text<json::TextMap>(R"({"team":12})").has_value());
  EXPECT_FALSE(read_text<json::TextMap>(R"(["team"])").has_value());
}

// Elements are counted from zero, so -3 in third place is reported as element 2.
TEST(JsonCodecTest, ListNamesTheFailingElement) {
  auto v = read_text<std::vector<std::uint64_t>>("[1,2,-3]");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().rfind("element 2: ", 0), 0u) << v.error();
  EXPECT_FALSE(read_text<std::vector<std::uint64_t>>("null").has_value());
}

// Comparing the dumped text fixes the key order as well as the values. Fields not set here show
// their defaults: introduced is false, tableIndex is 0, detail is empty, and the absent row index
// and column name are written as null rather than dropped.
TEST(JsonCodecTest, ResultsCarryEveryKeyInDeclaredOrderWithNullForAbsent) {
  HealthIssue issue;
  issue.id = "column_length:0:1:";
  issue.severity = IssueSeverity::kError;
  issue.fatal = true;
  issue.code = "column_length";
  issue.table_name = "DYN_team";
  issue.column_index = 1;
  issue.title = "Inconsistent column length";
  EXPECT_EQ(json::write(issue).dump(),
            R"({"id":"column_length:0:1:","severity":"error","fatal":true,"introduced":false,"code":"column_length",)"
            R"("tableIndex":0,"tableName":"DYN_team","rowIndex":null,"columnIndex":1,"columnName":null,)"
            R"("title":"Inconsistent column length","detail":""})");

  // The largest index must come out as 4294967295, which a pass through a signed 32-bit type would
  // turn into -1.
  ColumnInfo column;
  column.index = UINT32_MAX;
  column.reference = ReferenceInfo{"DYN_team", "Teams", true};
  EXPECT_EQ(json::write(column).dump(),
            R"({"position":0,"index":4294967295,"name":"","displayName":"","description":"","dataType":"",)"
            R"("reference":{"targetTable":"DYN_team","targetDisplayName":"Teams","allowEmpty":true}})");
}

// Every record the page sends survives a write and a read unchanged.
TEST(JsonCodecTest, RequestRecordsRoundTrip) {
  // The record goes through real text, not just a JSON value in memory. Comparing the two written
  // forms covers each field that write emits, including the order of the wizard's answers as
  // written.
  CreationWizardRequest wizard{CreationWizardKind::kRace, 3, 4, {{"race name", "Tour"}, {"start date", "20260701"}}};
  auto back = json::read<CreationWizardRequest>(json::Input::parse(json::write(wizard).dump()));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(json::write(*back), json::write(wizard));

  // The negative amount and the absent last field are the cases at stake: -7 must keep its sign,
  // and nullopt must come back as absent.
  DomainBulkRequest domain{2, {5, 1}, DomainBulkOperation::kShiftRaceDates, -7, std::nullopt};
  auto domain_back = json::read<DomainBulkRequest>(json::Input::parse(json::write(domain).dump()));
  ASSERT_TRUE(domain_back.has_value()) << domain_back.error();
  EXPECT_EQ(domain_back->amount, -7);
  EXPECT_EQ(json::write(*domain_back), json::write(domain));
}

}  // namespace
}  // namespace spokewright
