// The device's settings: the data id stamped into the record, the operating
// mode from appSetting, in mode 3 the per-signal alarm attributes from
// thresholdSetting with their console lines, then the Modbus master's own.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "plugin_fixture.h"

namespace {

using test::as_vova;
using Lines = std::vector<std::string>;
using Texts = std::map<std::string, std::string>;
using Levels = std::map<std::string, int>;
using Values = std::map<std::string, float>;

// Above INT32_MAX, so a data id printed as signed would show.
constexpr uint32_t kDataId = 3000000001u;

// Runs the text through jsoncpp's reader with the builder's default settings. Malformed text fails
// the test through ADD_FAILURE, which does not return, because gtest's fatal macros need a void
// function; the caller then goes on with whatever the reader left in the value.
Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        ADD_FAILURE() << "bad test JSON: " << errors << "\n" << text;
    return value;
}

// The console text as lines; a last line without its newline is marked.
Lines split_lines(const std::string& text) {
    Lines lines;
    std::size_t begin = 0;
    // The condition finds the next newline and keeps its position, and the step skips past it. The
    // text "a\nb" gives "a" and then the marked rest "b", "\n" alone gives one empty line, and
    // empty text gives no lines.
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    // Text that ends with a newline leaves begin equal to the size, so no empty extra line is
    // added.
    if (begin < text.size()) lines.push_back("<no newline>" + text.substr(begin));
    return lines;
}

// Keeps jsoncpp's own error apart from every other exception, so a test that expects the one
// cannot pass on the other.
enum class Raised { nothing, json_error, other };

// What one call printed, raised and returned. After an exception the result keeps its false, and
// lines holds what was printed before the throw.
struct Outcome {
    Lines lines;
    Raised raised = Raised::nothing;
    bool result = false;
};

// One InitSetting call with standard output captured.
Outcome init_setting(SPModbus& device, const std::string& settings_text) {
    // Parsed before the capture starts, so a complaint about bad test JSON reaches the real output
    // and is not taken for a line of the device.
    const Json::Value settings = parse(settings_text);
    Outcome outcome;
    testing::internal::CaptureStdout();
    // Both handlers swallow the exception so that the capture below is always ended. gtest allows
    // one capture of standard output at a time, and one left open would break the next test that
    // starts its own.
    try {
        outcome.result = device.InitSetting(settings);
    } catch (const Json::LogicError&) {
        outcome.raised = Raised::json_error;
    } catch (...) {
        outcome.raised = Raised::other;
    }
    outcome.lines = split_lines(testing::internal::GetCapturedStdout());
    return outcome;
}

// Shared base of the suites below: a device with a known data id, and short ways to run a call and
// read back what it stored. The id must be in place before the first call, since the console lines
// print it and the record receives it.
class Settings : public test::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        device->data_id_ = kDataId;
    }

    Outcome init(const std::string& settings_text) { return init_setting(*device, settings_text); }
    int32_t mode() const { return as_vova(*device).b_mode(); }
    const Texts& names() const { return as_vova(*device).signal_names(); }
    const Texts& keys() const { return as_vova(*device).alarm_keys(); }
};

// ---------------------------------------------------------------- the mode

