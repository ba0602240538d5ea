// The alarm log's lines are written without a JSON library; they must stay
// the very bytes the library writes for the same members.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <json/value.h>

#include "json_file.h"
#include "round/alarm_line.h"
#include "round/utc_text.h"

namespace {

// A line of every kind of member, its strings each of the texts below,
// against tool::to_json_line of the same values.
TEST(AlarmLine, EveryMemberIsWrittenAsTheJsonLibraryWritesIt) {
    const std::string texts[] = {
        "",
        "ENV",
        "温度上限告警",
        "quote \" and backslash \\ and slash /",
        "controls \b\f\n\r\t \x01\x1f and \x7f",
        std::string("a nul \0 inside", 14),
        "\xff\xfe not UTF-8",
    };
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766040000123));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        for (const bool change : {false, true}) {
            Json::Value line(Json::objectValue);
            if (change) line["alarm"] = "ends";
            line["cabinet"] = text + "c";
            line["round"] = -7;
            line["ordinal"] = 65535;
            line["key"] = text;
            line["id"] = "02001";
            line["text"] = text;
            line["state"] = change;
            line["time"] = vh::utc_text(at);

            std::string out = "{\"earlier\":1}\n";  // a line before it in the buffer
            const std::string before = out;
            vh::append_json_line_start(out, change ? "ends" : nullptr, text + "c");
            vh::append_json_member(out, "id", std::string("02001"));
            vh::append_json_member(out, "key", text);
            vh::append_json_member(out, "ordinal", 65535LL);
            vh::append_json_member(out, "round", -7LL);
            vh::append_json_member(out, "state", change);
            vh::append_json_member(out, "text", text);
            vh::append_json_time(out, at);
            out += '}';
            EXPECT_EQ(out, before + tool::to_json_line(line));
        }
    }
}

// A cabinet with no name is no member at all.
TEST(AlarmLine, AnUnnamedCabinetIsLeftOut) {
    std::string out;
    vh::append_json_line_start(out, nullptr, "");
    vh::append_json_member(out, "round", 3LL);
    out += '}';
    Json::Value line(Json::objectValue);
    line["round"] = 3;
    EXPECT_EQ(out, tool::to_json_line(line));
}

}  // namespace
