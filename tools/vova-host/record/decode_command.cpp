#include "record/decode_command.h"

#include <ostream>

#include "json_file.h"
#include "record/record_json.h"
#include "record/record_layout.h"

namespace vh {

void decode_record_file(const std::string& path, std::ostream& out) {
    decode_record_image(tool::read_file(path), path, out);
}

void decode_record_image(const std::string& image, const std::string& origin, std::ostream& out) {
    if (image.size() != kRecordSize)
        throw tool::InputError(origin + ": " + std::to_string(image.size()) +
                               " bytes, but a record is " + std::to_string(kRecordSize));
    out << tool::to_json_pretty(
               record_to_json(reinterpret_cast<const unsigned char*>(image.data())))
        << std::endl;
}

}  // namespace vh
