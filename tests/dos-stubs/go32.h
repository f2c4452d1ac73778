/* Stand-in for DJGPP's <go32.h>: the information block whose selector for
   the first megabyte of memory _dos_ds names, as DJGPP documents it. */
#ifndef DOS_STUB_GO32_H
#define DOS_STUB_GO32_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  unsigned long size_of_this_structure_in_bytes;
  unsigned long linear_address_of_primary_screen;
  unsigned long linear_address_of_secondary_screen;
  unsigned long linear_address_of_transfer_buffer;
  unsigned long size_of_transfer_buffer;
  unsigned long pid;
  unsigned char master_interrupt_controller_base;
  unsigned char slave_interrupt_controller_base;
  unsigned short selector_for_linear_memory;
  unsigned long linear_address_of_stub_info_structure;
  unsigned long linear_address_of_original_psp;
  unsigned short run_mode;
  unsigned short run_mode_info;
} __Go32_Info_Block;

extern __Go32_Info_Block _go32_info_block;

#define _dos_ds _go32_info_block.selector_for_linear_memory

#ifdef __cplusplus
}
#endif

#endif
