// The program's two channels: standard output carries the event words, standard error the
// progress lines. Each write is one unbuffered system call; a failed write is ignored.
#pragma once

#include <string_view>

namespace switchsentry {

// Makes sure a reader that closes its end of a standard stream does not end the program: later
// writes fail and are ignored.
void KeepRunningWithoutReaders();

// Writes `bytes` to standard output as one unbuffered write; failures are ignored.
void WriteStandardOutput(std::string_view bytes);

// Writes `bytes` to standard error as one unbuffered write; failures are ignored.
void WriteStandardError(std::string_view bytes);

}  // namespace switchsentry
