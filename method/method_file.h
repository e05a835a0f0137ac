#pragma once
// .pmf method files.

#include <string>

namespace plixa {

// Fills methodTable from row 0; the number of rows read, 0 when the file is refused.
int loadMethodFile(const std::string& path);
// Writes rows 0..rowCount-1; 1 when the whole file was written and in place, else 0 (the old
// file, if any, is then left as it was).
int saveMethodFile(const std::string& path, int rowCount);

}  // namespace plixa
