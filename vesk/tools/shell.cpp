// The shell: one database, a prompt, and the tool's commands without the
// database's name. On a terminal lines are read with libedit (editing and
// history); otherwise they are read plainly, without a prompt, so that a
// file of commands can be fed to it.
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "database.h"
#include "escape.h"

namespace vesk::tool {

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
    // A Ctrl-C that stopped the command has done its work; it must not
    // also drop the next line at the prompt.
    clear_interrupt();
    std::fflush(stdout);
    return true;
}

// What the editor's callbacks share with the loop that reads lines.
struct Prompt {
    std::string text;
    bool line_dropped = false;  // Ctrl-C ended the line being typed
};

Prompt* prompt_of(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return static_cast<Prompt*>(data);
}

char* prompt_text(EditLine* editor) {
    return prompt_of(editor)->text.data();
}

// The key bound to drop_line: Ctrl-C. The terminal turns it into SIGINT,
// which read_key hands on as this key.
constexpr wchar_t DROP_LINE_KEY = L'\x03';
constexpr const char* DROP_LINE_BINDING = "^C";

// wait_for_key: waits until standard input has a key or SIGINT arrives.
// SIGINT is let through only while waiting, so that one arriving just
// before the wait still ends it; a blocking read would be restarted after it.
void wait_for_key() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &interrupt, &before);
    if (!interrupted()) {
        sigset_t waiting = before;
        sigdelset(&waiting, SIGINT);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        ppoll(&input, 1, nullptr, &waiting);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// read_key: the editor's reader of one character, as its own reader does
// it (bytes decoded as the locale says, an invalid byte skipped), except
// that Ctrl-C while the prompt waits comes as DROP_LINE_KEY. Returns 1 for
// a character, 0 at the end of input, -1 on a failed read.
int read_key(EditLine*, wchar_t* key) {
    char bytes[MB_LEN_MAX];
    size_t count = 0;
    for (;;) {
        wait_for_key();
        if (interrupted()) {
            clear_interrupt();
            *key = DROP_LINE_KEY;
            return 1;
        }
        const ssize_t got = read(STDIN_FILENO, bytes + count, 1);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        ++count;
        mbstate_t state{};
        const size_t used = std::mbrtowc(key, bytes, count, &state);
        if (used == static_cast<size_t>(-2) && count < MB_LEN_MAX) continue;
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            count = 0;
            continue;
        }
        return 1;
    }
}

// drop_line: Ctrl-C at the prompt. The line typed so far is shown ended by
// "^C" and is not run; a new prompt follows on the next line.
unsigned char drop_line(EditLine* editor, int) {
    prompt_of(editor)->line_dropped = true;
    const LineInfo* line = el_line(editor);
    el_cursor(editor, static_cast<int>(line->lastchar - line->cursor));
    el_insertstr(editor, "^C");
    el_push(editor, "\n");
    return CC_REFRESH;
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
    el_set(editor, EL_GETCFN, read_key);
    // Through the wide interface, which keeps the texts it is given: the
    // narrow one copies them and never frees the copies.
    el_wset(editor, EL_ADDFN, L"vesk-drop-line", L"Drop the line being typed", drop_line);
    el_set(editor, EL_BIND, DROP_LINE_BINDING, "vesk-drop-line", nullptr);
    el_source(editor, nullptr);  // the user's ~/.editrc, if any

    for (;;) {
        int count = 0;
        const char* line = el_gets(editor, &count);
        if (prompt.line_dropped) {
            prompt.line_dropped = false;
            continue;
        }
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

}  // namespace vesk::tool
