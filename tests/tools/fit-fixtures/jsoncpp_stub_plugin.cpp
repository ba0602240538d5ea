// A plugin in miniature that takes text out of jsoncpp: built with the
// pre-C++11 std::string ABI (old_string_abi) it asks jsoncpp for
// Json::Value::asString() const, built with the new one for
// Json::Value::asString[abi:cxx11]() const. It leaves nothing to the host.
#include <json/value.h>

#include <string>

extern "C" __attribute__((visibility("default"))) int get_providers() {
    const Json::Value value("vova");
    return static_cast<int>(value.asString().size());
}
