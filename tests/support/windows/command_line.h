#ifndef VORNIX_TESTS_SUPPORT_WINDOWS_COMMAND_LINE_H_
#define VORNIX_TESTS_SUPPORT_WINDOWS_COMMAND_LINE_H_

// A command line that Windows splits back into the same arguments, for starting test programs.

#include <string>
#include <vector>

namespace vornix::testing {

// argv as one Windows command line that CommandLineToArgvW and the C runtime split back into
// the same arguments: each argument with a blank, a tab or a quote (or an empty one) in double
// quotes, with the backslashes before a quote doubled. A failed conversion fails the test.
std::wstring QuotedCommandLine(const std::vector<std::string>& argv);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_WINDOWS_COMMAND_LINE_H_
