// Fuzzes a device's settings reader with every document jsoncpp accepts.
//
// InitSetting catches nothing and may pass on what jsoncpp raises while it
// reads the settings; any other exception, a crash or undefined behaviour is
// a fault. Whatever the settings, the record gains the data id and nothing
// else.
//
// Input: the bytes of a JSON document.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "fuzz_support.h"
#include "plugin/vova.h"

namespace {

constexpr std::size_t kRecordBytes = 5445;
constexpr uint32_t kDataId = 0xA5C35080u;  // every byte distinct and non-zero

bool parse(const uint8_t* data, std::size_t size, Json::Value& settings) {
    static const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* text = reinterpret_cast<const char*>(data);
    std::string errors;
    try {
        return reader->parse(text, text + size, &settings, &errors);
    } catch (const Json::Exception&) {
        return false;  // e.g. nesting deeper than the reader's limit
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    fuzz::plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Json::Value settings;
    if (!parse(data, size, settings)) return 0;

    auto device = fuzz::plugin().make_device();
    device->data_id_ = kDataId;
    const auto& record = static_cast<const VOVA&>(*device).record();
    unsigned char zeros[kRecordBytes] = {};

    // A second call works on what the first one left.
    for (int call = 0; call < 2; ++call) {
        try {
            device->InitSetting(settings);
        } catch (const Json::Exception&) {
            // jsoncpp refused a value the settings could not be read as.
        } catch (...) {
            fuzz::fail("an exception other than jsoncpp's left InitSetting", __FILE__, __LINE__);
        }
        FUZZ_CHECK(record.data_id == kDataId);
        FUZZ_CHECK(std::memcmp(reinterpret_cast<const unsigned char*>(&record) + 4, zeros + 4,
                               kRecordBytes - 4) == 0);
    }
    return 0;
}
