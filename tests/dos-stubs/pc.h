/* Stand-in for DJGPP's <pc.h>: the port I/O calls that the DOS back end
   uses, as DJGPP documents them. */
#ifndef DOS_STUB_PC_H
#define DOS_STUB_PC_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned char inportb(unsigned short _port);
void outportb(unsigned short _port, unsigned char _data);

#ifdef __cplusplus
}
#endif

#endif
