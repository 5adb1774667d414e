/* The public header compiled as C, driving the trie from a C caller. */
#include <errno.h>
#include <stddef.h>

#include "wisp.h"

int wisp_c_api_round_trip(void);

/* Returns 0 when every step gives what the header promises, else the number
 * of the first step that did not. */
int wisp_c_api_round_trip(void) {
    struct wisp* trie = wisp_alloc(3, 2);
    int failed = 0;
    if (trie == NULL) return 1;
    if (wisp_walk(trie, 0, 1, 1) != 1)
        failed = 2;
    else if (wisp_walk(trie, 1, 0, 1) != 2)
        failed = 3;
    else if (wisp_walk(trie, 0, 0, 1) != -1 || errno != ENOMEM)
        failed = 4;
    else {
        wisp_del(trie, 1, 0);
        if (trie->free_top - trie->free_ids != 1 || wisp_walk(trie, 0, 0, 1) != 2) failed = 5;
    }
    wisp_free(trie);
    return failed;
}
