// The evaluator's options and the "config" file they can be read from.
//
// The file holds one "key = value" per line; blank lines and lines starting
// with '#' are ignored, and spaces around keys and values are dropped:
//
//   file = examples/church.lambda     # required: the program to evaluate
//   step_by_step = false              # true | false (default false)
//   order = normal                    # normal | applicative (default normal)
//
// A relative path is taken from the working directory. Unknown keys,
// repeated keys and bad values are errors.
#ifndef LAMBDA_EVALUATOR_INCLUDE_LAMBDA_CONFIG_H
#define LAMBDA_EVALUATOR_INCLUDE_LAMBDA_CONFIG_H

#include <stdio.h>

#include "lambda/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The name of the configuration file, relative to the working directory.
#define CONFIG_FILE_NAME "config"

/// Longest program path the configuration file may name, in bytes.
#define CONFIG_PATH_MAX 4095

/// The options of one evaluation.
typedef struct Options {
    FILE* file;                         ///< the stream the program is parsed from
    bool step_by_step_reduction;        ///< print each intermediate term
    reduction_order_t reduction_order;  ///< how to reduce
} Options;

/// The settings a configuration text holds.
typedef struct ConfigValues {
    char file[CONFIG_PATH_MAX + 1];
    bool step_by_step_reduction;
    reduction_order_t reduction_order;
} ConfigValues;

/// Where and why a configuration text was refused; line 0 when the text as a
/// whole is at fault (a missing file line).
typedef struct ConfigError {
    int line;
    char message[160];
} ConfigError;

/// parse_config_text: reads length bytes of configuration text into *values.
/// false on a malformed text, with *failure (which may be NULL) filled.
/// Prints nothing.
bool parse_config_text(const char* text, size_t length, ConfigValues* values, ConfigError* failure);

/// get_config_from_file: front-end layer. Reads CONFIG_FILE_NAME and opens
/// the program file it names for reading. The stream is NULL when that file
/// cannot be opened (the caller checks). A configuration file that cannot be
/// read or is malformed ends the program through error().
Options get_config_from_file(void);

#ifdef __cplusplus
}
#endif

#endif
