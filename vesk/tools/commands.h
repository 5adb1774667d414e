// commands.h: the tool's commands, each run from one parsed command line.
#ifndef VESK_TOOLS_COMMANDS_H
#define VESK_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>

namespace vesk::tool {

/// The options of a new database, with the defaults that --help states.
struct CreateOptions {
    uint16_t key_size_max = 64;
    uint32_t data_size_max = 65536;
    uint32_t hash_buckets = 65536;
    uint32_t items_max = 0;
};

/// One parsed command: which one and its arguments.
struct Invocation {
    std::string command;
    std::string name;  ///< the database
    std::string key;
    std::string value;
    std::string file;     ///< dump or load file; empty or "-" for the standard stream
    bool raw = false;     ///< get: the value's bytes alone, no line feed after it
    bool create = false;  ///< load: create the database first
    bool force = false;   ///< create: replace a database that exists
    CreateOptions options;
    bool in_shell = false;  ///< run from the shell's prompt
    bool wait = false;      ///< wait for another vesk-tool process's lock
};

/// The commands, one function each: each returns the exit status (EXIT_OK
/// or EXIT_FAILED, with the message already on standard error).
int run_create(const Invocation& invocation);
int run_get(const Invocation& invocation);
int run_put(const Invocation& invocation);
int run_del(const Invocation& invocation);
int run_list(const Invocation& invocation);
int run_options(const Invocation& invocation);
int run_check(const Invocation& invocation);
int run_dump(const Invocation& invocation);
int run_load(const Invocation& invocation);
int run_stats(const Invocation& invocation);

}  // namespace vesk::tool

#endif  // VESK_TOOLS_COMMANDS_H
