// The shell: one database, a prompt, and the tool's commands without the
// database's name. On a terminal lines are read with libedit (editing and
// history); otherwise they are read plainly, without a prompt, so that a
// file of commands can be fed to it.
#include <histedit.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "database.h"
#include "escape.h"

namespace vesk_tool {

namespace {

constexpr int HISTORY_SIZE = 1000;

// run_line: one line of input; false when it asks to leave.
bool run_line(const std::string& name, bool wait, std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::vector<std::string> words;
    ParseError error;
    if (!split_words(line, &words, &error)) {
        report_error("column " + std::to_string(error.column), error.message);
        return true;
    }
    if (words.empty() || words.front().starts_with("#")) return true;
    if (words.front() == "quit" || words.front() == "exit") return false;
    if (words.front() == "help") {
        // "help" is the shell's own --help, "help COMMAND" the command's.
        words.erase(words.begin());
        words.push_back("--help");
    }
    clear_interrupt();
    run_arguments(words, name, wait);
    std::fflush(stdout);
    return true;
}

struct Prompt {
    std::string text;
};

char* prompt_text(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return static_cast<Prompt*>(data)->text.data();
}

void read_interactive(const std::string& name, bool wait) {
    Prompt prompt{name + "> "};
    EditLine* editor = el_init(PROGRAM, stdin, stdout, stderr);
    History* past = history_init();
    if (editor == nullptr || past == nullptr) {
        if (editor != nullptr) el_end(editor);
        if (past != nullptr) history_end(past);
        report_error("shell", "cannot set up line editing");
        return;
    }
    HistEvent event;
    history(past, &event, H_SETSIZE, HISTORY_SIZE);
    history(past, &event, H_SETUNIQUE, 1);
    el_set(editor, EL_CLIENTDATA, &prompt);
    el_set(editor, EL_PROMPT, prompt_text);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_HIST, history, past);
    el_source(editor, nullptr);  // the user's ~/.editrc, if any

    for (;;) {
        int count = 0;
        const char* line = el_gets(editor, &count);
        if (line == nullptr || count <= 0) break;
        std::string text(line, static_cast<size_t>(count));
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            history(past, &event, H_ENTER, line);
        }
        if (!run_line(name, wait, text)) break;
    }
    el_end(editor);
    history_end(past);
}

void read_plain(const std::string& name, bool wait) {
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, stdin)) >= 0) {
        if (!run_line(name, wait, std::string(line, static_cast<size_t>(length)))) break;
    }
    std::free(line);
}

}  // namespace

int run_shell(const std::string& name, bool wait) {
    // A database that does not open is reported before any prompt.
    {
        Database database;
        if (std::string failure = database.open(name, Access::READ); !failure.empty()) {
            return report_error(name, failure);
        }
    }
    // Ctrl-C ends the command being run at a record boundary, not the shell.
    catch_interrupts();
    if (isatty(STDIN_FILENO) == 1) {
        read_interactive(name, wait);
        std::fputc('\n', stdout);
    } else {
        read_plain(name, wait);
    }
    return EXIT_OK;
}

}  // namespace vesk_tool
