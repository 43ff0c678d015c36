// What a tool's option reader returns instead of options when the program must
// end at once: status 0 after --help, 2 after a refused command line.
#pragma once

namespace shr::tools {

struct EndNow {
  int status = 0;
};

}  // namespace shr::tools
