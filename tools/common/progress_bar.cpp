/*
 * Draws a text bar on stderr by rewriting the same line. Update marks the bar as shown, and Clear,
 * which the destructor also calls, erases it only in that state.
 */
#include "progress_bar.h"

#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vistrel::tools {

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// A total of zero disables the bar, which keeps Update from dividing by zero.
ProgressBar::ProgressBar(bool enabled, size_t total) : enabled_(enabled && total > 0), total_(total) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Update(size_t done) {
    if (!enabled_) return;
    constexpr size_t kCells = 30;
    // With 7 of 20 done, 210 / 20 fills 10 cells. Counts beyond the total are capped so that
    // kCells - filled cannot wrap around.
    const size_t filled = done >= total_ ? kCells : done * kCells / total_;
    std::string line = "\r[" + std::string(filled, '#') + std::string(kCells - filled, ' ') + "] ";
    line += std::to_string(done) + "/" + std::to_string(total_) + " images";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::Clear() {
    if (!shown_) return;
    // Carriage return, then erase to the end of the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace vistrel::tools
