// File operations: opening, creating with missing directories, writing and
// closing, with failures reported where nothing else would notice them.
#include "lambda/io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Builds "<what> <path>: <reason for error_number>" and ends the program through error(),
// reporting the caller's function and line.
[[noreturn]] void fail_on_file(const char* what, const char* path, int error_number,
                               const char* function, int line) {
    char message[512];
    std::snprintf(message, sizeof message, "%s %s: %s", what, path != nullptr ? path : "(no path)",
                  std::strerror(error_number));
    error(message, __FILE__, line, function);
}

}  // namespace

extern "C" {

int make_parent_directories(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    try {
        // The search starts at index 1, so the leading '/' of an absolute path is not taken as the
        // end of a directory. "out/a/b.txt" creates "out" and then "out/a"; "b.txt" itself is
        // never made.
        const std::string whole(path);
        // Each '/' after a path component ends a directory that must exist.
        for (size_t slash = whole.find('/', 1); slash != std::string::npos;
             slash = whole.find('/', slash + 1)) {
            if (whole[slash - 1] == '/') {
                continue;  // "a//b": the empty component names nothing new
            }
            const std::string directory = whole.substr(0, slash);
            // A directory that already exists is not an error. The 0777 mode is narrowed by the
            // process umask.
            if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
                return errno;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

FILE* get_file(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        // NULL arguments give NULL without calling fopen.
        return nullptr;
    }
    return std::fopen(path, mode);
}

FILE* create_file(const char* path) {
    if (path == nullptr) {
        error("create_file needs a path", __FILE__, __LINE__, "create_file");
    }
    const int directory_error = make_parent_directories(path);
    if (directory_error != 0) {
        fail_on_file("cannot create the directories of", path, directory_error, "create_file",
                     __LINE__);
    }
    // Mode "w" empties an existing file.
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        // errno is read right after the failed fopen, before anything else can change it.
        fail_on_file("cannot create", path, errno, "create_file", __LINE__);
    }
    return file;
}

void write_to_file(FILE* file, const char* text) {
    if (file == nullptr || text == nullptr) {
        error("write_to_file needs a stream and a text", __FILE__, __LINE__, "write_to_file");
    }
    // fputs gives EOF on a write error. The stream's path is not known here, so the message says
    // "the file".
    if (std::fputs(text, file) == EOF) {
        fail_on_file("cannot write to", "the file", errno, "write_to_file", __LINE__);
    }
}

void close_file(FILE* file) {
    if (file == nullptr) {
        return;
    }
    // fclose writes out buffered data, so a write that fails only at that point is caught here.
    if (std::fclose(file) != 0) {
        fail_on_file("cannot finish writing", "the file", errno, "close_file", __LINE__);
    }
}

}  // extern "C"
