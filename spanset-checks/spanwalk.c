/* spanwalk: builds a set of four values, walks it and checks that every value
 * the iterator yields is a member. Silent with status 0 when all holds; a
 * failed check prints the assertion report and ends the program abnormally. */
#include <assert.h>
#include <spanset.h>

int main(void) {
    spanset_init();

    const uint32_t values[] = {1, 2, 4, 10};
    Spanset* set = spanset_create(20, 4, values);
    SpansetIterator* iterator = spanset_iterator_create(set);
    while (spanset_iterator_valid(iterator)) {
        assert(spanset_member(set, spanset_iterator_get(iterator)));
        iterator = spanset_iterator_next(iterator);
    }
    /* The set goes first: destroying an iterator never touches its set. */
    spanset_destroy(set);
    spanset_iterator_destroy(iterator);

    spanset_finish();
    return 0;
}
