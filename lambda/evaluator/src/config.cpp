// The configuration file: "key = value" lines.
#include "lambda/config.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "lambda/io.h"

namespace {

// Drops spaces, tabs and carriage returns at both ends, so files with CRLF line endings read the
// same as LF ones.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Always gives false, so a caller can return its result directly; with a NULL failure, that false
// is all that remains. vsnprintf cuts the message to fit the buffer.
__attribute__((format(printf, 3, 4))) bool refuse(ConfigError* failure, int line,
                                                  const char* format, ...) {
    if (failure != nullptr) {
        failure->line = line;
        va_list args;
        va_start(args, format);
        std::vsnprintf(failure->message, sizeof failure->message, format, args);
        va_end(args);
    }
    return false;
}

// Keys are short; printing at most this much of an unknown one keeps messages readable.
constexpr int SHOWN_KEY_LENGTH = 40;

}  // namespace

extern "C" {

bool parse_config_text(const char* text, size_t length, ConfigValues* values,
                       ConfigError* failure) {
    if (values == nullptr || (text == nullptr && length != 0)) {
        return refuse(failure, 0, "no configuration text");
    }
    *values = ConfigValues{};
    // These defaults stand when their key never appears. On failure, *values holds whatever was
    // read before the refused line.
    values->step_by_step_reduction = false;
    values->reduction_order = NORMAL;
    bool seen_file = false;
    bool seen_step = false;
    bool seen_order = false;
    // text may be NULL only with length 0, and is then read as empty.
    std::string_view rest(text != nullptr ? text : "", length);
    int line_number = 0;
    while (!rest.empty()) {
        // Every line is counted, blank and comment lines too, so the reported numbers match the
        // file.
        ++line_number;
        const size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // A last line without a newline takes the rest of the text. Otherwise the newline is
        // dropped along with the line.
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        line = trim(line);
        // '#' marks a comment only when it is the first non-blank character of a line.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The text is taken by length, so it can hold zero bytes. These are refused because the
        // copied path is later read as a C string, where a zero byte would end it early.
        if (line.find('\0') != std::string_view::npos) {
            return refuse(failure, line_number, "a zero byte in the line");
        }
        // Splits at the first '=', so the value may contain more of them: "file = a=b.lambda"
        // names "a=b.lambda".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return refuse(failure, line_number, "expected KEY = VALUE");
        }
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (key == "file") {
            if (seen_file) {
                return refuse(failure, line_number, "'file' is given twice");
            }
            if (value.empty()) {
                return refuse(failure, line_number, "'file' needs a path");
            }
            // A path of at most CONFIG_PATH_MAX bytes, plus its terminating zero, fits the
            // CONFIG_PATH_MAX + 1 byte array.
            if (value.size() > CONFIG_PATH_MAX) {
                return refuse(failure, line_number, "the path is longer than %d bytes",
                              CONFIG_PATH_MAX);
            }
            value.copy(values->file, value.size());
            values->file[value.size()] = '\0';
            seen_file = true;
        } else if (key == "step_by_step") {
            if (seen_step) {
                return refuse(failure, line_number, "'step_by_step' is given twice");
            }
            // Only the exact lowercase words are accepted; "True" or "1" are refused.
            if (value != "true" && value != "false") {
                return refuse(failure, line_number, "'step_by_step' must be true or false");
            }
            values->step_by_step_reduction = value == "true";
            seen_step = true;
        } else if (key == "order") {
            if (seen_order) {
                return refuse(failure, line_number, "'order' is given twice");
            }
            if (value != "normal" && value != "applicative") {
                return refuse(failure, line_number, "'order' must be normal or applicative");
            }
            values->reduction_order = value == "normal" ? NORMAL : APPLICATIVE;
            seen_order = true;
        } else {
            // The string_view holds no terminating zero, so %.*s with this length prints only the
            // key's own bytes. Keys longer than 40 bytes are cut to 40.
            const int shown =
                key.size() > SHOWN_KEY_LENGTH ? SHOWN_KEY_LENGTH : static_cast<int>(key.size());
            return refuse(failure, line_number,
                          "unknown key '%.*s' (expected file, step_by_step or order)", shown,
                          key.data());
        }
    }
    if (!seen_file) {
        return refuse(failure, 0, "no 'file = PATH' line names the program to evaluate");
    }
    return true;
}

// Reads the whole configuration file, checks it with parse_config_text and opens the program it
// names. Every failure before opening the program ends in error().
Options get_config_from_file(void) {
    FILE* file = std::fopen(CONFIG_FILE_NAME, "rb");
    if (file == nullptr) {
        char message[200];
        std::snprintf(message, sizeof message, "cannot open the configuration file \"%s\": %s",
                      CONFIG_FILE_NAME, std::strerror(errno));
        error(message, __FILE__, __LINE__, "get_config_from_file");
    }
    std::string text;
    bool out_of_memory = false;
    try {
        char block[4096];
        size_t got = 0;
        // Reads 4096-byte blocks until fread gives 0. That happens at end of file or on a read
        // error, which ferror tells apart below.
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
            text.append(block, got);
        }
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    const bool read_failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may change it.
    const int read_errno = errno;
    std::fclose(file);
    if (out_of_memory || read_failed) {
        char message[200];
        std::snprintf(message, sizeof message, "cannot read the configuration file \"%s\": %s",
                      CONFIG_FILE_NAME,
                      out_of_memory ? "out of memory" : std::strerror(read_errno));
        error(message, __FILE__, __LINE__, "get_config_from_file");
    }
    ConfigValues values;
    ConfigError failure{};
    if (!parse_config_text(text.data(), text.size(), &values, &failure)) {
        char message[260];
        if (failure.line > 0) {
            std::snprintf(message, sizeof message, "configuration file \"%s\", line %d: %s",
                          CONFIG_FILE_NAME, failure.line, failure.message);
        } else {
            std::snprintf(message, sizeof message, "configuration file \"%s\": %s",
                          CONFIG_FILE_NAME, failure.message);
        }
        error(message, __FILE__, __LINE__, "get_config_from_file");
    }
    // The program file is opened in text mode. A NULL stream is left for the caller to check.
    return Options{get_file(values.file, "r"), values.step_by_step_reduction,
                   values.reduction_order};
}

}  // extern "C"
