// The real parallel port through Linux's ppdev driver: the device
// /dev/parportN, claimed for the whole run, its data register written with
// PPWDATA and its status register read with PPRSTATUS. No root is needed,
// only read and write access to the device node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/device.h"

namespace port {

// A parallel port as the kernel lists it under /proc/sys/dev/parport.
struct ParallelPort {
  int number;          // N of /dev/parportN
  std::uint32_t base;  // base I/O address of its data register
};

// The ports the kernel lists, in the order of their numbers. Read with plain
// open and read, one port directory after the other.
std::vector<ParallelPort> ListParallelPorts();

// The ports as "parport0 at 0x378 and parport1 at 0xD010"; "" for none.
std::string DescribePorts(const std::vector<ParallelPort>& ports);

// Sets `device` to the /dev/parportN of the port whose base address is
// `base`. On failure returns false and sets `error` to a message that lists
// the ports there are.
bool DeviceForBase(std::uint16_t base, std::string& device, std::string& error);

class Ppdev final : public DeviceBackend {
 public:
  // Opens `device` and claims the port: exclusively if no other driver is
  // registered on it, shared otherwise (then a claim that has to wait for
  // a printer job says so after about a second). On failure returns null,
  // has written nothing to the port, and sets `error` to a message that
  // names the call, the reason and what to do. The claim is released when
  // the back end is deleted or the process exits.
  static Ppdev* Open(const std::string& device, std::string& error);
  ~Ppdev() override;

  void OutPort(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override;
  void delay(unsigned ms) override;
  std::uint64_t Idle(unsigned us) override { return IdleMicroseconds(us); }

  // Writes the idle value, releases the claim and closes the device; later
  // calls do nothing.
  void Release() override;

 private:
  Ppdev(int fd, std::string device);
  void Fail(const char* request);

  int fd_;
  bool broken_ = false;  // a register access failed: the port is gone
  std::string device_;
};

}  // namespace port
