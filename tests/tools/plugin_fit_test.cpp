// vova-host check-plugin: the built plugin with the stand-in host fits the
// controller's root; each made-up misfit is named on its own line, exit 1.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tooltest::Child;
using tooltest::TempDir;

struct FitCase {
    const char* what;
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> says;  // each within one line of the output
};

struct Outcome {
    int exit = -1;
    std::vector<std::string> lines;
};

Outcome check_plugin(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"check-plugin"};
    words.insert(words.end(), args.begin(), args.end());
    Child child(VOVA_HOST_PROGRAM, words, dir / "out", dir / "err");
    const auto exit = child.wait_for(120s);
    Outcome outcome;
    if (!exit) return outcome;
    EXPECT_EQ(child.err(), "");
    outcome.exit = exit->code;
    outcome.lines = tooltest::lines_of(child.out());
    return outcome;
}

void expect_fit_case(const TempDir& dir, const FitCase& c) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = check_plugin(dir, c.args);
    std::string shown;
    for (const std::string& line : outcome.lines) shown += line + "\n";
    EXPECT_EQ(outcome.exit, c.exit) << shown;
    for (const std::string& wanted : c.says) {
        bool found = false;
        for (const std::string& line : outcome.lines)
            found = found || line.find(wanted) != std::string::npos;
        EXPECT_TRUE(found) << "no line says \"" << wanted << "\":\n" << shown;
    }
    ASSERT_FALSE(outcome.lines.empty());
    if (c.exit == 0) {
        EXPECT_EQ(outcome.lines.back(), "fits");
        EXPECT_EQ(shown.find("misfit"), std::string::npos) << shown;
    } else {
        EXPECT_EQ(outcome.lines.back().rfind("does not fit: ", 0), 0u) << shown;
    }
}

// The plugin as built, on the root it is built for, with the stand-in host
// fits; a host that lacks one of the host's operations does not.
TEST(PluginFit, BuiltPluginOnItsRoot) {
    TempDir dir;
    const std::string root = VOVA_FIT_ROOT;
    const FitCase cases[] = {
        {"the stand-in host",
         {VOVA_FIT_PLUGIN, "--sysroot", root, "--host", VOVA_FIT_HOST},
         0,
         {"libstdc++.so.6 (", "libjsoncpp",
          "ok: the host exports every symbol the plugin leaves to it"}},
        {"no host given: the host's symbols are left unchecked",
         {VOVA_FIT_PLUGIN, "--sysroot", root},
         0,
         {"symbols left to the host not checked"}},
        {"a host without get_ttime",
         {VOVA_FIT_PLUGIN, "--sysroot", root, "--host", VOVA_FIT_HOST_LACKING_ONE},
         1,
         {"misfit: the host lacks get_ttime(boost::posix_time::ptime)", "does not fit: 1 misfit"}},
    };
    for (const FitCase& c : cases) expect_fit_case(dir, c);
}

// A root whose copy of a library has every version the plugin asks of it,
// but the plugin's symbol only under another version: the loader would not
// bind it, and the fit check names the symbol with its version and refuses.
TEST(PluginFit, ASymbolUnderAnotherVersionIsAMisfit) {
    TempDir dir;
    const struct {
        const char* what;
        const char* library;
        int exit;
        const char* says;
    } cases[] = {
        {"the library as the plugin was linked against it", VOVA_FIT_VERSIONED_LINKED, 0,
         "libfitversions.so.1 (/lib/libfitversions.so.1) defines every version the plugin asks of it"},
        {"the symbol under an older version only", VOVA_FIT_VERSIONED_OLDER, 1,
         "misfit: libfitversions.so.1 (/lib/libfitversions.so.1) lacks 1 symbol the plugin needs of "
         "it: fit_versioned_call@FIT_2"},
    };
    for (const auto& c : cases) {
        const fs::path root = dir.path() / (c.exit == 0 ? "linked" : "older");
        fs::create_directories(root / "lib");
        fs::copy_file(c.library, root / "lib/libfitversions.so.1");
        expect_fit_case(dir, {c.what, {VOVA_FIT_VERSIONED_PLUGIN, "--sysroot", root.string()}, c.exit,
                              {c.says}});
    }
}

