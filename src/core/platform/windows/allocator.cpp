// The program's own allocations (operator new and delete: every container
// and string) go to mimalloc, the allocator of Arrow's pool on Windows, so
// that one allocator keeps and reuses the memory of a run. The C runtime's
// allocator hands every large block back to the system and takes fresh,
// zeroed pages for the next one, which under wine cost as much time as the
// program's own work on a large file.
//
// Replacing the global operators is standard C++: this file must be linked
// into every program exactly once, which the platform library's archive
// does as the first definition of operator new the linker meets.
#include <mimalloc-new-delete.h>
