// The signals that ask a program to end, as the platform has them. The
// ending (link/ending.h) decides what each one does; this interface only
// says which signals there are and hands them to it. One file per platform
// implements it, and the build picks that file.
#pragma once

namespace wire::signals {

// Makes `handler` run for every signal that asks the program to end: SIGINT
// and SIGTERM everywhere, and where the platform has them SIGHUP, SIGQUIT,
// SIGPIPE, SIGUSR1, SIGUSR2 and SIGALRM. While `handler` runs, the others
// wait; a system call that one of them interrupts is restarted where the
// platform can restart it.
void Catch(void (*handler)(int signo));

// True for a signal that the program's own writes raise (SIGPIPE: a write
// to a pipe that no one reads). Once the program is ending, each line it
// writes to such a pipe raises the signal once more.
bool RaisedByWrites(int signo);

// A write past the file-size limit then fails with its error, to be
// reported, instead of a signal ending the program without a word.
void IgnoreFileSizeLimit();

// The exit status of a run that signal `signo` ended: 128 plus the number
// that POSIX gives the signal (130 for SIGINT, 143 for SIGTERM), whatever
// number the platform's C library uses for it.
int ExitStatus(int signo);

}  // namespace wire::signals
