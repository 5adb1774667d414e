// vesk-tool: the store's command-line tool. See `vesk-tool --help` and the
// block's README.
#include "cli.h"

int main(int argc, char** argv) {
    return vesk::tool::run_program(argc, argv);
}
