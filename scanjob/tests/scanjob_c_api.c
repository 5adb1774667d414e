/* The public header compiled as C: the member is called `private` here. */
#include <stddef.h>

#include "scanjob.h"

size_t scanjob_c_private_offset(void);
size_t scanjob_c_state_size(void);
int scanjob_c_round_trip(void);

size_t scanjob_c_private_offset(void) {
    return offsetof(scanjob, private);
}

size_t scanjob_c_state_size(void) {
    return sizeof(scanjob);
}

/* Returns 0 when a state made from C reads back as the header promises, else
 * the number of the first step that did not. */
int scanjob_c_round_trip(void) {
    static scanjob_functions no_source = {NULL, NULL, NULL};
    compile_run run = {0};
    int data = 7;
    int failed = 0;
    scanjob* process = scanjob_create(&run, &no_source, &data);
    if (process == NULL) return 1;
    if (process->private != &data || scanjob_private(process) != &data)
        failed = 2;
    else if (process->SCANJOB_PRIVATE != &data)
        failed = 3;
    else if (process->pos.line != 1 || process->pos.col != 1)
        failed = 4;
    else if (process->compiler != &run || process->function != &no_source)
        failed = 5;
    else if (vector_size(scanjob_tokens(process)) != 0)
        failed = 6;
    scanjob_free(process);
    return failed;
}
