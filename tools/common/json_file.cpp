#include "json_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

namespace tool {

namespace {

// jsoncpp reports "* Line L, Column C\n  message\n..."; keep the first error
// and fold it into one line.
std::string first_error_in_one_line(const std::string& errors) {
    int line = 0;
    int column = 0;
    std::string message;
    const auto newline = errors.find('\n');
    if (std::sscanf(errors.c_str(), "* Line %d, Column %d", &line, &column) == 2 &&
        newline != std::string::npos) {
        const auto end = errors.find('\n', newline + 1);
        message = errors.substr(newline + 1, end == std::string::npos ? end : end - newline - 1);
        const auto text = message.find_first_not_of(" \t");
        message = text == std::string::npos ? std::string() : message.substr(text);
        std::ostringstream out;
        out << "line " << line << ", column " << column << ": " << message;
        return out.str();
    }
    std::string flat = errors;
    for (char& c : flat)
        if (c == '\n') c = ' ';
    return flat;
}

// The JSON library lets a comment through after a value even when told not
// to; a '/' outside a string begins one, in JSON nothing else. Returns the
// first one's "line L, column C", or "".
std::string first_comment(const std::string& text) {
    bool in_string = false;
    bool escaped = false;
    int line = 1;
    int column = 0;
    for (const char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '/') {
            return "line " + std::to_string(line) + ", column " + std::to_string(column);
        }
    }
    return std::string();
}

}  // namespace

std::string read_file(const std::string& path, std::size_t most) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) throw InputError(path + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path + ": " + std::strerror(errno));
    // In pieces, one byte past the bound at most, so that an endless source
    // such as /dev/zero is refused rather than read until memory runs out.
    std::string content;
    char piece[65536];
    while (content.size() <= most) {
        const std::size_t want = std::min(sizeof piece, most + 1 - content.size());
        in.read(piece, static_cast<std::streamsize>(want));
        content.append(piece, static_cast<std::size_t>(in.gcount()));
        if (!in) break;
    }
    if (in.bad()) throw InputError(path + ": read error");
    if (content.size() > most)
        throw InputError(path + ": larger than " + std::to_string(most) + " bytes");
    return content;
}

Json::Value parse_json_text(const std::string& text, const std::string& origin) {
    // Strict: no comments, no trailing commas, no duplicate keys, nothing
    // after the document, an object or an array at the top.
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["rejectDupKeys"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string comment = first_comment(text);
    if (!comment.empty()) throw InputError(origin + ": " + comment + ": comments are not allowed");
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception&) {
        // The reader throws rather than reports when arrays and objects
        // nest deeper than its stack limit.
        throw InputError(origin + ": nested more than " +
                         std::to_string(builder["stackLimit"].asInt()) + " levels deep");
    }
    if (!parsed) throw InputError(origin + ": " + first_error_in_one_line(errors));
    return root;
}

namespace {

// A writer is made once a thread for each style and used again: making one
// (its builder's settings are a JSON object of their own) cost as much as
// writing a short line, and the outputs write thousands of lines a second.
std::string write_json(const Json::Value& value, const char* indentation, int precision = 15) {
    struct Writer {
        std::string indentation;
        int precision;
        std::unique_ptr<Json::StreamWriter> writer;
    };
    thread_local std::vector<Writer> writers;
    auto found = std::find_if(writers.begin(), writers.end(), [&](const Writer& w) {
        return w.indentation == indentation && w.precision == precision;
    });
    if (found == writers.end()) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = indentation;
        builder["emitUTF8"] = true;
        builder["precision"] = precision;
        writers.push_back({indentation, precision, std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter())});
        found = writers.end() - 1;
    }
    std::ostringstream text;
    found->writer->write(value, &text);
    return text.str();
}

}  // namespace

std::string to_json_line(const Json::Value& value) { return write_json(value, ""); }
std::string to_json_pretty(const Json::Value& value) { return write_json(value, "  "); }
std::string to_exact_json_line(const Json::Value& value) { return write_json(value, "", 17); }

Json::Value read_json_file(const std::string& path) {
    return parse_json_text(read_file(path), path);
}

}  // namespace tool