// A file that is no library: the check refuses it with one line and exit 2,
// without waiting on a FIFO's writer or reading an endless or huge file.
TEST(PluginFit, SpecialAndHugeFilesAreRefused) {
    TempDir dir;
    const std::string fifo = dir / "fifo.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir / "huge.so";
    {
        std::ofstream(huge).put('\x7f');
    }
    fs::resize_file(huge, uint64_t{3} << 30);  // sparse: takes no room on disk
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    };
    const std::string plugin = VOVA_FIT_PLUGIN;
    const Case cases[] = {
        {"a FIFO as the plugin", {fifo, "--sysroot", VOVA_FIT_ROOT}, fifo + ": not a regular file"},
        {"a FIFO as the host", {plugin, "--sysroot", VOVA_FIT_ROOT, "--host", fifo},
         fifo + ": not a regular file"},
        {"/dev/zero as the plugin", {"/dev/zero", "--sysroot", VOVA_FIT_ROOT},
         "/dev/zero: not a regular file"},
        {"a 3 GiB file as the plugin", {huge, "--sysroot", VOVA_FIT_ROOT},
         "more than the 512 MiB a library or program may have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"check-plugin"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Child child(VOVA_HOST_PROGRAM, words, dir / "out", dir / "err");
        const auto exit = child.wait_for(60s);
        ASSERT_TRUE(exit) << "still running";
        EXPECT_EQ(exit->code, 2);
        const std::vector<std::string> lines = tooltest::lines_of(child.err());
        ASSERT_EQ(lines.size(), 1u) << child.err();
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
}

#ifdef VOVA_FIT_MIPSEL

// A copy of the root with the older libstdc++ in place of its own.
std::string root_with_old_libstdcxx(const TempDir& dir) {
    const fs::path from = VOVA_FIT_ROOT;
    const fs::path to = dir.path() / "old-root";
    const auto links = fs::copy_options::copy_symlinks;
    fs::create_directories(to / "lib");
    for (const auto& entry : fs::directory_iterator(from / "lib"))
        if (entry.path().filename().string().rfind("libstdc++", 0) != 0)
            fs::copy(entry.path(), to / "lib" / entry.path().filename(), links);
    fs::copy_file(VOVA_FIT_OLD_LIBSTDCXX, to / "lib" / "libstdc++.so.6");
    const fs::path libraries = fs::path("usr/lib") / VOVA_FIT_TRIPLET;
    fs::create_directories(to / libraries);
    for (const auto& entry : fs::directory_iterator(from / libraries))
        if (entry.path().filename().string().rfind("libjsoncpp.so", 0) == 0)
            fs::copy(entry.path(), to / libraries / entry.path().filename(), links);
    return to.string();
}

// The controller's root and host against plugins and libraries that do not
// fit them: each misfit is named.
TEST(PluginFit, MadeUpMisfitsOnTheControllersRoot) {
    TempDir dir;
    const std::string root = VOVA_FIT_ROOT;
    const std::string host = VOVA_FIT_HOST;
    const FitCase cases[] = {
        {"the mipsel plugin fits, MIPS properties and all",
         {VOVA_FIT_PLUGIN, "--sysroot", root, "--host", host},
         0,
         {"plugin: " VOVA_FIT_PLUGIN ": MIPS, 32-bit little-endian, MIPS32r2, o32",
          "ok: ISA, FP ABI and NaN encoding agree with libjsoncpp.so.25 (/usr/lib/" VOVA_FIT_TRIPLET
          "/libjsoncpp.so.25), libstdc++.so.6 (/lib/libstdc++.so.6)",
          "libc.so.6 (/lib/libc.so.6), libm.so.6 (/lib/libm.so.6)",
          "the host file " + host}},
        {"a plugin for the build machine",
         {VOVA_FIT_BUILD_MACHINE_PLUGIN, "--sysroot", root, "--host", host},
         1,
         {"misfit: libc.so.6: not in the root's /lib/",
          "only for another machine: /lib/libc.so.6 (MIPS, 32-bit little-endian)",
          "the host file " + host + " is MIPS, 32-bit little-endian"}},
        {"a libstdc++ whose newest versions are GCC 4.8's",
         {VOVA_FIT_PLUGIN, "--sysroot", root_with_old_libstdcxx(dir), "--host", host},
         1,
         {"misfit: libstdc++.so.6 (/lib/libstdc++.so.6) lacks ",
          "GLIBCXX_3.4.21", "; it defines up to CXXABI_1.3.7, GLIBCXX_3.4.19"}},
        {"a soft-float plugin",
         {VOVA_FIT_SOFT_FLOAT_PLUGIN, "--sysroot", root, "--host", host},
         1,
         {"misfit: FP ABI: the plugin is soft float, libc.so.6 (/lib/libc.so.6) is hard float",
          "misfit: FP ABI: the plugin is soft float, the host file " + host + " is hard float"}},
    };
    for (const FitCase& c : cases) expect_fit_case(dir, c);
}

// The version line names only what the older library lacks, whatever order
// the names have as text ("GLIBCXX_3.4.9" after "GLIBCXX_3.4.19").
TEST(PluginFit, OnlyTheMissingVersionsAreNamed) {
    TempDir dir;
    const Outcome outcome = check_plugin(
        dir, {VOVA_FIT_PLUGIN, "--sysroot", root_with_old_libstdcxx(dir), "--host", VOVA_FIT_HOST});
    const std::string start = "misfit: libstdc++.so.6 (/lib/libstdc++.so.6) lacks ";
    std::vector<std::string> lacking;
    for (const std::string& line : outcome.lines) {
        if (line.rfind(start, 0) != 0 || line.find("; it defines up to ") == std::string::npos)
            continue;
        const std::string list = line.substr(start.size(), line.find(';') - start.size());
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(", ", at), list.size());
            lacking.push_back(list.substr(at, end - at));
            at = end + 2;
        }
    }
    EXPECT_NE(std::find(lacking.begin(), lacking.end(), "GLIBCXX_3.4.21"), lacking.end());
    for (const char* present : {"GLIBCXX_3.4", "GLIBCXX_3.4.9", "GLIBCXX_3.4.11", "CXXABI_1.3"})
        EXPECT_EQ(std::find(lacking.begin(), lacking.end(), present), lacking.end()) << present;
}