struct ModeCase {
    // Names the case in gtest's output through PrintTo; it takes no part in the checks.
    const char* why;
    const char* settings;
    int32_t earlier;  // mode left by an earlier call; 1 is a new device's
    int32_t mode;
    // Lines expected from the tested call alone; those of the call that prepares the earlier mode
    // are not compared.
    Lines lines;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// ModeCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.why; }

class ModeSettings : public Settings, public testing::WithParamInterface<ModeCase> {};

// b_mode's text is read as atoi reads it, saturating beyond the int range,
// and only an object appSetting with a given b_mode changes the mode.
TEST_P(ModeSettings, ReadsModeFromAppSetting) {
    const ModeCase& c = GetParam();
    // A new device is already in mode 1. The other starting modes are set by a real call, so that
    // a mode left alone can be told from one set anew: from 7, a null b_mode must leave 7, while
    // an empty text must give 0.
    if (c.earlier != 1) {
        ASSERT_EQ(init(R"({"appSetting": {"b_mode": )" + std::to_string(c.earlier) + "}}").raised,
                  Raised::nothing);
        // Fatal, because a case that expects the mode to stay would mean nothing if the starting
        // mode had not been reached.
        ASSERT_EQ(mode(), c.earlier);
    }
    const Outcome out = init(c.settings);
    ASSERT_EQ(out.raised, Raised::nothing);
    // The mode line is printed only when b_mode was read. A case that leaves the mode alone
    // therefore expects no lines, even when it stays at 7.
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(mode(), c.mode);
    // The id reaches the record whatever the settings hold, the empty object included.
    EXPECT_EQ(record().data_id, kDataId);
    // None of these cases has a modbusSetting, and the master answers true when there is nothing
    // for it to read.
    EXPECT_TRUE(out.result);
}

// Only mode 3 goes on to "here 1"; in the other modes the mode line is the last one. The id is
// printed as unsigned.
const Lines kMode3Lines = {"InitSetting 3000000001 b_mode_:3", "here 1"};

// Null counts as not given and keeps the mode, whereas empty text is given and reads as 0. Reading
// stops at the first character that does not fit, so "12abc" gives 12, and true becomes the text
// "true" and gives 0. Values just outside the range, such as 2147483648, and one too long for 64
// bits check the saturation at both widths. The escapes in the white space case are decoded by the
// JSON parser, not by C++, because the literal is raw.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeSettings,
    testing::Values(
        ModeCase{"empty object", "{}", 1, 1, {}},
        ModeCase{"text 3", R"({"appSetting": {"b_mode": "3"}})", 1, 3, kMode3Lines},
        ModeCase{"number 3", R"({"appSetting": {"b_mode": 3}})", 1, 3, kMode3Lines},
        ModeCase{"leading zeros", R"({"appSetting": {"b_mode": "00000000000000000003"}})", 1, 3,
                 kMode3Lines},
        ModeCase{"digits then letters", R"({"appSetting": {"b_mode": "12abc"}})", 1, 12,
                 {"InitSetting 3000000001 b_mode_:12"}},
        ModeCase{"no digits", R"({"appSetting": {"b_mode": "abc"}})", 7, 0,
                 {"InitSetting 3000000001 b_mode_:0"}},
        ModeCase{"empty text", R"({"appSetting": {"b_mode": ""}})", 7, 0,
                 {"InitSetting 3000000001 b_mode_:0"}},
        ModeCase{"sign alone", R"({"appSetting": {"b_mode": "-"}})", 7, 0,
                 {"InitSetting 3000000001 b_mode_:0"}},
        ModeCase{"boolean reads as its text", R"({"appSetting": {"b_mode": true}})", 7, 0,
                 {"InitSetting 3000000001 b_mode_:0"}},
        ModeCase{"space and minus", R"({"appSetting": {"b_mode": " -7"}})", 1, -7,
                 {"InitSetting 3000000001 b_mode_:-7"}},
        ModeCase{"other white space and plus", R"({"appSetting": {"b_mode": "\t\n\u000b\f\r +42x"}})",
                 1, 42, {"InitSetting 3000000001 b_mode_:42"}},
        ModeCase{"int maximum", R"({"appSetting": {"b_mode": "2147483647"}})", 1, 2147483647,
                 {"InitSetting 3000000001 b_mode_:2147483647"}},
        ModeCase{"one above int maximum", R"({"appSetting": {"b_mode": "2147483648"}})", 1,
                 2147483647, {"InitSetting 3000000001 b_mode_:2147483647"}},
        ModeCase{"huge text", R"({"appSetting": {"b_mode": "99999999999"}})", 1, 2147483647,
                 {"InitSetting 3000000001 b_mode_:2147483647"}},
        ModeCase{"huge number", R"({"appSetting": {"b_mode": 99999999999}})", 1, 2147483647,
                 {"InitSetting 3000000001 b_mode_:2147483647"}},
        ModeCase{"beyond 64 bits", R"({"appSetting": {"b_mode": "99999999999999999999999"}})", 1,
                 2147483647, {"InitSetting 3000000001 b_mode_:2147483647"}},
        ModeCase{"int minimum", R"({"appSetting": {"b_mode": "-2147483648"}})", 1, INT32_MIN,
                 {"InitSetting 3000000001 b_mode_:-2147483648"}},
        ModeCase{"one below int minimum", R"({"appSetting": {"b_mode": "-2147483649"}})", 1,
                 INT32_MIN, {"InitSetting 3000000001 b_mode_:-2147483648"}},
        ModeCase{"huge negative", R"({"appSetting": {"b_mode": "-99999999999"}})", 1, INT32_MIN,
                 {"InitSetting 3000000001 b_mode_:-2147483648"}},
        ModeCase{"back to 1 from an earlier mode", R"({"appSetting": {"b_mode": "1"}})", 7, 1,
                 {"InitSetting 3000000001 b_mode_:1"}},
        ModeCase{"appSetting a string", R"({"appSetting": "3"})", 7, 7, {}},
        ModeCase{"appSetting an array", R"({"appSetting": [{"b_mode": 3}]})", 7, 7, {}},
        ModeCase{"appSetting null", R"({"appSetting": null})", 7, 7, {}},
        ModeCase{"appSetting without b_mode", R"({"appSetting": {"mode": 3}})", 7, 7, {}},
        ModeCase{"b_mode null", R"({"appSetting": {"b_mode": null}})", 7, 7, {}},
        ModeCase{"b_mode outside appSetting", R"({"b_mode": 3})", 7, 7, {}}));

