// System calls broken off by a signal before they did anything.
#pragma once

#include <cerrno>

namespace velk::platform {

/// Makes `call` (a system call returning a negative number on failure) again
/// while it fails with EINTR; returns its last result, errno as it left it.
/// Not for a read or write that may have moved part of its bytes: those
/// count what was done and go on from there.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace velk::platform
