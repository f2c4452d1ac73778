/* Stand-in for DJGPP's <sys/farptr.h>: the 16-bit read through a selector,
   as DJGPP documents it. */
#ifndef DOS_STUB_SYS_FARPTR_H
#define DOS_STUB_SYS_FARPTR_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned short _farpeekw(unsigned short selector, unsigned long offset);

#ifdef __cplusplus
}
#endif

#endif
