#pragma once
// File names as the Windows programs saw them: a layout or table file named in Kvo_main.ini, or
// typed by a user, is found whatever the letter case of its name on the disk. Plain C++, no Qt:
// the capture library uses it in any host process.
#include <string>
#include <string_view>

namespace kvo {

// Path of the regular file `name` in folder `dir` (which ends in "/"): dir + name when that file
// exists; otherwise the entry of dir whose name equals `name` regardless of letter case (Latin
// and Russian letters; the first in byte order when several do); otherwise dir + name, which
// then does not exist, so that callers test for the file as before. An empty name, or one with
// a "/", is taken as written and never matched against the folder. Never throws: an unreadable
// folder is a folder without a match.
std::string findFileNoCase(const std::string &dir, std::string_view name);

} // namespace kvo
