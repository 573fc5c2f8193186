#pragma once

// Gives the memory the allocator holds free back to the system. glibc keeps freed heap for the
// next allocations, and a large block freed once (a decoded image) also raises the size from which
// it maps blocks of their own, so what start-up built and dropped stays resident for the whole
// run. Elsewhere nothing is done: the allocator returns freed memory itself.
void return_free_heap();