// --------------------------------------------------- per-signal attributes

struct ThresholdCase {
    // The fields ending in _before are put into the host's maps ahead of the call, and those
    // ending in _after are the full contents expected afterwards, including entries the lookup
    // inserted.
    const char* why;
    std::string settings;
    Levels levels_before;
    Values values_before;
    Lines lines;
    Texts names;
    Texts keys;
    Levels levels_after;
    Values values_after;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.why; }

// The argument is pasted in as JSON text, not as a string value, so it can be of any JSON type:
// null gives a null member, and a string has to bring its own quotes.
std::string in_mode3(const std::string& threshold_setting) {
    return R"({"appSetting": {"b_mode": 3}, "thresholdSetting": )" + threshold_setting + "}";
}

// The smallest complete entry. Its alarm key is "1;2;3;", made of NMAlarmID, ID and SignalNumber
// in that order, each followed by a semicolon.
const char* const kFullA =
    R"({"A": {"SignalName": "n", "NMAlarmID": "1", "ID": "2", "SignalNumber": "3"}})";

// Puts the two lines that every call setting mode 3 prints in front of the lines a case adds.
Lines mode3_lines(const Lines& after) {
    Lines lines = {"InitSetting 3000000001 b_mode_:3", "here 1"};
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
}

class ThresholdSettings : public Settings, public testing::WithParamInterface<ThresholdCase> {};

// Mode 3 reads each object member into the two maps, reports it with the
// host's level and value (looked up with insertion), and skips the rest.
TEST_P(ThresholdSettings, ReadsSignalEntries) {
    const ThresholdCase& c = GetParam();
    // Set before the call because the device reads these maps while it reports each entry. A key
    // missing here is inserted with 0 by the lookup, which is why {} before becomes {"A", 0}
    // after.
    device->threshold_levels_ = c.levels_before;
    device->threshold_values_ = c.values_before;
    const Outcome out = init(c.settings);
    ASSERT_EQ(out.raised, Raised::nothing);
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(keys(), c.keys);
    // Whole maps are compared, so a lookup made for a skipped member would show as an extra entry
    // with 0.
    EXPECT_EQ(device->threshold_levels_, c.levels_after);
    EXPECT_EQ(device->threshold_values_, c.values_after);
    EXPECT_TRUE(out.result);
}