// A copy of the root's shared libraries (lib/ and usr/lib/<triplet>/), links
// kept, to change one thing in.
fs::path copy_of_root(const TempDir& dir, const std::string& name) {
    const fs::path from = VOVA_FIT_ROOT;
    const fs::path to = dir.path() / name;
    for (const fs::path& folder : {fs::path("lib"), fs::path("usr/lib") / VOVA_FIT_TRIPLET}) {
        fs::create_directories(to / folder);
        for (const auto& entry : fs::directory_iterator(from / folder))
            if (entry.path().filename().string().find(".so") != std::string::npos &&
                !fs::is_directory(entry.path()))
                fs::copy(entry.path(), to / folder / entry.path().filename(),
                         fs::copy_options::copy_symlinks);
    }
    return to;
}

// Every ELF file below `root` without section headers (e_shoff, e_shnum and
// e_shstrndx of a 32-bit little-endian file set to 0), as some vendors strip
// them; what the loader reads is left as it is.
void strip_section_headers(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        char ident[4] = {};
        if (!file.read(ident, 4) || std::string(ident, 4) != "\x7f" "ELF") continue;
        const char zeros[4] = {};
        file.seekp(32);  // e_shoff
        file.write(zeros, 4);
        file.seekp(48);  // e_shnum, e_shstrndx
        file.write(zeros, 4);
    }
}

struct LoaderVerdict {
    int exit = -1;
    std::string line;
};

// The controller's own loader (the root's ld.so under the emulator, with the
// root as its /) loading the host library, or none ("-"), then the plugin.
LoaderVerdict load_with_real_loader(const TempDir& dir, const std::string& root,
                                    const std::string& host, const std::string& plugin) {
    const std::vector<std::string> emulator = tooltest::launcher();
    LoaderVerdict verdict;
    if (emulator.empty()) return verdict;
    Child child(emulator.front(), {"-L", root, VOVA_FIT_LOAD_PROBE, host, plugin},
                dir / "loader-out", dir / "loader-err", true);
    const auto exit = child.wait_for(120s);
    if (!exit) return verdict;
    verdict.exit = exit->code;
    const std::vector<std::string> lines = tooltest::lines_of(child.out());
    if (!lines.empty()) verdict.line = lines.front();
    return verdict;
}

