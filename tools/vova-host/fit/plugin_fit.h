#pragma once
// Whether a built vova.so fits a controller before it is ever loaded there:
// given a copy of the controller's root file system and the host program or
// its libraries, it checks what the loader will ask when the host loads the
// plugin.
//
//   - every library the plugin needs is in the root's library folders, for
//     the plugin's machine, class and byte order;
//   - those libraries define every symbol version the plugin asks of them
//     (GLIBC_, GLIBCXX_, CXXABI_, GCC_, ...) and every symbol it needs;
//   - the host files export every symbol that the plugin leaves undefined
//     and its libraries do not define (the host's operations);
//   - the host files are of the plugin's machine, class and byte order;
//   - for MIPS, ISA level, floating-point ABI, NaN encoding and ABI agree
//     between the plugin, the root's libc, the plugin's libraries and the
//     host files;
//   - the plugin exports its entry, get_providers.

#include <iosfwd>
#include <string>
#include <vector>

namespace vh {

struct FitInput {
    std::string plugin;
    std::string root = "/";          // the controller's root, or a sysroot
    std::vector<std::string> hosts;  // the host program and/or its libraries
};

struct FitFinding {
    enum class Kind { kAbout, kFits, kMisfit };
    Kind kind = Kind::kFits;
    std::string text;  // one line
};

// Throws tool::InputError (one line) when the plugin or a host file cannot be
// read or is not an ELF shared object or program, or the root is no folder.
std::vector<FitFinding> check_plugin_fit(const FitInput& input);

// Prints each finding on its own line ("plugin: ...", "ok: ...", "misfit: ..."), then
// "fits" or "does not fit: N misfits"; returns 0 when it fits, else 1.
int print_plugin_fit(const FitInput& input, std::ostream& out);

// Orders symbol versions as the libraries number them: by name before the
// last '_', then numerically part by part ("GLIBCXX_3.4.9" < "GLIBCXX_3.4.29").
bool version_less(const std::string& a, const std::string& b);

}  // namespace vh