// A null thresholdSetting is treated like an absent one and ends before "here 2"; a string, a
// number or an empty array gets that far but has no members to visit. A missing field and an empty
// one both add nothing to the key, yet only the missing one prints a line, and only a given
// SignalName is stored. Members are visited in the order of their names, as jsoncpp keeps them, so
// A comes before B although B is written first. Values print with the stream's default six digits:
// 1234567 becomes 1.23457e+06.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThresholdSettings,
    testing::Values(
        ThresholdCase{"mode 1 ignores a full thresholdSetting",
                      std::string(R"({"appSetting": {"b_mode": 1}, "thresholdSetting": )") +
                          kFullA + "}",
                      {}, {}, {"InitSetting 3000000001 b_mode_:1"}, {}, {}, {}, {}},
        ThresholdCase{"no thresholdSetting", R"({"appSetting": {"b_mode": 3}})", {}, {},
                      mode3_lines({}), {}, {}, {}, {}},
        ThresholdCase{"thresholdSetting null", in_mode3("null"), {}, {}, mode3_lines({}), {}, {},
                      {}, {}},
        ThresholdCase{"thresholdSetting a string", in_mode3(R"("A")"), {}, {},
                      mode3_lines({"here 2"}), {}, {}, {}, {}},
        ThresholdCase{"thresholdSetting a number", in_mode3("42"), {}, {},
                      mode3_lines({"here 2"}), {}, {}, {}, {}},
        ThresholdCase{"thresholdSetting a boolean", in_mode3("true"), {}, {},
                      mode3_lines({"here 2"}), {}, {}, {}, {}},
        ThresholdCase{"thresholdSetting an empty object", in_mode3("{}"), {}, {},
                      mode3_lines({"here 2"}), {}, {}, {}, {}},
        ThresholdCase{"thresholdSetting an empty array", in_mode3("[]"), {}, {},
                      mode3_lines({"here 2"}), {}, {}, {}, {}},
        ThresholdCase{"all four fields", in_mode3(kFullA), {}, {},
                      mode3_lines({"here 2", "here A", "mobile:A:1;2;3; level:0 value:0"}),
                      {{"A", "n"}}, {{"A", "1;2;3;"}}, {{"A", 0}}, {{"A", 0.0f}}},
        ThresholdCase{"no ID", in_mode3(R"({"A": {"SignalName": "n", "NMAlarmID": "1",
                                                   "SignalNumber": "3"}})"),
                      {}, {},
                      mode3_lines({"here 2", "here A", "3000000001 ID is missing",
                                   "mobile:A:1;;3; level:0 value:0"}),
                      {{"A", "n"}}, {{"A", "1;;3;"}}, {{"A", 0}}, {{"A", 0.0f}}},
        ThresholdCase{"null ID counts as missing",
                      in_mode3(R"({"A": {"SignalName": "n", "NMAlarmID": "1", "ID": null,
                                         "SignalNumber": "3"}})"),
                      {}, {},
                      mode3_lines({"here 2", "here A", "3000000001 ID is missing",
                                   "mobile:A:1;;3; level:0 value:0"}),
                      {{"A", "n"}}, {{"A", "1;;3;"}}, {{"A", 0}}, {{"A", 0.0f}}},
        ThresholdCase{"none of the three, no name", in_mode3(R"({"A": {}})"), {}, {},
                      mode3_lines({"here 2", "here A", "3000000001 NMAlarmID is missing",
                                   "3000000001 ID is missing",
                                   "3000000001 SignalNumber is missing",
                                   "mobile:A:;;; level:0 value:0"}),
                      {}, {{"A", ";;;"}}, {{"A", 0}}, {{"A", 0.0f}}},
        ThresholdCase{"empty texts are given", in_mode3(R"({"A": {"SignalName": "", "NMAlarmID": "",
                                                              "ID": "", "SignalNumber": ""}})"),
                      {}, {}, mode3_lines({"here 2", "here A", "mobile:A:;;; level:0 value:0"}),
                      {{"A", ""}}, {{"A", ";;;"}}, {{"A", 0}}, {{"A", 0.0f}}},
        ThresholdCase{"numbers give their digits",
                      in_mode3(R"({"A": {"SignalName": 9, "NMAlarmID": "1", "ID": 17,
                                         "SignalNumber": -3}})"),
                      {}, {}, mode3_lines({"here 2", "here A", "mobile:A:1;17;-3; level:0 value:0"}),
                      {{"A", "9"}}, {{"A", "1;17;-3;"}}, {{"A", 0}}, {{"A", 0.0f}}},
        ThresholdCase{"member a number", in_mode3(R"({"A": 5})"), {}, {},
                      mode3_lines({"here 2", "here A"}), {}, {}, {}, {}},
        ThresholdCase{"member a string", in_mode3(R"({"A": "x"})"), {}, {},
                      mode3_lines({"here 2", "here A"}), {}, {}, {}, {}},
        ThresholdCase{"member an array", in_mode3(R"({"A": [{"SignalName": "n"}]})"), {}, {},
                      mode3_lines({"here 2", "here A"}), {}, {}, {}, {}},
        ThresholdCase{"a skipped member does not end the visit",
                      in_mode3(R"({"B": {"SignalName": "b", "NMAlarmID": "4", "ID": "5",
                                         "SignalNumber": "6"},
                                   "A": 5})"),
                      {}, {},
                      mode3_lines({"here 2", "here A", "here B", "mobile:B:4;5;6; level:0 value:0"}),
                      {{"B", "b"}}, {{"B", "4;5;6;"}}, {{"B", 0}}, {{"B", 0.0f}}},
        ThresholdCase{"host level and value, other keys untouched", in_mode3(kFullA),
                      {{"A", 2}, {"Z", 5}}, {{"A", 1.5f}, {"Z", 9.0f}},
                      mode3_lines({"here 2", "here A", "mobile:A:1;2;3; level:2 value:1.5"}),
                      {{"A", "n"}}, {{"A", "1;2;3;"}}, {{"A", 2}, {"Z", 5}},
                      {{"A", 1.5f}, {"Z", 9.0f}}},
        ThresholdCase{"value in six significant digits", in_mode3(kFullA), {{"A", -4}},
                      {{"A", 0.1f}},
                      mode3_lines({"here 2", "here A", "mobile:A:1;2;3; level:-4 value:0.1"}),
                      {{"A", "n"}}, {{"A", "1;2;3;"}}, {{"A", -4}}, {{"A", 0.1f}}},
        ThresholdCase{"large value in exponent form", in_mode3(kFullA), {}, {{"A", 1234567.0f}},
                      mode3_lines({"here 2", "here A", "mobile:A:1;2;3; level:0 value:1.23457e+06"}),
                      {{"A", "n"}}, {{"A", "1;2;3;"}}, {{"A", 0}}, {{"A", 1234567.0f}}}));

