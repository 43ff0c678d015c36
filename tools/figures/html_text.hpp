// Text put into an HTML page (the soak's report, html_report.hpp), so that
// nothing in it can act on the page: a target whose standard error holds
// "<script>" or "\e]0;...\a" must show those characters, not run or hide
// them, to whoever opens the report.
#pragma once

#include <string>
#include <string_view>

namespace shr::tools {

// `text` with &, <, >, " and ' as character references: safe in an
// element's content and in a quoted attribute value. For text the page
// writes itself.
std::string html_escaped(std::string_view text);

// For text the soak did not write itself (a host name, a failure line, a
// path, anything read from a file): as shown() gives it (common/text.hpp),
// every control character and every byte that is not UTF-8 escaped in its
// quoted form, then html_escaped.
std::string html_shown(std::string_view text);

}  // namespace shr::tools
