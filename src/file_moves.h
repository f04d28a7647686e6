#pragma once

#include <string>

// Moves the file `from` to `to` as mv does: rename(), or, when `to` lies on
// another file system, a copy and the removal of `from`. A copy that fails
// half way is removed again. On failure errno says why.
bool move_file(const std::string &from, const std::string &to);