// A later call works on what the earlier ones left: mode 3 stays without
// appSetting, entries are overwritten by key and never cleared, even when a
// still later call leaves mode 3.
TEST_F(Settings, LaterCallsKeepModeAndEntries) {
    // Leaves mode 3 and the entries A and B behind for the two calls that follow.
    ASSERT_EQ(init(in_mode3(R"({"A": {"SignalName": "a", "NMAlarmID": "1", "ID": "2",
                                      "SignalNumber": "3"},
                                "B": {"SignalName": "b", "NMAlarmID": "4", "ID": "5",
                                      "SignalNumber": "6"}})"))
                  .raised,
              Raised::nothing);

    // Without appSetting there is no mode line, but the mode is still 3 and the entries are read.
    // B replaces its old texts, C is new, and A is not mentioned.
    const Outcome second = init(R"({"thresholdSetting": {
        "B": {"SignalName": "b2", "NMAlarmID": "7", "ID": "8", "SignalNumber": "9"},
        "C": {"NMAlarmID": "10", "ID": "11", "SignalNumber": "12"}}})");
    ASSERT_EQ(second.raised, Raised::nothing);
    EXPECT_EQ(second.lines, (Lines{"here 1", "here 2", "here B", "mobile:B:7;8;9; level:0 value:0",
                                   "here C", "mobile:C:10;11;12; level:0 value:0"}));
    EXPECT_EQ(mode(), 3);
    // A is untouched and B is overwritten. C had no SignalName, so it appears among the keys but
    // not among the names.
    const Texts names_after_second = {{"A", "a"}, {"B", "b2"}};
    const Texts keys_after_second = {{"A", "1;2;3;"}, {"B", "7;8;9;"}, {"C", "10;11;12;"}};
    EXPECT_EQ(names(), names_after_second);
    EXPECT_EQ(keys(), keys_after_second);

    // Mode 2 is set before thresholdSetting would be read, so the new name "z" for A is ignored
    // and both maps stay as the second call left them.
    const Outcome third = init(R"({"appSetting": {"b_mode": 2},
                                   "thresholdSetting": {"A": {"SignalName": "z"}}})");
    EXPECT_EQ(third.lines, (Lines{"InitSetting 3000000001 b_mode_:2"}));
    EXPECT_EQ(names(), names_after_second);
    EXPECT_EQ(keys(), keys_after_second);
}

