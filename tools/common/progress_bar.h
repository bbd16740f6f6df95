// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#ifndef VISTREL_TOOLS_PROGRESS_BAR_H
#define VISTREL_TOOLS_PROGRESS_BAR_H

#include <cstddef>
#include <cstdio>

namespace vistrel::tools {

// True when `stream` is an interactive terminal.
bool IsTerminal(std::FILE* stream);

class ProgressBar {
public:
    // Shows nothing unless `enabled`; `total` is the number of steps.
    ProgressBar(bool enabled, size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Redraws the bar for `done` of the total steps.
    void Update(size_t done);
    // Erases the bar so that a message can take its line; the next Update draws it again.
    void Clear();

private:
    bool enabled_;
    size_t total_;
    bool shown_ = false;
};

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_PROGRESS_BAR_H
