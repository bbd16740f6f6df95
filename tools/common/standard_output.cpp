/*
 * Turns stdout failures into false and a message, checking the flush as well as the buffered
 * write.
 */
#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vistrel::tools {
namespace {

// EIO stands in where errno is still 0, since stdio need not set it.
bool Failed(std::string* failure) {
    *failure = std::string("cannot write the output: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

}  // namespace

void GuardStandardDescriptors() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so the lowest free number is `fd` itself.
        const int opened = open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
#endif
}

bool WriteOut(const std::string& text, std::string* failure) {
    // Cleared so that Failed cannot give the reason of an earlier, unrelated call.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return Failed(failure);
    return true;
}

bool FinishOut(std::string* failure) {
    errno = 0;
    // The error flag of stdout is sticky, so an earlier failed write counts even when this flush
    // succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return Failed(failure);
    return true;
}

}  // namespace vistrel::tools
