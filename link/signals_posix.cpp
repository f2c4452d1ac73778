// The ending signals on a POSIX system.
#include <signal.h>

#include "link/signals.h"
#include "port/exit_status.h"

namespace wire::signals {
namespace {

// A closed terminal or ssh session (SIGHUP), Ctrl-\ (SIGQUIT), a reader of
// standard output that went away (SIGPIPE), kill's and timeout's signals:
// each asks the program to end, and each must leave the lines released.
constexpr int kEnding[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                           SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};

}  // namespace

void Catch(void (*handler)(int signo)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signo : kEnding) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_RESTART;
  for (int signo : kEnding) sigaction(signo, &action, nullptr);
}

bool RaisedByWrites(int signo) { return signo == SIGPIPE; }

void IgnoreFileSizeLimit() { signal(SIGXFSZ, SIG_IGN); }

int ExitStatus(int signo) { return port::kExitSignalBase + signo; }

}  // namespace wire::signals
