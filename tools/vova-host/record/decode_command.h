#pragma once
// vova-host decode FILE: a record file, every field by name, as JSON.

#include <iosfwd>
#include <string>

namespace vh {

// Throws tool::InputError when the file cannot be read or is not a record.
void decode_record_file(const std::string& path, std::ostream& out);

// The same for bytes already read; `origin` names them in the error.
// Throws tool::InputError unless `image` is one record long.
void decode_record_image(const std::string& image, const std::string& origin, std::ostream& out);

}  // namespace vh
