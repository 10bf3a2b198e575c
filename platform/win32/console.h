#pragma once

// Where the program's standard output and error go on Windows. The program
// is a window program, so no console opens when it is started from the
// desktop. Before main runs: standard error stays where the starter sent it;
// without that, it goes to the console the program was started from; without
// one, each line goes to the debugger's output (OutputDebugString), where a
// debugger or a log viewer shows it. Standard output likewise, to the same
// console.

// Hands over what is still on its way to the debugger's output; called on
// the way out of the process.
void console_finish();
