// A thread that takes no signals: started with every signal blocked, so a
// signal reaches the thread that handles it (the main one), never a thread
// that writes in the background.
#pragma once

#include <functional>
#include <thread>

namespace velk::platform {

/// Runs `body` on a thread of its own with every signal blocked; a thread
/// that is not joinable when none could be made.
std::thread StartQuietThread(std::function<void()> body);

}  // namespace velk::platform
