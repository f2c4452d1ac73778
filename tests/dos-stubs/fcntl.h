/* Stand-in for DJGPP's <fcntl.h>: open and the flags that DJGPP documents
   for it, O_BINARY among them (no text-mode translation). */
#ifndef DOS_STUB_FCNTL_H
#define DOS_STUB_FCNTL_H

#ifdef __cplusplus
extern "C" {
#endif

#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
#define O_BINARY 0x0004
#define O_TEXT 0x0008
#define O_CREAT 0x0100
#define O_EXCL 0x0200
#define O_TRUNC 0x0800
#define O_APPEND 0x1000

int open(const char *_path, int _oflag, ...);

#ifdef __cplusplus
}
#endif

#endif
