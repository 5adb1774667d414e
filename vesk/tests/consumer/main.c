/* Creates a database, stores a key, opens it again and reads the key back. */
#include <stdio.h>
#include <string.h>

#include <vesk.h>

/* The store is created, written, closed, reopened and read back, so the key has to survive a close
   and a fresh open. */
int main(void) {
    vesk_options_t options = {"consumer_db", 16, 64, 4, 10};
    vesk_t db = NULL;
    /* One byte more than 64, so a value of up to 64 bytes still leaves room for the terminating
       zero that strcmp below relies on. */
    char value[65];
    vesk_status_t status = vesk_create(&db, options);
    if (status.code != VESK_OK) {
        fprintf(stderr, "create: %s\n", status.desc);
        return 1;
    }
    status = vesk_write(db, "answer", "forty-two");
    /* Closed before the status is checked, so the handle is released on the failure path as well,
       and the reopen below starts from a closed store. */
    vesk_close(db);
    if (status.code != VESK_OK) {
        fprintf(stderr, "write: %s\n", status.desc);
        return 1;
    }
    status = vesk_open(&db, "consumer_db");
    if (status.code != VESK_OK) {
        fprintf(stderr, "open: %s\n", status.desc);
        return 1;
    }
    status = vesk_read(db, "answer", value, sizeof value);
    vesk_close(db);
    /* A success status alone does not pass; the bytes read must also equal what was written. */
    if (status.code != VESK_OK || strcmp(value, "forty-two") != 0) {
        fprintf(stderr, "read: %s\n", status.code == VESK_OK ? "wrong value" : status.desc);
        return 1;
    }
    puts("vesk consumer: stored and read back");
    return 0;
}
