#pragma once
// vova-host decode FILE: a record file, every field by name, as JSON.

#include <iosfwd>
#include <string>

namespace vh {

// Throws tool::InputError when the file cannot be read or is not a record.
void decode_record_file(const std::string& path, std::ostream& out);

}  // namespace vh
