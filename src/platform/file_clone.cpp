/*
 * One ioctl on the two streams' descriptors; builds for other systems always return false.
 */
#include "platform/file_clone.h"

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

bool clone_file(std::FILE* from, std::FILE* to) {
#ifdef __linux__
    return ::ioctl(fileno(to), FICLONE, fileno(from)) == 0;
#else
    (void)from;
    (void)to;
    return false;
#endif
}
