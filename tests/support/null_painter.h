// A painter that shows nothing and counts beeps.
#pragma once

#include "platform/painter.h"

namespace velk::test_support {

class NullPainter : public platform::Painter {
 public:
  void Present() override { ++presents; }
  void Beep() override { ++beeps; }
  int presents = 0;
  int beeps = 0;
};

}  // namespace velk::test_support
