#include "record/decode_command.h"

#include <ostream>

#include "json_file.h"
#include "record/record_json.h"
#include "record/record_layout.h"

namespace vh {

void decode_record_file(const std::string& path, std::ostream& out) {
    // Bounded, so that an endless source is refused at once; far more than a
    // record, so that a file of the wrong size is told its size.
    constexpr std::size_t kMostBytes = 1024 * 1024;
    decode_record_image(tool::read_file(path, kMostBytes), path, out);
}

void decode_record_image(const std::string& image, const std::string& origin, std::ostream& out) {
    if (image.size() != kRecordSize)
        throw tool::InputError(origin + ": " + std::to_string(image.size()) +
                               " bytes, but a record is " + std::to_string(kRecordSize));
    write_record_json(reinterpret_cast<const unsigned char*>(image.data()), out);
    out << std::endl;
}

}  // namespace vh
