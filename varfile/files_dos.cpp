// Opening variable files on DOS. DOS opens a file in text mode unless told
// otherwise, which would turn CR LF into LF and end every read at the 1A
// byte of the signature: every variable file is opened in binary mode.
#include <fcntl.h>

#include "varfile/varfile.h"

namespace varfile {

// O_EXCL never opens what is there; DOS has no links to follow.
int OpenNew(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
}

int OpenToRead(const char* path) { return open(path, O_RDONLY | O_BINARY); }

}  // namespace varfile
