/* Stand-in for DJGPP's <dir.h>: the DOS directory search, as DJGPP
   documents it. */
#ifndef DOS_STUB_DIR_H
#define DOS_STUB_DIR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Each attribute is a bit of its own, so they combine by OR: FA_HIDDEN | FA_DIREC is 18. */
#define FA_RDONLY 1
#define FA_HIDDEN 2
#define FA_SYSTEM 4
#define FA_LABEL 8
#define FA_DIREC 16
#define FA_ARCH 32

/* findnext takes nothing but this block, so the one that findfirst was given must be passed on to
   continue the search. */
struct ffblk {
  char lfn_magic[6];
  short lfn_handle;
  unsigned short lfn_ctime;
  unsigned short lfn_cdate;
  unsigned short lfn_atime;
  unsigned short lfn_adate;
  char _ff_reserved[5];
  unsigned char ff_attrib;
  unsigned short ff_ftime;
  unsigned short ff_fdate;
  unsigned long ff_fsize;
  char ff_name[260];
};

int findfirst(const char *_pathname, struct ffblk *_ffblk, int _attrib);
int findnext(struct ffblk *_ffblk);

#ifdef __cplusplus
}
#endif

#endif
