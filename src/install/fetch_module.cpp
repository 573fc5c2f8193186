// The one entry point of the fetch module: everything else it holds is reached through the table.
#include "install/fetch_table.h"

extern "C" __attribute__((visibility("default"))) const FetchTable* quillmere_fetch_table() {
    return &linked_fetch_table();
}
