// File names as messages show them: quoted as a shell reads them back, so
// that a name holding a line break, a terminal's escape sequence or bytes
// that are not UTF-8 stays on one line and never reaches the terminal raw.
#pragma once

#include <string>
#include <string_view>

namespace rfxhost {

// `name` quoted as GNU coreutils quotes a file name in its messages: 'name';
// "name" for one that holds a single quote and nothing a shell reads inside
// double quotes ("it's"); otherwise single-quoted runs, with a single quote
// as \' and each run of control characters, of C1 controls and of bytes
// that are not UTF-8 as $'...' with C escapes ('bad'$'\n''name.rxd').
// Pasted into a shell, the result names the file again.
std::string quoted(std::string_view name);

}  // namespace rfxhost
