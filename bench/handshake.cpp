// The cable's limit: the four-step handshake of every bit and nothing else,
// on a virtual cable file. One process sends COUNT bytes from the computer's
// end; the other acknowledges them at the calculator's end. Both spin on the
// shared bytes with no pause, no time check and no back-off.
//
//   handshake send|ack CABLE COUNT
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 ||
      (std::strcmp(argv[1], "send") && std::strcmp(argv[1], "ack"))) {
    std::fprintf(stderr, "usage: %s send|ack CABLE COUNT\n", argv[0]);
    return 2;
  }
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
