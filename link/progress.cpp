#include "link/progress.h"

namespace wire {
namespace {

// Terminal controls: save the cursor position, go back to it, erase from the
// cursor to the end of the line.
constexpr char kSaveCursor[] = "\0337";
constexpr char kRestoreCursor[] = "\0338";
constexpr char kEraseToEnd[] = "\033[K";

}  // namespace

std::string ProgressText(const std::string& label, std::uint32_t done,
                         std::uint32_t total, std::int64_t elapsed_ns) {
  const unsigned percent =
      total == 0 ? 100
                 : static_cast<unsigned>(std::uint64_t{done} * 100 / total);
  std::string line = label + " " + std::to_string(done) + " of " +
                     std::to_string(total) + " bytes, " +
                     std::to_string(percent) + "%";
  if (elapsed_ns > 0) {
    const auto rate = static_cast<unsigned long long>(
        static_cast<double>(done) * 1e9 / static_cast<double>(elapsed_ns));
    line += ", " + std::to_string(rate) + " B/s";
  }
  return line;
}

void ProgressLine::Begin(const std::string& label, std::uint32_t total) {
  if (running_) End();
  running_ = true;
  drawn_ = false;
  label_ = label;
  total_ = total;
  start_ = clock_();
  last_ = start_;
}

void ProgressLine::Update(std::uint32_t done) {
  if (!running_) return;
  const std::int64_t now = clock_();
  if (drawn_ && now - last_ < kIntervalNs) return;
  Draw(done, now);
}

void ProgressLine::Draw(std::uint32_t done, std::int64_t now) {
  if (!drawn_) {
    // What the program has begun on standard output must be on the screen
    // before the cursor position behind it is saved.
    std::fflush(stdout);
    std::fputs(kSaveCursor, out_);
  } else {
    std::fputs(kRestoreCursor, out_);
  }
  std::fprintf(out_, " %s%s",
               ProgressText(label_, done, total_, now - start_).c_str(),
               kEraseToEnd);
  std::fflush(out_);
  drawn_ = true;
  last_ = now;
  ++drawings_;
}

void ProgressLine::End() {
  if (!running_) return;
  running_ = false;
  if (!drawn_) return;
  std::fputs(kRestoreCursor, out_);
  std::fputs(kEraseToEnd, out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace wire
