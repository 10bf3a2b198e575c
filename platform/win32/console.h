#pragma once

// Where the program's standard output and error go on Windows. The program
// is a window program, so no console opens when it is started from the
// desktop. Before main runs: standard error stays where the starter sent it;
// without that, it goes to the console the program was started from.
// Without one (started from Explorer, a shortcut or the Run box), each line
// goes to the debugger's output (OutputDebugString) as it is written, and
// everything written is shown once, in one message box, when the program
// ends: after the show, on the desktop's own mode, never over the running
// picture. Standard output likewise, to the same console or box.

// Hands over what is still on its way to the debugger's output and shows
// the box; called on the way out of the process.
void console_finish();
