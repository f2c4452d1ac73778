/* Stand-in for DJGPP's <dos.h>: the pause in milliseconds, as DJGPP
   documents it. */
#ifndef DOS_STUB_DOS_H
#define DOS_STUB_DOS_H

#ifdef __cplusplus
extern "C" {
#endif

void delay(unsigned msec);

#ifdef __cplusplus
}
#endif

#endif
