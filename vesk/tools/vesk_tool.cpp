// vesk-tool: the store's command-line tool. See `vesk-tool --help` and the
// block's README.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        return vesk_tool::run_arguments(arguments);
    } catch (const std::bad_alloc&) {
        return vesk_tool::report_error("", "out of memory");
    } catch (const std::exception& error) {
        return vesk_tool::report_error("", error.what());
    }
}