// The fit check and the real loader give one verdict on each root and
// plugin: the plugin's own, one of either std::string ABI against a root's
// jsoncpp of the same or the other ABI, and roots without section headers.
TEST(PluginFit, AgreesWithTheRealLoader) {
    TempDir dir;
    ASSERT_FALSE(tooltest::launcher().empty()) << "runs under the emulator only";
    const std::string root = VOVA_FIT_ROOT;
    const std::string host = VOVA_FIT_HOST;

    const fs::path old_jsoncpp_root = copy_of_root(dir, "old-jsoncpp-root");
    const fs::path jsoncpp = old_jsoncpp_root / "usr/lib" / VOVA_FIT_TRIPLET / "libjsoncpp.so.25";
    fs::remove(jsoncpp);
    fs::copy_file(VOVA_FIT_OLD_ABI_JSONCPP, jsoncpp);
    const fs::path bare_root = copy_of_root(dir, "no-section-headers-root");
    strip_section_headers(bare_root);

    struct Case {
        FitCase fit;
        std::string root;
        std::string loaded_host;  // "-" for none
        std::string loader_says;
    };
    const std::string lib = "/usr/lib/" VOVA_FIT_TRIPLET "/libjsoncpp.so.25";
    const Case cases[] = {
        {{"the plugin on its root", {VOVA_FIT_PLUGIN, "--sysroot", root, "--host", host}, 0, {}},
         root, host, "loads"},
        {{"an old-string-ABI plugin on a new-ABI jsoncpp",
          {VOVA_FIT_JSONCPP_PLUGIN_OLD, "--sysroot", root, "--host", host},
          1,
          {"misfit: libjsoncpp.so.25 (" + lib + ") lacks 1 symbol the plugin needs of it: "
           "Json::Value::asString() const (it has Json::Value::asString[abi:cxx11]() const",
           "ok: the host exports every symbol the plugin leaves to it (0)"}},
         root, "-", "undefined symbol: _ZNK4Json5Value8asStringEv"},
        {{"a new-string-ABI plugin on a new-ABI jsoncpp",
          {VOVA_FIT_JSONCPP_PLUGIN_NEW, "--sysroot", root}, 0, {"symbols left to the host"}},
         root, "-", "loads"},
        {{"a new-string-ABI plugin on an old-ABI jsoncpp",
          {VOVA_FIT_JSONCPP_PLUGIN_NEW, "--sysroot", old_jsoncpp_root.string()},
          1,
          {"misfit: libjsoncpp.so.25 (" + lib + ") lacks 1 symbol the plugin needs of it: "
           "Json::Value::asString[abi:cxx11]() const (it has Json::Value::asString() const",
           "0 symbols left to the host"}},
         old_jsoncpp_root.string(), "-", "undefined symbol: _ZNK4Json5Value8asStringB5cxx11Ev"},
        {{"the plugin on a root without section headers",
          {VOVA_FIT_PLUGIN, "--sysroot", bare_root.string(), "--host", host},
          0,
          {"libstdc++.so.6 (/lib/libstdc++.so.6) defines every version"}},
         bare_root.string(), host, "loads"},
    };
    for (const Case& c : cases) {
        expect_fit_case(dir, c.fit);
        SCOPED_TRACE(c.fit.what);
        const LoaderVerdict loader = load_with_real_loader(dir, c.root, c.loaded_host, c.fit.args[0]);
        EXPECT_EQ(loader.exit, c.fit.exit) << loader.line;
        EXPECT_NE(loader.line.find(c.loader_says), std::string::npos) << loader.line;
    }
}

// Libraries outside the default folders are found where the root's
// ld.so.conf (and the files it includes) says, and only there.
TEST(PluginFit, LibrariesFoundThroughTheRootsLdSoConf) {
    TempDir dir;
    const fs::path root = copy_of_root(dir, "vendor-root");
    const fs::path libraries = root / "usr/lib" / VOVA_FIT_TRIPLET;
    fs::create_directories(root / "opt/vendor/lib");
    for (const auto& entry : fs::directory_iterator(libraries))
        if (entry.path().filename().string().rfind("libjsoncpp", 0) == 0)
            fs::rename(entry.path(), root / "opt/vendor/lib" / entry.path().filename());
    const FitCase without = {"no ld.so.conf: not found",
                             {VOVA_FIT_JSONCPP_PLUGIN_NEW, "--sysroot", root.string()},
                             1,
                             {"misfit: libjsoncpp.so.25: not in the root's /lib/mipsel-linux-gnu"}};
    expect_fit_case(dir, without);
    fs::create_directories(root / "etc/ld.so.conf.d");
    std::ofstream(root / "etc/ld.so.conf") << "# the vendor's folders\ninclude ld.so.conf.d/*.conf\n";
    std::ofstream(root / "etc/ld.so.conf.d/vendor.conf") << "/opt/vendor/lib\n";
    const FitCase with = {"ld.so.conf includes the vendor's folder",
                          {VOVA_FIT_JSONCPP_PLUGIN_NEW, "--sysroot", root.string()},
                          0,
                          {"ok: libjsoncpp.so.25 (/opt/vendor/lib/libjsoncpp.so.25) found"}};
    expect_fit_case(dir, with);
}

#endif

}  // namespace
