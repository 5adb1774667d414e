/* The public header as a C program sees it: every one of the seven
 * operations called from C. Returns 0 when all behaved, else the number of
 * the first step that did not. */
#include <string.h>

#include "vesk.h"

int vesk_c_api_round_trip(const char* name) {
    vesk_options_t options;
    vesk_t db = NULL;
    vesk_t reopened = NULL;
    vesk_status_t status;
    vesk_options_t read_back;
    char buffer[64];

    options.db_name = name;
    options.key_size_max = 16;
    options.data_size_max = 32;
    options.hash_buckets = 8;
    options.items_max = 100;

    status = vesk_create(&db, options);
    if (status.code != VESK_OK || status.desc != NULL) return 1;
    status = vesk_write(db, "c-key", "c-value");
    if (status.code != VESK_OK) return 2;
    status = vesk_write(db, "doomed", "soon gone");
    if (status.code != VESK_OK) return 3;
    status = vesk_delete(db, "doomed");
    if (status.code != VESK_OK) return 4;
    vesk_close(db);

    status = vesk_open(&reopened, name);
    if (status.code != VESK_OK) return 5;
    read_back = vesk_get_options(reopened);
    if (strcmp(read_back.db_name, name) != 0 || read_back.key_size_max != 16 ||
        read_back.data_size_max != 32 || read_back.hash_buckets != 8 ||
        read_back.items_max != 100) {
        vesk_close(reopened);
        return 6;
    }
    status = vesk_read(reopened, "c-key", buffer, sizeof buffer);
    if (status.code != VESK_OK || strcmp(buffer, "c-value") != 0) {
        vesk_close(reopened);
        return 7;
    }
    status = vesk_read(reopened, "doomed", buffer, sizeof buffer);
    vesk_close(reopened);
    if (status.code != VESK_NO_KEY || strcmp(status.desc, "Key not found") != 0) return 8;
    return 0;
}
