/* Makes a lexing state through the installed header and library, feeds it
 * a few characters through its callbacks and frees it. */
#include <stdio.h>
#include <string.h>

#include <scanjob.h>

/* The state's private data: the text and the index of its next character. */
struct text_source {
    const char* text;
    size_t at;
};

static int next_char(scanjob* process) {
    struct text_source* source = scanjob_private(process);
    /* The character is cast to unsigned char so that a byte above 127 can't be mistaken for EOF.
       At the terminating NUL the index stops moving. */
    return source->text[source->at] == '\0' ? EOF : (unsigned char)source->text[source->at++];
}

static int peek_char(scanjob* process) {
    struct text_source* source = scanjob_private(process);
    return source->text[source->at] == '\0' ? EOF : (unsigned char)source->text[source->at];
}

static void push_char(scanjob* process, int c) {
    struct text_source* source = process->private;
    /* Steps back one place whatever c is, since the text still holds the character. EOF and the
       start of the text leave the index alone. */
    if (c != EOF && source->at > 0) source->at--;
}

int main(void) {
    static scanjob_functions functions = {next_char, peek_char, push_char};
    struct text_source source = {"ab", 0};
    compile_run run;
    memset(&run, 0, sizeof run);

    scanjob* process = scanjob_create(&run, &functions, &source);
    if (process == NULL) {
        perror("scanjob_create");
        return 1;
    }
    /* Takes 'a' (index 1), gives it back (index 0), takes it again (index 1), then peeks 'b'
       without moving. */
    int first = process->function->next_char(process);
    process->function->push_char(process, first);
    int again = process->function->next_char(process);
    int second = process->function->peek_char(process);
    unsigned char token[SCANJOB_TOKEN_SIZE] = {0};
    int ok = first == 'a' && again == 'a' && second == 'b' && process->pos.line == 1 &&
             vector_push(scanjob_tokens(process), token) == 0 &&
             vector_size(scanjob_tokens(process)) == 1;
    scanjob_free(process);
    puts(ok ? "scanjob consumer: ok" : "scanjob consumer: FAILED");
    return ok ? 0 : 1;
}
