// What the back ends on a device node share: the release of the port at
// exit, the advice for a user whom the kernel refuses the node, and the
// ending of a program whose port goes away while it runs.
#pragma once

#include <string>

#include "port/port.h"

namespace port {

class DeviceBackend : public Backend {
 public:
  // Leaves the lines released and gives the device back; later calls do
  // nothing.
  virtual void Release() = 0;

 protected:
  // Makes this the port that is released at exit, so that a program ending
  // through std::exit (a time-out, a signal) leaves the lines released like
  // one that returns from main.
  void ReleaseAtExit();
  // Called by Release: nothing is left to do at exit.
  void Released();
};

// Advice for a user whom the kernel refuses `device` (EACCES): the node's
// group and mode, and whether the user has to join the group, has joined it
// since logging in, or is in it and refused all the same. The node should
// belong to `usual_group` with mode 0660 (lp for parallel ports, dialout for
// serial ports on Debian).
std::string AccessAdvice(const std::string& device, const char* usual_group);

// Reports on standard error, on a line of its own after what the program
// printed, that the port was lost in the middle of a run (`what`: the call,
// the reason and what to do), and sets `lost` to 2 for the driver to end
// the program.
void ReportLost(const std::string& what);

// Reports that `request` on `device` failed with `error` in the middle of a
// run ("the port stopped answering; check that <hardware> still there"),
// and sets `lost` to 2 for the driver to end the program.
void ReportLostPort(const char* request, const std::string& device, int error,
                    const char* hardware);
// The same for a call other than an ioctl (`call` as "poll", "read").
void ReportLostCall(const std::string& call, const std::string& device,
                    int error, const char* hardware);

}  // namespace port
