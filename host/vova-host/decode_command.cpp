/*
 * Loads a record file whole and prints it as indented JSON, refusing other sizes before anything
 * is written.
 */
#include "decode_command.h"

#include <ostream>

#include "json_file.h"
#include "record_json.h"
#include "record_layout.h"

namespace vh {

void decode_record_file(const std::string& path, std::ostream& out) {
    const std::string image = tool::read_file(path);
    // Checked first because record_to_json receives only a pointer, not the length.
    if (image.size() != kRecordSize)
        throw tool::InputError(path + ": " + std::to_string(image.size()) +
                               " bytes, but a record is " + std::to_string(kRecordSize));
    out << tool::to_json_pretty(
               record_to_json(reinterpret_cast<const unsigned char*>(image.data())))
        << std::endl;
}

}  // namespace vh
