#pragma once
// .pmf method files.

#include <string>

namespace plixa {

// Why a file was refused, for callers that can say more than the box does.
struct MethodFileProblem {
    enum class Cause {
        none,
        notFound,
        notReadable,   // `reason` holds the system's reason
        notRegular,    // a folder, a FIFO, a device
        noRows,        // nothing but the header, comments and blank lines
        tooManyRows,   // a row line after the 99th row
        tooFewFields,  // fewer than five fields
        emptyField,    // a field that is empty or begins with NUL
        fieldTooLong,  // a volume, rate, wait or action field over 19 characters
        waitTooLong,   // a wait beyond maxStepWaitSeconds
    };
    Cause cause = Cause::none;
    int line = 0;   // the file's line, from 1 (CR LF, CR and LF each end one line)
    int field = 0;  // from 1
    int row = 0;    // the method's row, from 1, when the line is a row
    std::string reason;
};

// Fills methodTable from row 0; the number of rows read, 0 when the file is refused (and then,
// when `problem` is given, why).
int loadMethodFile(const std::string& path, MethodFileProblem* problem = nullptr);
// The problem in words: "not found", "not readable (Permission denied)", "not a method file:
// line 3 has fewer than five fields", ...
std::string describeMethodFileProblem(const MethodFileProblem& problem);
// Writes rows 0..rowCount-1; 1 when the whole file was written and in place, else 0 (the old
// file, if any, is then left as it was; errno and `reason`, when given, say why).
int saveMethodFile(const std::string& path, int rowCount, std::string* reason = nullptr);

}  // namespace plixa
