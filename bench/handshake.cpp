// The cable's limit: the four-step handshake of every bit and nothing else,
// on a virtual cable file. One process sends COUNT bytes from the computer's
// end; the other acknowledges them at the calculator's end. Both spin on the
// shared bytes with no pause, no time check and no back-off.
//
// With "answer", the calculator's end keeps still for SILENCE milliseconds,
// then takes one step of the handshake (the first bit of a byte for a
// computer that waits to receive; the answer to the bit of a computer that
// waits to send) and prints the microseconds until the computer's end has
// answered: what a program waiting on the cable takes to notice a
// calculator after a long silence.
//
// With "sleeps", it only sleeps US microseconds again and again for SECONDS
// and prints the share of a core that took: what the machine's wake-ups
// cost on their own, the floor of a wait that sleeps that long.
//
//   handshake send|ack CABLE COUNT
//   handshake answer CABLE SILENCE
//   handshake sleeps US SECONDS
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::uint8_t Load(std::uint8_t* byte) {
  return std::atomic_ref<std::uint8_t>(*byte).load(std::memory_order_acquire);
}

void Store(std::uint8_t* byte, std::uint8_t value) {
  std::atomic_ref<std::uint8_t>(*byte).store(value, std::memory_order_release);
}

void Send(std::uint8_t* own, std::uint8_t* other, long count) {
  for (long n = 0; n < count; ++n) {
    std::uint8_t bits = static_cast<std::uint8_t>(n * 37);
    for (int bit = 0; bit < 8; ++bit, bits >>= 1) {
      // A 1 asserts line A and is answered on B; a 0 the other way round.
      std::uint8_t answer = (bits & 1) ? 2 : 1;
      Store(own, (bits & 1) ? 2 : 1);
      while (Load(other) & answer) {
      }
      Store(own, 3);
      while (!(Load(other) & answer)) {
      }
    }
  }
}

void Acknowledge(std::uint8_t* own, std::uint8_t* other, long count) {
  for (long n = 0; n < count * 8; ++n) {
    std::uint8_t lines;
    while ((lines = Load(other)) == 3) {
    }
    Store(own, lines == 2 ? 1 : 2);
    while (Load(other) != 3) {
    }
    Store(own, 3);
  }
}

long Answer(std::uint8_t* own, std::uint8_t* other, long silence_ms) {
  timespec silence{silence_ms / 1000, (silence_ms % 1000) * 1000000};
  nanosleep(&silence, nullptr);
  const std::uint8_t computer = Load(other);
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (computer == 3) {
    // A 1 bit on line A; the receiver answers on line B.
    Store(own, 2);
    while (Load(other) != 1) {
    }
  } else {
    // The sender's bit, answered on the other line; the sender releases.
    Store(own, computer == 2 ? 1 : 2);
    while (Load(other) != 3) {
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  Store(own, 3);
  return (end.tv_sec - start.tv_sec) * 1000000 +
         (end.tv_nsec - start.tv_nsec) / 1000;
}

double Sleeps(long us, long seconds) {
  timespec pause{us / 1000000, (us % 1000000) * 1000};
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    nanosleep(&pause, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while (now.tv_sec - start.tv_sec < seconds);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const double wall =
      (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
  return cpu / wall;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "sleeps") == 0) {
    // The timer slack of the programs' virtual cable.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    std::printf("%.5f\n", Sleeps(std::strtol(argv[2], nullptr, 10),
                                 std::strtol(argv[3], nullptr, 10)));
    return 0;
  }
  if (argc != 4 ||
      (std::strcmp(argv[1], "send") && std::strcmp(argv[1], "ack") &&
       std::strcmp(argv[1], "answer"))) {
    std::fprintf(stderr,
                 "usage: %s send|ack CABLE COUNT\n"
                 "       %s answer CABLE SILENCE\n"
                 "       %s sleeps US SECONDS\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const bool answer = std::strcmp(argv[1], "answer") == 0;
  bool send = std::strcmp(argv[1], "send") == 0;
  int fd = open(argv[2], O_RDWR | O_CREAT, 0666);
  if (fd < 0 || ftruncate(fd, 4096) != 0) {
    std::perror(argv[2]);
    return 2;
  }
  auto* map = static_cast<std::uint8_t*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 2;
  }
  if (answer) {
    // The computer's end is attached and waiting; the file is its.
    std::printf("%ld\n",
                Answer(map + 9, map + 8, std::strtol(argv[3], nullptr, 10)));
    return 0;
  }
  std::memcpy(map, "VCABLE01", 8);
  std::uint8_t* computer = map + 8;
  std::uint8_t* calculator = map + 9;
  long count = std::strtol(argv[3], nullptr, 10);
  if (send) {
    Store(computer, 3);
    Send(computer, calculator, count);
  } else {
    Store(calculator, 3);
    Acknowledge(calculator, computer, count);
  }
  return 0;
}
