// rmprobe's help texts: one overview of every command and one page per
// command, written for the person at the terminal.
#pragma once

#include <string>

namespace rmprobe {

// The overview: every command with one line, the options every command
// takes, the exit codes.
std::string GeneralHelp();
// One command's synopsis, what it does and its options; empty for a name
// that is no command.
std::string CommandHelp(const std::string& command);
// The synopsis lines alone ("usage: rmprobe CMD ..."), for a usage error;
// the overview's synopsis for a name that is no command.
std::string CommandUsage(const std::string& command);
// The path the help names as the bundled sample (set once by main).
void SetBundledSample(const std::string& path);

}  // namespace rmprobe
