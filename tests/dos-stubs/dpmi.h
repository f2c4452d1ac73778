/* Stand-in for DJGPP's <dpmi.h>: the yield of the time slice to the DPMI
   host, as DJGPP documents it. */
#ifndef DOS_STUB_DPMI_H
#define DOS_STUB_DPMI_H

#ifdef __cplusplus
extern "C" {
#endif

void __dpmi_yield(void);

#ifdef __cplusplus
}
#endif

#endif
