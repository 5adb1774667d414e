// main: the console front end of the lambda-calculus evaluator. It gathers a
// program (typed, or from a file) and two evaluation options (asked on the
// console, or read from the file "config" in the working directory), then
// drives the evaluator: parse, print the tree, type-check, reduce, print the
// result.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lambda/common.h"
#include "lambda/config.h"
#include "lambda/hash_table.h"
#include "lambda/io.h"
#include "lambda/parser.h"
#include "lambda/reducer.h"
#include "lambda/typechecker.h"

namespace {

// The file a typed expression is handed to the parser through.
const char* const EXPRESSION_FILE = "tmp/expr.lambda";

// One text answer: at most 1000 characters and the terminating zero.
constexpr int LINE_BUFFER_SIZE = 1001;

// A number answer, as read from standard input.
struct NumberAnswer {
    bool end_of_input;  // nothing but white space was left
    bool is_number;     // the line started with a decimal integer
    long value;         // that integer, clamped to the range of long
};

}  // namespace

// Reports a missing pointer and ends the program abnormally. A macro, so that
// the message names the line of the check itself.
#define EXIT_ON_NULL(pointer, function)                                                        \
    do {                                                                                       \
        if ((pointer) == NULL) {                                                               \
            std::fflush(stdout); /* what was already said comes before the failure */          \
            std::fprintf(stderr, "ERROR: Null pointer encountered at %s:%d in %s\n", __FILE__, \
                         __LINE__, (function));                                                \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Reads a signed decimal integer, skipping white space and empty lines before
// it, then drops the rest of the line. Whatever follows the digits is
// ignored, so "2abc" reads as 2; a line that does not start with a number
// reads as no number. The value saturates instead of overflowing.
static NumberAnswer read_number_answer() {
    NumberAnswer answer{false, false, 0};
    int c = std::getchar();
    while (c != EOF && std::isspace(c)) {
        c = std::getchar();
    }
    if (c == EOF) {
        answer.end_of_input = true;
        return answer;
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getchar();
    }
    while (c != EOF && std::isdigit(c)) {
        const long digit = c - '0';
        answer.is_number = true;
        if (negative) {
            answer.value =
                answer.value < (LONG_MIN + digit) / 10 ? LONG_MIN : answer.value * 10 - digit;
        } else {
            answer.value =
                answer.value > (LONG_MAX - digit) / 10 ? LONG_MAX : answer.value * 10 + digit;
        }
        c = std::getchar();
    }
    while (c != EOF && c != '\n') {
        c = std::getchar();
    }
    return answer;
}

// A number answer to a menu; end of input ends the program through the
// evaluator's error(), as a failed text answer does, instead of asking again.
static NumberAnswer read_menu_answer(const char* error_msg, const char* function) {
    const NumberAnswer answer = read_number_answer();
    if (answer.end_of_input) {
        error(error_msg, __FILE__, __LINE__, function);
    }
    return answer;
}

char* get_str_input(const char* input_msg, const char* error_msg) {
    char* buffer = static_cast<char*>(std::malloc(LINE_BUFFER_SIZE));
    EXIT_ON_NULL(buffer, "get_str_input");
    std::fputs(input_msg, stdout);
    std::fflush(stdout);
    if (std::fgets(buffer, LINE_BUFFER_SIZE, stdin) == NULL) {
        std::free(buffer);
        error(error_msg, __FILE__, __LINE__, "get_str_input");
    }
    const size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') {
        buffer[length - 1] = '\0';
    }
    return buffer;
}

const char* get_lambda_expr_input() {
    char* expression =
        get_str_input("Enter the lambda expression: ", "failed to read the lambda expression.");
    FILE* file = create_file(EXPRESSION_FILE);
    write_to_file(file, expression);
    close_file(file);
    std::free(expression);
    return EXPRESSION_FILE;
}

char* get_file_path_input() {
    return get_str_input("Enter the file path for your expression: ", "failed to read file path.");
}

bool get_reduction_step_option() {
    std::puts("Choose: \n[1] Normal reduction\n[2] Step by step reduction");
    const NumberAnswer answer =
        read_menu_answer("failed to read the reduction step option.", "get_reduction_step_option");
    return answer.is_number && answer.value == 2;
}

reduction_order_t get_reduction_order() {
    for (;;) {
        std::puts("Choose: \n[1] Normal order\n[2] Applicative Order");
        const NumberAnswer answer =
            read_menu_answer("failed to read the reduction order.", "get_reduction_order");
        if (answer.is_number && answer.value == 1) {
            return NORMAL;
        }
        if (answer.is_number && answer.value == 2) {
            return APPLICATIVE;
        }
    }
}

bool exists(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == NULL) {
        return false;
    }
    std::fclose(file);
    return true;
}

Options cli() {
    const bool step_by_step = get_reduction_step_option();
    const reduction_order_t order = get_reduction_order();
    FILE* file = NULL;
    for (;;) {
        std::puts("Choose your option:\n[1] Write input\n[2] File input");
        const NumberAnswer answer = read_menu_answer("failed to read the input option.", "cli");
        if (answer.is_number && answer.value == 1) {
            file = get_file(get_lambda_expr_input(), "r");
            break;
        }
        if (answer.is_number && answer.value == 2) {
            char* path = get_file_path_input();
            file = get_file(path, "r");
            std::free(path);
            break;
        }
        std::puts("Invalid input. Try again");
    }
    return Options{file, step_by_step, order};
}

int main() {
    const Options options = exists(CONFIG_FILE_NAME) ? get_config_from_file() : cli();
    set_verbose(options.step_by_step_reduction);
    set_reduction_order(options.reduction_order);
    EXIT_ON_NULL(options.file, "main");

    HashTable* table = createHashTable();
    AstNode* tree = parse_expression(table, options.file);
    std::puts("\nPARSED AST: ");
    print_ast(tree);

    print_verbose(
        "\nTYPECHECKING --------------------------------------------------------------\n");
    typecheck(tree, NULL);
    print_verbose("TYPECHECKING DONE! PROCEEDING TO REDUCE.");

    AstNode* reduced = reduce(table, tree);
    std::puts("\nReduced ast:");
    std::puts(ast_to_string(reduced));

    destroyHashTable(table);
    close_file(options.file);
    // The program's documented exit status after a completed run is 1.
    return 1;
}
