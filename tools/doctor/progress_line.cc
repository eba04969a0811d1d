// The progress line's thread, which rewrites the line until it ends and then wipes it.

#include "progress_line.h"

#include <cstdio>

namespace vornix::doctor {

ProgressLine::ProgressLine(std::string text)
    : text_(std::move(text)), start_(std::chrono::steady_clock::now()) {
  thread_ = std::thread(&ProgressLine::Run, this);
}

ProgressLine::~ProgressLine() {
  {
    // Set under the mutex, so the wake-up cannot fall between the worker's test of done_ and its
    // wait.
    std::lock_guard<std::mutex> guard(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  // Joined before the wipe, or a late redraw could stay on the screen.
  thread_.join();
  // Carriage return and erase-to-end-of-line leave the terminal as it was.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

void ProgressLine::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    std::fprintf(stderr, "\r\033[K%s (%llds)", text_.c_str(), static_cast<long long>(seconds));
    std::fflush(stderr);
    if (wake_.wait_for(lock, std::chrono::milliseconds(250), [&] { return done_; })) return;
  }
}

}  // namespace vornix::doctor
