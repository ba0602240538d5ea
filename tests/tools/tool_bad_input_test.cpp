// Bad input to vova-host and vova-sim: one line on standard error that
// says what is wrong, exit status 2, never a crash. JSON is read strictly,
// scenario faults must be able to fire, and the settings' keys that the
// device reads are checked by name before the device gets them.

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "modbus_server.h"
#include "simulated_cabinet.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;

// The stream is a temporary, so it is flushed and closed when the statement ends, before a child
// can open the file. Binary mode keeps sizes exact for the record cases, and an existing file is
// replaced, which lets one site file serve case after case.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// `elf` with its table of section names (which no check reads) moved past
// the file's end; "" when it has none.
template <typename Ehdr, typename Shdr>
std::string with_section_past_end(std::string elf) {
    Ehdr header;
    // Too short to hold even the file header: the empty result tells the caller that nothing was
    // changed.
    if (elf.size() < sizeof header) return std::string();
    std::memcpy(&header, elf.data(), sizeof header);
    Shdr section;
    // File offset of the header that describes the section-name table. With e_shoff 1000,
    // e_shstrndx 5 and 64-byte headers it is 1000 + 5 * 64 = 1320.
    const std::size_t at = header.e_shoff + header.e_shstrndx * sizeof section;
    // SHN_UNDEF means there is no name table. The other two tests keep the copies below inside the
    // string when the index or the offset does not fit the file.
    if (header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum ||
        at + sizeof section > elf.size())
        return std::string();
    std::memcpy(&section, elf.data() + at, sizeof section);
    // The string keeps its length, so this start lies 16 bytes beyond the last byte whatever size
    // the section claims.
    section.sh_offset = elf.size() + 16;
    std::memcpy(&elf[at], &section, sizeof section);
    // Without program headers the reader goes by the sections, the one
    // place their bounds decide the verdict (beside a dynamic segment they
    // are ignored when broken, as the loader ignores them).
    header.e_phoff = 0;
    header.e_phnum = 0;
    // The header was edited as a copy, so it has to be written back; until here only the section
    // header in the string has changed.
    std::memcpy(&elf[0], &header, sizeof header);
    return elf;
}

// Picks the structure sizes from the class byte in the file's identification, checking first that
// the byte is there. Anything not marked 64-bit is treated as 32-bit. The explicit template
// arguments make both calls go to the template above, not back to this overload.
std::string with_section_past_end(const std::string& elf) {
    if (elf.size() > EI_CLASS && elf[EI_CLASS] == ELFCLASS64)
        return with_section_past_end<Elf64_Ehdr, Elf64_Shdr>(elf);
    return with_section_past_end<Elf32_Ehdr, Elf32_Shdr>(elf);
}

// One command line and a fragment that its refusal must contain. The fragment is chosen to name
// the cause, so a refusal for some other reason does not pass.
struct BadInput {
    const char* program;
    std::vector<std::string> args;  // "@name" is a file of the test directory
    const char* says;
};

