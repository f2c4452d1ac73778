/*
 * Builds the messages for a device node that cannot be opened or stops answering, and keeps the
 * one port that must be released when the program exits. The advice compares the node's mode and
 * group with the process's groups and then with the account database. The loss reports feed into
 * one another, ending in ReportLost, which prints the text, sets `lost` and returns to its caller.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port/device.h"
#include "port/exit_status.h"

namespace port {
namespace {

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool InGroupNow(gid_t gid) {
  // The effective group is compared by itself because getgroups need not include it in its list.
  if (getegid() == gid) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

// Whether the user's account is in group `gid` although this process is
// not: the user joined it and has not logged in again since.
bool JoinedSinceLogin(gid_t gid) {
  const passwd* user = getpwuid(getuid());
  const group* entry = getgrgid(gid);
  if (user == nullptr || entry == nullptr) return false;
  // The account's primary group comes from its passwd entry; the group's member list often leaves
  // such users out.
  bool member = user->pw_gid == gid;
  for (char** name = entry->gr_mem; !member && *name != nullptr; ++name)
    member = std::strcmp(*name, user->pw_name) == 0;
  return member;
}

// Not owned: a registered back end has to stay alive until Released clears this pointer, or the
// exit handler would call a destroyed object.
DeviceBackend* held = nullptr;

void ReleaseHeld() {
  if (held != nullptr) held->Release();
}

}  // namespace

void DeviceBackend::ReleaseAtExit() {
  // The handler is registered once and looks up `held` when it runs, so a later port simply takes
  // the place of the earlier one.
  static bool hooked = false;
  if (!hooked) {
    std::atexit(ReleaseHeld);
    hooked = true;
  }
  held = this;
}

void DeviceBackend::Released() {
  // A port that is no longer the held one must not cancel the release of its successor.
  if (held == this) held = nullptr;
}

std::string AccessAdvice(const std::string& device, const char* usual_group) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0)
    return "ask the administrator for read and write access to " + device;
  const std::string group = GroupName(st.st_gid);
  // Both bits are needed: mode 0640 leaves only the read bit, 040 instead of 060. This comes
  // before the membership tests because joining the group would not help with such a mode.
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o",
                  static_cast<unsigned>(st.st_mode & 07777));
    return std::string("the device has mode ") + mode + " and group " + group +
           ", which gives the group no read and write access; ask the "
           "administrator for a udev rule that gives it mode 0660 and group " +
           usual_group + ", then join that group";
  }
  if (InGroupNow(st.st_gid))
    return "this process is in group " + group +
           " and is refused all the same (an access control list or a "
           "security module?); ask the administrator";
  if (JoinedSinceLogin(st.st_gid))
    return "you are in group " + group +
           ", but this session started before you joined it; log out and in "
           "again (or run the program under newgrp " +
           group + ")";
  return "add yourself to group " + group + " (sudo adduser $USER " + group +
         ") and log in again";
}

void ReportLost(const std::string& what) {
  // Flushes buffered output first, so that the message appears after what was already printed.
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s: %s\n", program_invocation_short_name,
               what.c_str());
  lost = kExitSetUp;
}

void ReportLostCall(const std::string& call, const std::string& device,
                    int error, const char* hardware) {
  ReportLost(call + " on " + device + ": " + std::strerror(error) +
             " — the port stopped answering; check that " + hardware +
             " still there and run the program again");
}

void ReportLostPort(const char* request, const std::string& device, int error,
                    const char* hardware) {
  ReportLostCall(std::string("ioctl(") + request + ")", device, error,
                 hardware);
}

}  // namespace port
