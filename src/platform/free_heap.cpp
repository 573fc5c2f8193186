#include "platform/free_heap.h"

// Any C library header says which library this is.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>

void return_free_heap() { malloc_trim(0); }
#else
void return_free_heap() {}
#endif
