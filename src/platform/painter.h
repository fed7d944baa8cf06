// Shows the screen model to the user: full-screen for the builder, as
// plain lines for the converter.
#pragma once

namespace velk::platform {

class Painter {
 public:
  virtual ~Painter() = default;
  /// Brings what the user sees up to date with the model.
  virtual void Present() = 0;
  /// The editor's beep.
  virtual void Beep() = 0;
};

}  // namespace velk::platform
