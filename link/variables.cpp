/*
 * Takes the name out of a variable header for the console; a header that ends before the name
 * gives empty quotes.
 */
#include "link/variables.h"

#include "bytes/console.h"
#include "link/packet.h"

namespace wire {

std::string QuotedName(const std::uint8_t* header, std::size_t length) {
  std::string name;
  for (std::size_t a = kHeaderName;
       a < length && a < kHeaderName + kNameSize && header[a] != 0; ++a)
    name += static_cast<char>(header[a]);
  return "\"" + Printable(name) + "\"";
}

}  // namespace wire
