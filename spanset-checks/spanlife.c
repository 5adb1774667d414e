/* spanlife: checks that a set cannot be made from an invalid list (values not
 * below the bound, out of order, repeated): no set comes back and errno is
 * EINVAL. Silent with status 0 when both hold. */
#include <assert.h>
#include <errno.h>
#include <spanset.h>

int main(void) {
    spanset_init();

    const uint32_t values[] = {1, 2, 3, 5, 7, 8, 9, 0, 2};
    Spanset* set = spanset_create(5, 9, values);
    assert(set == NULL);
    assert(errno == EINVAL);

    spanset_finish();
    return 0;
}
