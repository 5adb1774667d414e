/* Builds a small trie of words through the installed header and library. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <wisp.h>

/* Walks or makes one edge per byte from the root. A -1 from wisp_walk ends the loop and is
   returned, and an empty word returns the root, 0. */
static int insert_word(wisp* trie, const char* word) {
    int32_t node = 0;
    for (size_t i = 0; word[i] != '\0' && node >= 0; ++i) {
        /* The unsigned char cast keeps bytes above 127 in 0..255, inside the alphabet of 256. */
        node = wisp_walk(trie, node, (unsigned char)word[i], 1);
    }
    return node;
}

static int find_word(wisp* trie, const char* word) {
    int32_t node = 0;
    for (size_t i = 0; word[i] != '\0' && node >= 0; ++i) {
        node = wisp_walk(trie, node, (unsigned char)word[i], 0);
    }
    return node;
}

int main(void) {
    wisp* trie = wisp_alloc(16, 256);
    if (trie == NULL) {
        perror("wisp_alloc");
        return 1;
    }
    /* "ten" reuses ids 1 and 2 from "tea", so only its n gets a new id, 4. */
    int ok = insert_word(trie, "tea") == 3 && insert_word(trie, "ten") == 4 &&
             find_word(trie, "tea") == 3 && find_word(trie, "te") == 2 &&
             find_word(trie, "toe") == -1;
    wisp_free(trie);

    errno = 0;
    ok = ok && wisp_alloc(0x80000000u, 26) == NULL && errno == ERANGE;
    puts(ok ? "wisp consumer: ok" : "wisp consumer: FAILED");
    return ok ? 0 : 1;
}
