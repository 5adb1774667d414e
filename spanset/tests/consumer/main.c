/*
 * Exits 0 only if the set {1, 2, 4} holds 4 and not 3.
 */
#include <spanset.h>

int main(void) {
    const uint32_t values[] = {1, 2, 4};
    Spanset* set = spanset_create(8, 3, values);
    int ok = set != NULL && spanset_member(set, 4) && !spanset_member(set, 3);
    spanset_destroy(set);
    return ok ? 0 : 1;
}