// Every console line ends with a newline and is flushed as soon as it ends.
TEST_F(Settings, EveryLineIsFlushedWhenItEnds) {
    // Flushing std::cout calls sync() on its buffer. Noting the length of the text at that moment
    // shows where each flush fell, which captured output alone cannot tell.
    struct FlushRecorder : std::stringbuf {
        std::vector<std::size_t> flushed_at;
        int sync() override {
            flushed_at.push_back(str().size());
            return 0;
        }
    } recorder;
    // Swaps the buffer of std::cout and puts the old one back in the destructor, also when the
    // call throws. Otherwise std::cout would go on writing to a recorder that no longer exists.
    struct Redirect {
        std::streambuf* saved;
        explicit Redirect(std::streambuf* to) : saved(std::cout.rdbuf(to)) {}
        ~Redirect() { std::cout.rdbuf(saved); }
    };
    // Chosen to bring out each kind of line: the mode, the steps, two missing fields, a reported
    // entry, and a member that is skipped because it is a number.
    const Json::Value settings =
        parse(in_mode3(R"({"A": {"SignalName": "n", "ID": "2"}, "B": 1})"));
    {
        const Redirect redirect(&recorder);
        // Called directly and not through init(), whose capture works beneath std::cout and would
        // receive nothing here. Output that did not go through std::cout would be missing from the
        // text compared below.
        device->InitSetting(settings);
    }
    const std::string text = recorder.str();
    EXPECT_EQ(text,
              "InitSetting 3000000001 b_mode_:3\nhere 1\nhere 2\nhere A\n"
              "3000000001 NMAlarmID is missing\n3000000001 SignalNumber is missing\n"
              "mobile:A:;2;; level:0 value:0\nhere B\n");
    // A flush that follows the newline sees a length one past the newline's index. The first line
    // has 32 characters, so the first flush is expected at 33 and the one after "here 1" at 40.
    std::vector<std::size_t> line_ends;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') line_ends.push_back(i + 1);
    // Equality also rules out extra flushes: one in the middle of a line or a second one at its
    // end would add an element.
    EXPECT_EQ(recorder.flushed_at, line_ends);
}

// ------------------------------------------------------------------ errors

struct ErrorCase {
    const char* why;
    std::string settings;
    Lines lines;  // printed before the error
    int32_t mode;
    Texts names;
    Texts keys;
    // Tells whether the call got as far as the level lookup, which inserts the key; an entry that
    // fails earlier leaves nothing here.
    Levels levels;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.why; }

// A valid slave address other than the master's default 1: if the master's
// own settings were read, it would show.
std::string with_slave(const std::string& settings) {
    // Drops the last closing brace and appends a member whose own text closes the object again.
    // The outer object must already have a member, because the added text starts with a comma.
    return settings.substr(0, settings.rfind('}')) + R"(, "modbusSetting": {"slave": 9}})";
}

class SettingsErrors : public Settings, public testing::WithParamInterface<ErrorCase> {};

