#pragma once
// The program-wide table of window notifications. Codes are private to the window that receives
// them, so the same number means different things to different windows; menu commands are the
// ids of MENU_1.

namespace plixa {

// Menu commands, handled by the main window (also posted by the program itself).
namespace command {
constexpr int setup = 100;
constexpr int test = 102;
constexpr int openMethod = 103;
constexpr int saveMethod = 104;
constexpr int saveMethodAs = 105;
constexpr int newMethod = 106;
constexpr int initializePump = 107;
constexpr int terminal = 110;
constexpr int status = 111;
}  // namespace command

// User codes, by receiver.
namespace mainCode {
constexpr int replyTimeout = 1001;  // arg 1 pump, 2 valve
constexpr int recordMethodHeight = 1002;
constexpr int methodNormalHeight = 1003;
constexpr int methodExpandedHeight = 1004;
constexpr int portCameBackAsOther = 1005;  // arg 1 pump, 2 valve: it stays closed
constexpr int portLost = 1006;             // arg 1 pump, 2 valve: the worker keeps reopening it
constexpr int portBack = 1007;             // arg 1 pump, 2 valve
constexpr int startInitialization = 2004;
}  // namespace mainCode

namespace terminalCode {
constexpr int newLines = 1000;
constexpr int enterKey = 1001;
}  // namespace terminalCode

namespace initCode {
constexpr int progressStep = 1000;  // sent, the worker waits for it
}  // namespace initCode

namespace setupCode {
constexpr int fillPumpPorts = 2001;
constexpr int fillValvePorts = 2002;
}  // namespace setupCode

// Test, Method and Status windows.
namespace displayCode {
constexpr int refresh = 1003;
constexpr int settingsLineRebuilt = 1020;
}  // namespace displayCode

}  // namespace plixa