// Writes all the bad files once, then runs each case as a child process of its own. A case passes
// if the child ends in time with status 2, prints nothing on standard output, and writes one line
// on standard error that starts with the program's name and contains the expected fragment.
TEST(BadInput, OneLineAndExitStatusTwo) {
    TempDir dir;
    // Stands in wherever a file exists but has the wrong content: as a plugin, as the program
    // given to --host and as a history database.
    write_file(dir / "text.so", "not a library\n");
    // The colon is left out on the third line. Four spaces, the eight characters of "b_mode" with
    // its quotes and one space put the 3 at column 14, the position the cases expect.
    write_file(dir / "broken.json", "{\n  \"appSetting\": {\n    \"b_mode\" 3\n  }\n}\n");
    write_file(dir / "list.json", "[1, 2]\n");
    // One byte less than a record's 5445, and below one byte more, so that a check of only a
    // minimum or only a maximum length would let one of them through.
    write_file(dir / "short.rec", std::string(5444, '\0'));
    write_file(dir / "long.rec", std::string(5446, '\0'));
    write_file(dir / "unknown.json", "{\"fault\": []}\n");
    // The comma is the tenth character, so the reader meets the closing brace at column 11 where
    // it needs another key.
    write_file(dir / "trailing.json", "{\"fill\":1,}\n");
    // The first slash is the twelfth character, which gives the column in the expected message.
    write_file(dir / "comment.json", "{\"fill\": 1 // one\n}\n");
    write_file(dir / "twice.json", "{\"fill\": 1, \"fill\": 2}\n");
    // A round makes 26 reads, so 27 is the first number that could never fire. Both programs are
    // given this file, each with its own expected wording.
    write_file(dir / "read27.json",
               "{\"faults\": [{\"round\": 1, \"read\": 27, \"kind\": \"no_reply\"}]}\n");
    write_file(dir / "unread.json",
               "{\"faults\": [{\"round\": 1, \"register\": 101, \"kind\": \"no_reply\"}]}\n");
    write_file(dir / "slave.json", "{\"modbusSetting\": {\"slave\": 300}}\n");
    write_file(dir / "mode.json", "{\"appSetting\": {\"b_mode\": [3]}}\n");
    write_file(dir / "signal.json",
               "{\"thresholdSetting\": {\"A\": {\"ID\": {\"x\": 1}}}}\n");
    // Used in two ways: as a password file without a password, and as an ordinary file that is
    // there but is not a serial device.
    write_file(dir / "empty.pw", "");
    // 1,001 arrays inside one another: past the reader's limit of 1,000.
    write_file(dir / "deep.json", "{\"fill\": " + std::string(1001, '[') + std::string(1001, ']') + "}\n");
    // Valid JSON and a valid fault, refused only in combination with --tcp: Modbus TCP frames
    // carry no CRC, so there is none to spoil.
    write_file(dir / "crc.json", "{\"faults\": [{\"round\": 1, \"read\": 3, \"kind\": \"bad_crc\"}]}\n");
    const std::string far_section = with_section_past_end(tooltest::read_text(VOVA_PLUGIN_PATH));
    // An empty string here means the plugin could not be altered. Going on would write an empty
    // file, which would be refused for a reason this case is not about.
    ASSERT_NE(far_section, "") << VOVA_PLUGIN_PATH << " has no table of section names";
    write_file(dir / "section-past-end.so", far_section);

    // The loop tells the programs apart by comparing these pointers, not the text behind them, so
    // table entries must use the two variables and not the macros.
    const char* host = VOVA_HOST_PROGRAM;
    const char* sim = VOVA_SIM_PROGRAM;
    // Some entries need care when edited. /dev/zero has no end, so decode must stop at its size
    // limit instead of reading to the end. COUNT is tried at 0 and 126, either side of the 1 to
    // 125 that a Modbus read allows, and START 65535 with COUNT 2 would need register 65536. Where
    // a fragment ends in a colon and a space, the reason that follows is deliberately left
    // unchecked.
    const BadInput cases[] = {
        {host, {"--plugin", "@missing.so", "--simulate"}, "missing.so"},
        {host, {"--plugin", "@text.so", "--simulate"}, "text.so"},
        {host, {"--plugin", VOVA_FRAMEWORK_LIBRARY, "--simulate"}, "get_providers"},
        {host, {"--settings", "@missing.json", "--simulate"}, "No such file or directory"},
        {host, {"--settings", "@broken.json", "--simulate"}, "broken.json: line 3, column 14"},
        {host, {"--settings", "@list.json", "--simulate"}, "a JSON object"},
        {host, {"--simulate", "--bogus"}, "--bogus"},
        {host, {}, "--simulate, --tcp"},
        {host, {"--simulate", "--tcp", "127.0.0.1"}, "excludes"},
        {host, {"--simulate", "--format", "xml"}, "xml"},
        {host, {"--tcp", "127.0.0.1:70000"}, "70000"},
        {host, {"--tcp", "[::1"}, "--tcp: \"[::1\" lacks ']'"},
        {host, {"--tcp", "[::1]502"}, "--tcp: \"[::1]502\" is not HOST[:PORT]"},
        {host, {"--tcp", ":502"}, "--tcp: \":502\" names no host"},
        {host, {"--tcp", "cabinet-7:"}, "--tcp: \"cabinet-7:\" names no port"},
        {host, {"--serial", "@none/tty"}, "no such device, and no folder"},
        {host, {"--serial", "@empty.pw"}, "not a serial device"},
        {host, {"--simulate", "--http", "web"}, "\"web\" is not a port from 0 to 65535"},
        {host, {"--simulate", "--http", "127.0.0.1:65536"}, "65536"},
        {host, {"--simulate", "--http", ":8080"}, "is not [ADDR:]PORT"},
        {host, {"--simulate", "--http", "192.0.2.1:8080"}, "--http 192.0.2.1:8080: "},
        {host, {"--simulate", "--http", ""}, "--http: give [ADDR:]PORT, not an empty value"},
        {host, {"--simulate", "--http", "cabinet.example:8080"}, "is not an IP address"},
        {host, {"--simulate", "--http", "127.0.0.1:"}, "is not a port"},
        {host, {"--simulate", "--http", "8080", "--http-host", "a/b"}, "\"a/b\" is not a host name"},
        {host, {"--simulate", "--modbus-server", "modbus"}, "--modbus-server: \"modbus\" is not a port"},
        {host, {"--simulate", "--modbus-server", "cabinet.example:502"}, "is not an IP address"},
        {host, {"--simulate", "--modbus-server", "192.0.2.1:1502"}, "--modbus-server 192.0.2.1:1502: "},
        {host, {"--simulate", "--http-host", "cabinet"}, "--http-host: give --http too"},
        {host, {"--simulate", "--history", "@text.so"}, "not a database"},
        {host, {"--simulate", "--scenario", "@unknown.json"}, "unknown key \"fault\""},
        {host, {"--simulate", "--settings", "@trailing.json"}, "trailing.json: line 1, column 11"},
        {host, {"--simulate", "--settings", "@comment.json"},
         "comment.json: line 1, column 12: comments are not allowed"},
        {host, {"--simulate", "--settings", "@twice.json"}, "Duplicate key: 'fill'"},
        {host, {"--simulate", "--settings", "@slave.json"},
         "modbusSetting.slave: expected a unit address from 1 to 247, found 300"},
        {host, {"--simulate", "--settings", "@mode.json"},
         "appSetting.b_mode: expected text or a number, found an array"},
        {host, {"--simulate", "--settings", "@signal.json"},
         "thresholdSetting.A.ID: expected text or a number, found an object"},
        {host, {"--simulate", "--baud", "12345"}, "--baud 12345: not a speed"},
        {host, {"--simulate", "--parity", "mark"}, "\"mark\" is not none, even or odd"},
        {host, {"--simulate", "--scenario", "@read27.json"}, "a round makes 26 reads"},
        {host, {"--simulate", "--scenario", "@unread.json"},
         "no read of a round starts at register 101"},
        {host, {"--simulate", "--mqtt", "http://broker"}, "is not mqtt://HOST[:PORT]"},
        {host, {"--simulate", "--mqtt", "mqtt://broker:0"}, "not a port from 1 to 65535"},
        {host, {"--simulate", "--mqtt", "mqtt://b", "--mqtt-topic", "a/#"}, "not a topic prefix"},
        {host, {"--simulate", "--mqtt-user", "u"}, "--mqtt-user needs --mqtt"},
        {host, {"--simulate", "--mqtt-topic", "t"}, "--mqtt-topic needs --mqtt"},
        {host, {"--simulate", "--mqtt-queue-max", "5"}, "--mqtt-queue-max needs --mqtt"},
        {host, {"--simulate", "--mqtt-drain", "1"}, "--mqtt-drain needs --mqtt"},
        {host, {"--simulate", "--mqtt", "mqtt://b", "--mqtt-password-file", "@empty.pw"},
         "--mqtt-password-file needs --mqtt-user"},
        {host,
         {"--simulate", "--mqtt", "mqtt://b", "--mqtt-user", "u", "--mqtt-password-file",
          "@missing.pw"},
         "missing.pw: cannot be read"},
        {host,
         {"--simulate", "--mqtt", "mqtt://b", "--mqtt-user", "u", "--mqtt-password-file",
          "@empty.pw"},
         "empty.pw: holds no password"},
        {host, {"--simulate", "--mqtt", "mqtt://b", "--mqtt-queue-max", "0"}, "--mqtt-queue-max"},
        {host, {"decode", "@short.rec"}, "5444 bytes, but a record is 5445"},
        {host, {"decode", "@long.rec"}, "5446 bytes"},
        {host, {"decode", "@missing.rec"}, "No such file or directory"},
        {host, {"read", "100"}, "read: give --tcp HOST[:PORT] or --serial DEVICE"},
        {host, {"read", "--simulate", "100"}, "--simulate has no line"},
        {host, {"read", "--tcp", "127.0.0.1:1", "100", "0"}, "COUNT"},
        {host, {"read", "--tcp", "127.0.0.1:1", "100", "126"}, "COUNT"},
        {host, {"read", "--tcp", "127.0.0.1:1", "65535", "2"}, "go past 65535"},
        {host, {"read", "--tcp", "127.0.0.1:1", "x"}, "START"},
        {host, {"check", "--plugin", "@text.so"}, "text.so"},
        {host, {"check", "--settings", "@list.json"}, "a JSON object"},
        {host, {"check-plugin", "@missing.so"}, "missing.so: No such file or directory"},
        {host, {"check-plugin", "@text.so"}, "text.so: not an ELF file"},
        {host, {"check-plugin", "@long.rec"}, "long.rec: not an ELF file"},
        {host, {"check-plugin", "@section-past-end.so"}, "section-past-end.so: is cut short"},
        {host, {"check-plugin", VOVA_FRAMEWORK_LIBRARY, "--sysroot", "@missing"}, "no such folder"},
        {host, {"check-plugin", VOVA_FRAMEWORK_LIBRARY, "--host", "@text.so"}, "--host"},
        {host, {"check-plugin"}, "VOVA_SO"},
        {host, {"--simulate", "--settings", "@deep.json"}, "deep.json: nested more than 1000 levels deep"},
        {host, {"check", "--settings", "@deep.json"}, "deep.json: nested more than 1000 levels deep"},
        {host, {"--simulate", "--scenario", "@deep.json"}, "deep.json: nested more than 1000 levels deep"},
        {host, {"decode", "/dev/zero"}, "/dev/zero: larger than 1048576 bytes"},
        {sim, {"--pty", "--scenario", "@broken.json"}, "line 3, column 14"},
        {sim, {"--pty", "--scenario", "@trailing.json"}, "trailing.json: line 1, column 11"},
        {sim, {"--pty", "--scenario", "@read27.json"}, "\"read\": 27 is past the last read"},
        {sim, {"--tcp", "127.0.0.1:x"}, "is not [HOST:]PORT"},
        {sim, {"--pty", "--tcp", "0"}, "excludes"},
        {sim, {}, "--tcp [HOST:]PORT, --pty or --serial DEVICE"},
        {sim, {"--serial", "@no-such-tty"}, "cannot open"},
        {sim, {"--tcp", "0", "--baud", "9600"}, "excludes"},
        {sim, {"--pty", "--scenario", "@deep.json"}, "deep.json: nested more than 1000 levels deep"},
        {sim, {"--tcp", "127.0.0.1:0", "--scenario", "@crc.json"}, "never fires over TCP"},
    };
    for (const BadInput& c : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : c.args) {
            // rfind with position 0 can match only at the start, so this asks whether the word
            // begins with '@'. "@text.so" becomes the full path of text.so in the test directory;
            // an '@' further on is left alone.
            args.push_back(a.rfind('@', 0) == 0 ? dir / a.substr(1) : a);
            shown += " " + a;
        }
        // Puts the command line into every failure message of this pass, since the checks below
        // are the same for the whole table.
        SCOPED_TRACE(std::string(c.program == host ? "vova-host" : "vova-sim") + shown);
        // The output names are the same for each case, so one child has to finish before the next
        // is started.
        Child child(c.program, args, dir / "out", dir / "err");
        const auto exit = child.wait_for(60s);
        // Stops the test here because the next line reads the exit status, which exists only once
        // the child has ended.
        ASSERT_TRUE(exit) << "still running";
        EXPECT_EQ(exit->code, 2) << child.out();
        const auto lines = tooltest::lines_of(child.err());
        // Fatal as well: the checks below index the first line, and zero lines would leave nothing
        // to index.
        ASSERT_EQ(lines.size(), 1u) << child.err();
        // The line must begin with the program's own name; finding the name somewhere later in the
        // line is not enough.
        EXPECT_EQ(lines[0].rfind(c.program == host ? "vova-host: " : "vova-sim: ", 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(child.out(), "");
    }
}

// `check` goes through the run's own checks, in the run's order: what a
// run refuses at its start, check refuses with the same line and status.
TEST(BadInput, CheckSaysWhatARunSays) {
    TempDir dir;
    write_file(dir / "text.so", "not a library\n");
    write_file(dir / "thresholds.json", "{\"thresholdSetting\": []}\n");
    write_file(dir / "slave.json", "{\"modbusSetting\": {\"slave\": 300}}\n");
    write_file(dir / "mode.json", "{\"appSetting\": {\"b_mode\": [3]}}\n");
    // The expected texts are strings, not literals, because several contain the test directory's
    // path. In those, / binds tighter than +, so "no folder " + dir / "none" first builds the path
    // and then joins the text. The folder "none" is never created by the test, and every path
    // through it must therefore be refused.
    const struct {
        std::vector<std::string> args;  // "@name" is a file of the test directory
        std::string says;
    } cases[] = {
        {{"--simulate", "--settings", "@thresholds.json"},
         "thresholdSetting: expected an object of signals, found an array"},
        {{"--simulate", "--settings", "@slave.json"},
         "modbusSetting.slave: expected a unit address from 1 to 247, found 300"},
        {{"--simulate", "--settings", "@mode.json"},
         "appSetting.b_mode: expected text or a number, found an array"},
        {{"--simulate", "--plugin", "@text.so"}, "text.so"},
        {{"--tcp", "no-such-cabinet.invalid"},
         "--tcp no-such-cabinet.invalid:502: cannot resolve no-such-cabinet.invalid: "},
        {{"--serial", "/dev/null"}, "--serial /dev/null: not a serial device"},
        {{"--serial", "@none/tty"}, "no such device, and no folder " + dir / "none"},
        {{"--simulate", "--history", "@none/history.sqlite"}, "no folder " + dir / "none"},
        {{"--simulate", "--history", "@text.so"}, "text.so: file is not a database"},
        {{"--simulate", "--records", "@text.so"}, "text.so is not a folder"},
        {{"--simulate", "--records", "@text.so/records"}, "text.so is not a folder"},
        {{"--simulate", "--alarm-log", "@"}, "is a folder"},
        {{"--simulate", "--records", "@none/records"},
         "--records " + dir / "none/records" + ": no folder " + dir / "none" + " for it"},
        {{"--simulate", "--mqtt", "mqtt://127.0.0.1:1", "--mqtt-queue", "@none/queue.sqlite"},
         "--mqtt-queue " + dir / "none/queue.sqlite" + ": no folder " + dir / "none" + " for it"},
        {{"--simulate", "--history-keep", "5"}, "--history-keep requires --history"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : c.args) {
            // A bare "@" leaves an empty name, which yields the test directory itself; the alarm
            // log case uses that to name a folder where a file is wanted.
            args.push_back(a.rfind('@', 0) == 0 ? dir / a.substr(1) : a);
            shown += " " + a;
        }
        SCOPED_TRACE(shown);
        // Copied before --rounds is added below, so check gets exactly the words under test.
        // Moving this after the insertion would hand it the run's extra option too.
        std::vector<std::string> check_args = {"check"};
        check_args.insert(check_args.end(), args.begin(), args.end());
        // Bounds the run: if a bad setting were accepted by mistake, the program would be asked
        // for one round instead of going on until the time limit.
        args.insert(args.end(), {"--rounds", "1"});
        // Both children exist before either is waited for, so they may overlap, and each needs
        // output files of its own.
        Child run(VOVA_HOST_PROGRAM, args, dir / "run-out", dir / "run-err");
        Child check(VOVA_HOST_PROGRAM, check_args, dir / "check-out", dir / "check-err");
        const auto run_exit = run.wait_for(60s);
        const auto check_exit = check.wait_for(60s);
        ASSERT_TRUE(run_exit && check_exit) << "still running";
        EXPECT_EQ(run_exit->code, 2) << run.err();
        EXPECT_EQ(check_exit->code, 2) << check.err();
        // Only the run's text is searched for the expected fragment. The comparison with check's
        // text further down carries the result over: if the two are equal, check also wrote one
        // line with that fragment.
        const auto lines = tooltest::lines_of(run.err());
        ASSERT_EQ(lines.size(), 1u) << run.err();
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(check.err(), run.err());
        EXPECT_EQ(check.out(), "");
        // A refusal must leave nothing behind: creating the missing parent first and failing later
        // would show up here.
        EXPECT_FALSE(std::filesystem::exists(dir / "none")) << "a missing path was made";
    }
}

// A site's `check` and run agree on its outputs, as the command line's do:
// what one refuses the other refuses with the same line, and of a path
// check passes the run makes the records folder itself (and a site's
// cabinet folders in it), never the folders above it.
TEST(BadInput, CheckAndRunAgreeOnWhatTheyMake) {
    TempDir dir;
    // Declared before the server that is built on it, so it is destroyed after the server.
    sim::SimulatedCabinet cabinet;
    // Port 0 lets the system choose a free port, which avoids clashes with other tests. The number
    // actually given is read back from the endpoint when the site text is put together, so the
    // server has to be created before that.
    const auto server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    server->start();
    const std::string site = dir / "site.yaml";
    const std::string head = "lines:\n  gw: {tcp: \"127.0.0.1:" +
                             tooltest::port_of(server->endpoint()) +
                             "\"}\ncabinets:\n  - {name: a, line: gw, unit: 1}\n";
    // A case with status 0 lists the folders the run must create and leaves `told` empty. A case
    // with status 2 gives the whole refusal in `told`, without the program's name, and lists no
    // folders. The site cases differ from the plain ones in also getting a folder per cabinet: the
    // cabinet is named a, hence "records/a".
    const struct {
        const char* what;
        std::vector<std::string> args;  // "@name" is a file of the test directory
        std::string site_outputs;       // for a site: the outputs' keys, after its head; `args` are
                                        // then added to --site
        int status;
        std::string told;  // the one line of a refusal
        std::vector<std::string> made;  // by the run, under the test directory
    } cases[] = {
        {"a records folder not there", {"--simulate", "--records", "@records"}, "", 0, "", {"records"}},
        {"a records folder not there, given with a slash", {"--simulate", "--records", "@records/"}, "",
         0, "", {"records"}},
        {"a site's records folder not there", {}, "records: " + dir / "records" + "\n", 0, "",
         {"records", "records/a"}},
        {"a site's records under a folder not there", {}, "records: " + dir / "none/records" + "\n", 2,
         site + ": --records " + dir / "none/records" + ": no folder " + dir / "none" + " for it",
         {}},
        {"a site's history in a folder not there", {}, "history: " + dir / "none/h.sqlite" + "\n", 2,
         site + ": --history " + dir / "none/h.sqlite" + ": no folder " + dir / "none" + " for it",
         {}},
        {"a site's MQTT queue in a folder not there", {},
         "mqtt: {url: \"mqtt://127.0.0.1:1\", queue: " + dir / "none/q.sqlite" + "}\n", 2,
         site + ": --mqtt-queue " + dir / "none/q.sqlite" + ": no folder " + dir / "none" + " for it",
         {}},
        {"history rows kept without a history", {}, "history-keep: 10\n", 2,
         site + ":5: history-keep: needs history too", {}},
        {"a page's host name for a site without a page", {"--http-host", "plant.example"},
         "records: " + dir / "records" + "\n", 2,
         "--http-host: " + site + " serves no live page (it has no http)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a.rfind('@', 0) == 0 ? dir / a.substr(1) : a);
        // Text here marks a site case. The file is written afresh for each one, and --site goes in
        // front of the case's own arguments. The command-line cases leave it empty and never
        // mention the site file.
        if (!c.site_outputs.empty()) {
            write_file(site, head + c.site_outputs);
            args.insert(args.begin(), {"--site", site});
        }
        std::vector<std::string> check_args = {"check"};
        check_args.insert(check_args.end(), args.begin(), args.end());
        // Unlike in the previous test, check runs to its end before the run is started. Otherwise
        // a folder made by the run could be blamed on check.
        Child check(VOVA_HOST_PROGRAM, check_args, dir / "check-out", dir / "check-err");
        const auto check_exit = check.wait_for(60s);
        ASSERT_TRUE(check_exit) << "still running";
        EXPECT_EQ(check_exit->code, c.status) << check.err();
        // Passing check must not have side effects: the folders it approved still have to be
        // missing at this point.
        for (const std::string& made : c.made)
            EXPECT_FALSE(std::filesystem::exists(dir / made)) << "check made " << made;

        // Added after check's arguments were copied. One round is enough, since the folders are
        // looked at only after the run has ended.
        args.insert(args.end(), {"--rounds", "1", "-q"});
        Child run(VOVA_HOST_PROGRAM, args, dir / "run-out", dir / "run-err");
        const auto run_exit = run.wait_for(60s);
        ASSERT_TRUE(run_exit) << "still running";
        EXPECT_EQ(run_exit->code, c.status) << run.err();
        // The two error outputs are compared for refusals only; for a case that succeeds, the
        // status and the folders decide.
        if (c.status != 0) {
            // Comparing the whole list checks the number of lines and the full text at once, so an
            // extra line fails as well as a changed word.
            EXPECT_EQ(tooltest::lines_of(run.err()), std::vector<std::string>{"vova-host: " + c.told});
            EXPECT_EQ(check.err(), run.err());
        }
        for (const std::string& made : c.made)
            EXPECT_TRUE(std::filesystem::is_directory(dir / made)) << "the run did not make " << made;
        EXPECT_FALSE(std::filesystem::exists(dir / "none")) << "a missing path was made";
        // The next case must again find no records folder, or its check would seem to have made
        // one. This also removes the cabinet folder inside it, and does nothing if the case was
        // refused and made none.
        std::filesystem::remove_all(dir / "records");
    }
}

// The option's name serves twice: it is put on the command line and then looked for in the
// refusal. A positional's name, such as START, has no leading dashes and is only looked for.
struct NumericCase {
    const char* program;
    std::vector<std::string> before;  // what comes before the option
    std::string option;  // "--name" or a positional's name
    std::string value;
    const char* range;  // as the refusal states it
};

// Every numeric option of both programs refuses a value outside its range, a
// negative one handed to an unsigned count (which would wrap round to a huge
// one) and a value that is not a finite number, and names the option.
TEST(BadInput, NumericOptionsOutOfRange) {
    const char* host = VOVA_HOST_PROGRAM;
    const char* sim = VOVA_SIM_PROGRAM;
    // These lists hold what must stand before the tested value for its range to be the only thing
    // wrong. The MQTT limit, for example, is refused without --mqtt whatever its value, and COUNT
    // can be reached only after a START.
    const std::vector<std::string> run = {"--simulate"};
    const std::vector<std::string> mqtt = {"--simulate", "--mqtt", "mqtt://b"};
    const std::vector<std::string> read = {"read", "--tcp", "127.0.0.1:1"};
    const std::vector<std::string> read_100 = {"read", "--tcp", "127.0.0.1:1", "100"};
    const std::vector<std::string> pty = {"--pty"};
    const std::vector<std::string> log = {"--simulate", "--alarm-log", "a.jsonl"};
    const std::vector<std::string> rotated = {"--simulate", "--alarm-log", "a.jsonl",
                                              "--alarm-log-max-size", "1M"};
    const std::vector<std::string> records = {"--simulate", "--records", "records"};
    // The upper limit is 1024 to the fourth power. 2048G is beyond it, and 4095 is one below the
    // smallest size other than 0.
    const char* const size = "0 or 4096 to 1099511627776";
    // The limit is 2^63 - 1. The table tries 2^63, the first value past it, and 2^64, which would
    // become an acceptable 0 if it were cut to 64 bits.
    const char* const keep = "0 to 9223372036854775807";
    // The limit is 2^32 - 1. Cut to 32 bits, -4294967295 would turn into 1 and 4294967296 into 0,
    // both inside the range, so the refusal has to come before any such conversion.
    const char* const count = "0 to 4294967295";
    // Most values sit just outside a limit. The timeout "1e3" is different: as a number it would
    // be 1000 and in range, so it is there to show that exponent notation is refused. --unit and
    // --baud appear for both programs because their ranges differ, such as 0 to 255 for the host
    // and 1 to 247 for the simulator.
    const NumericCase cases[] = {
        {host, run, "--history-keep", "-1", keep},
        {host, run, "--history-keep", "-5", keep},
        {host, run, "--history-keep", "9223372036854775808", keep},
        {host, run, "--history-keep", "18446744073709551616", keep},
        {host, run, "--rounds", "-1", count},
        {host, run, "--rounds", "-4294967295", count},
        {host, run, "--rounds", "4294967296", count},
        {host, run, "--max-failures", "-1", count},
        {host, run, "--data-id", "-5", count},
        {host, run, "--data-id", "4294967296", count},
        {host, run, "--unit", "-1", "0 to 255"},
        {host, run, "--unit", "256", "0 to 255"},
        {host, run, "--timeout", "0", "1 to 600000"},
        {host, run, "--timeout", "-5", "1 to 600000"},
        {host, run, "--timeout", "1e3", "1 to 600000"},
        {host, run, "--retries", "101", "0 to 100"},
        {host, run, "--gap", "-1", "0 to 60000"},
        {host, run, "--baud", "-9600", "1 to 4000000"},
        {host, run, "--interval", "nan", "a number from 0"},
        {host, run, "--interval", "inf", "a number from 0"},
        {host, run, "--interval", "-0.5", "a number from 0"},
        {host, run, "--interval", "86401", "a number from 0"},
        {host, log, "--alarm-log-max-size", "-1", size},
        {host, log, "--alarm-log-max-size", "4095", size},
        {host, log, "--alarm-log-max-size", "2048G", size},
        {host, log, "--alarm-log-max-size", "18446744073709551616", size},
        {host, log, "--alarm-log-max-size", "10Q", size},
        {host, log, "--alarm-log-max-size", "nan", size},
        {host, rotated, "--alarm-log-keep", "0", "1 to 1000"},
        {host, rotated, "--alarm-log-keep", "-1", "1 to 1000"},
        {host, rotated, "--alarm-log-keep", "1001", "1 to 1000"},
        {host, records, "--records-keep", "-1", count},
        {host, records, "--records-keep", "4294967296", count},
        {host, mqtt, "--mqtt-queue-max", "0", "1 to 100000000"},
        {host, mqtt, "--mqtt-queue-max", "-1", "1 to 100000000"},
        {host, read, "START", "-1", "0 to 65535"},
        {host, read_100, "COUNT", "0", "1 to 125"},
        {host, read_100, "COUNT", "-3", "1 to 125"},
        {sim, pty, "--baud", "0", "50 to 4000000"},
        {sim, pty, "--baud", "-9600", "50 to 4000000"},
        {sim, pty, "--unit", "0", "1 to 247"},
        {sim, pty, "--unit", "248", "1 to 247"},
    };
    TempDir dir;
    for (const NumericCase& c : cases) {
        // Options take their value as the next word and, for a value that
        // looks like an option, as --name=value.
        for (const bool joined : {false, true}) {
            const bool named = c.option.rfind("--", 0) == 0;
            // A positional has no --name=value form, so it is tried once, and an option twice.
            if (joined && !named) continue;
            std::vector<std::string> args = c.before;
            if (joined) {
                // Gives a single word such as "--rounds=-1", in which the minus sign cannot be
                // mistaken for the start of another option.
                args.push_back(c.option + "=" + c.value);
            } else {
                if (named) args.push_back(c.option);
                // For a positional, "--" ends the options, so START "-1" is read as a value and
                // refused for its range, not as an unknown option. An option's value gets no such
                // help: "--rounds" followed by "-1" must be understood as it stands.
                if (!named && c.value[0] == '-') args.push_back("--");
                args.push_back(c.value);
            }
            std::string shown;
            for (const std::string& a : args) shown += " " + a;
            SCOPED_TRACE(std::string(c.program == host ? "vova-host" : "vova-sim") + shown);
            Child child(c.program, args, dir / "out", dir / "err");
            const auto exit = child.wait_for(60s);
            ASSERT_TRUE(exit) << "still running";
            EXPECT_EQ(exit->code, 2);
            const auto lines = tooltest::lines_of(child.err());
            ASSERT_EQ(lines.size(), 1u) << child.err();
            // Name and range are both required in the line, and the same is asked of the joined
            // and the separate form. A complaint about an unknown option would contain no range
            // and fail here.
            EXPECT_NE(lines[0].find(c.option), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.range), std::string::npos) << lines[0];
        }
    }
}

}  // namespace