// A value that jsoncpp cannot read as asked raises its error out of the
// call; what was stored until then stays and the master's settings are not
// read.
TEST_P(SettingsErrors, JsonErrorLeavesAtThatPoint) {
    const ErrorCase& c = GetParam();
    const Outcome out = init(with_slave(c.settings));
    EXPECT_EQ(out.raised, Raised::json_error);
    EXPECT_EQ(out.lines, c.lines);
    // Holds even when b_mode itself raises, so the id has to be stored before appSetting is read.
    EXPECT_EQ(record().data_id, kDataId);
    EXPECT_EQ(mode(), c.mode);
    // The name is stored as soon as it is read, the key only once all three of its texts are
    // there. An NMAlarmID that raises therefore leaves the name of A but no key.
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(keys(), c.keys);
    EXPECT_EQ(device->threshold_levels_, c.levels);
    // The settings ask for slave 9, so the default 1 shows that the error left the call before the
    // master's part.
    EXPECT_EQ(host::slave_id(*device), 1);
}

// A b_mode that raises leaves mode 1 and prints nothing. When B fails, A keeps its name, key and
// level, since entries are finished one at a time. The array with one element prints "here 0" and
// raises there, unlike the empty array above, which has no element to fail on.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsErrors,
    testing::Values(
        ErrorCase{"b_mode an array", R"({"appSetting": {"b_mode": [3]}})", {}, 1, {}, {}, {}},
        ErrorCase{"b_mode an object", R"({"appSetting": {"b_mode": {"v": 3}}})", {}, 1, {}, {},
                  {}},
        ErrorCase{"SignalName an array after a good member",
                  in_mode3(R"({"A": {"SignalName": "n", "NMAlarmID": "1", "ID": "2",
                                     "SignalNumber": "3"},
                               "B": {"SignalName": ["b"], "NMAlarmID": "4"}})"),
                  mode3_lines({"here 2", "here A", "mobile:A:1;2;3; level:0 value:0", "here B"}),
                  3, {{"A", "n"}}, {{"A", "1;2;3;"}}, {{"A", 0}}},
        ErrorCase{"NMAlarmID an object after SignalName",
                  in_mode3(R"({"A": {"SignalName": "n", "NMAlarmID": {"x": 1}}})"),
                  mode3_lines({"here 2", "here A"}), 3, {{"A", "n"}}, {}, {}},
        ErrorCase{"SignalNumber an array after a missing ID",
                  in_mode3(R"({"A": {"NMAlarmID": "1", "SignalNumber": [3]}})"),
                  mode3_lines({"here 2", "here A", "3000000001 ID is missing"}), 3, {}, {}, {}},
        ErrorCase{"thresholdSetting an array", in_mode3(R"([{"SignalName": "n"}])"),
                  mode3_lines({"here 2", "here 0"}), 3, {}, {}, {}}));

// ------------------------------------------------------------------ result

struct ResultCase {
    const char* why;
    std::string settings;
    bool result;
    // The slave address after the call; 1 means the master kept its default.
    int slave;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.why; }

class SettingsResult : public Settings, public testing::WithParamInterface<ResultCase> {};

// The master reads the same settings object and its answer comes back
// unchanged, whatever the device read before it.
TEST_P(SettingsResult, PassesBackTheMastersResult) {
    const ResultCase& c = GetParam();
    const Outcome out = init(c.settings);
    ASSERT_EQ(out.raised, Raised::nothing);
    EXPECT_EQ(out.result, c.result);
    // Checked along with the result, because a true answer alone would not show that the master
    // read this object. A refused setting must leave the address at 1.
    EXPECT_EQ(host::slave_id(*device), c.slave);
}

// The last two cases put entries with missing fields in front of the master's settings: the
// missing fields must not turn a true answer false, nor may a successful mode 3 hide the refusal
// of "x".
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsResult,
    testing::Values(
        ResultCase{"nothing for the master", "{}", true, 1},
        ResultCase{"valid slave", R"({"modbusSetting": {"slave": 9}})", true, 9},
        ResultCase{"slave out of range", R"({"modbusSetting": {"slave": 0}})", false, 1},
        ResultCase{"modbusSetting not an object", R"({"modbusSetting": 5})", false, 1},
        ResultCase{"valid slave after mode 3 entries",
                   R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"A": {"ID": "2"}},
                       "modbusSetting": {"slave": 200}})",
                   true, 200},
        ResultCase{"invalid slave after mode 3 entries",
                   R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {"A": {"ID": "2"}},
                       "modbusSetting": {"slave": "x"}})",
                   false, 1}));

}  // namespace
