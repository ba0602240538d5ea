// A libjsoncpp.so.25 built with the pre-C++11 std::string ABI, as an older
// controller's root may hold it: Json::Value's constructor from text and
// destructor and asString(), what the jsoncpp stub plugin calls.
#include <string>

namespace Json {

class __attribute__((visibility("default"))) Value {
public:
    Value(const char* text);
    ~Value();
    std::string asString() const;

private:
    const char* text_;
};

Value::Value(const char* text) : text_(text) {}
Value::~Value() {}
std::string Value::asString() const { return text_; }

}  // namespace Json
