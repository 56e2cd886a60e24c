#pragma once

// The standard output is what a tool makes: a write to it that fails (a full disk, a reader
// that closed its pipe while SIGPIPE is ignored) makes the whole run fail, told with the
// system's reason, rather than leave a caller a cut result under status 0. A closed pipe with
// SIGPIPE at its default ends the program by that signal, as it ends any pipeline member.

#include <string>
#include <string_view>

// The status of a run whose standard output could not be written: the I/O error status of
// sysexits.h (EX_IOERR), which no other outcome of a program shares.
inline constexpr int OutputFailureStatus = 74;

// Writes text to the standard output (buffered). The first failure's reason is kept: the C
// library drops a buffer it could not write, and with it the error, so the reason is taken
// the moment the write returns.
void WriteStandardOutput(std::string_view text);

// True once a write to the standard output failed: a long run stops there, its result lost.
bool StandardOutputFailed();

// Flushes the standard output. Empty when all that was written reached it; else the system's
// reason for the first write that failed ("No space left on device").
std::string FlushStandardOutput();

// Flushes the standard output at the end of a run. When a write failed, tells
// "<program>: cannot write the standard output (<reason>)" on the error stream and gives
// OutputFailureStatus (told once, whichever call finds it first); else gives status.
int FinishStandardOutput(const char* program, int status);
