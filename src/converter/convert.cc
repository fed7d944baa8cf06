// The packet conversion. Until the message walk is built, the run ends at
// the hand-off.
#include "converter/convert.h"

namespace velk::converter {

int ConvertMessages(RunContext& run) {
  (void)run;
  return 0;
}

}  // namespace velk::converter
