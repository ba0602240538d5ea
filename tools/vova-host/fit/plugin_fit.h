#pragma once
// Whether a built vova.so fits a controller before it is ever loaded there:
// given a copy of the controller's root file system and the host program or
// its libraries, it checks what the loader will ask when the host loads the
// plugin.
//
//   - every library the plugin brings in (its NEEDED libraries and theirs)
//     is in the root where the loader looks (DT_RUNPATH or DT_RPATH, the
//     root's ld.so.conf, the default folders), for the plugin's machine,
//     class and byte order;
//   - those libraries define every symbol version asked of them;
//   - every symbol the plugin leaves undefined is defined by those libraries
//     or the host files, as the loader resolves it (versioned by its version,
//     unversioned by the default one); what none defines is blamed on the
//     library it belongs to, else on the host;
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
// read, is no regular file, is too large, or is not a sound ELF shared object
// or program, or the root is no folder.
std::vector<FitFinding> check_plugin_fit(const FitInput& input);

// Prints each finding on its own line ("plugin: ...", "ok: ...", "misfit: ..."), then
// "fits" or "does not fit: N misfits"; returns 0 when it fits, else 1.
int print_plugin_fit(const FitInput& input, std::ostream& out);

// Orders symbol versions as the libraries number them: by name before the
// last '_', then numerically part by part ("GLIBCXX_3.4.9" < "GLIBCXX_3.4.29").
bool version_less(const std::string& a, const std::string& b);

}  // namespace vh
