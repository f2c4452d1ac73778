// What the tests' stand-ins for kernel drivers share. Each is a shared
// library for LD_PRELOAD that serves some device paths from a virtual cable
// file, so that a real back end runs unchanged inside the real programs on
// a machine without the hardware. This part takes the C library's entry
// points that reach a device (the open calls, close, ioctl, the stat calls),
// hands each to the fake when it serves the path or the descriptor, and to
// the C library otherwise.
//
// Environment, read at each call: an errno name in a variable makes a call
// fail with it (ErrnoFrom); the fake's log variable names a file that gets
// one line per call on a device (Log; read at its first line); its cable
// variable names the virtual cable file (Cable).
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "port/virtual_cable.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake {

// Descriptors the fakes keep state for: 0 to kMaxFds - 1.
inline constexpr int kMaxFds = 4096;

// Supplied by each fake.
// The names of its log and cable variables.
extern const char kLogVariable[];
extern const char kCableVariable[];
// Opens `path` if the fake serves it and sets `served`; returns the new
// descriptor, or -1 with errno set. Leaves `served` false for any other
// path.
int Open(const char* path, int flags, bool& served);
// Whether `fd` is one of the fake's open descriptors.
bool Serves(int fd);
// An ioctl on one of the fake's descriptors.
int Ioctl(int fd, unsigned long request, void* arg);
// Called before one of the fake's descriptors is closed.
void Closing(int fd);
// Fills `st` and sets `result` for a path the fake serves; false for any
// other path.
bool Stat(const char* path, struct stat* st, int& result);

// Shared by the fakes.
template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
int RealClose(int fd);
// The errno that the variable `name` asks for, 0 for none.
int ErrnoFrom(const char* name);
const char* NameOf(int error);
// Appends one line to the log, if the log variable is set.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets errno to `error` and returns -1.
int Fail(int error);
// A fresh descriptor below kMaxFds that stands for a device (or holds
// `text`, read from its start, when `text` is not null); -1 with errno set.
int NewDescriptor(const char* text = nullptr);
// Fills `st` as for a character device node `rdev` whose group and mode
// the variable `node` gives as "GID:MODE" (MODE in octal), `fallback` when
// it is unset.
void DeviceNode(struct stat* st, const char* node, const char* fallback,
                dev_t rdev);
// The computer's end of the cable that the cable variable names; null
// (logged) when it is unset or cannot be attached.
port::VirtualCable* Cable();

}  // namespace fake
