// Small file helpers: the test whether a path is a regular file (key files of SSH checks)
// and the line-aware reader that serves agent-style file metrics.
#pragma once

#include <sys/types.h>

/* SUCCEED when the path (symbolic links followed) is a regular file. */
int vrl_is_regular_file(const char *path);

/* The carriage return and line feed of the encoding as its code units, and their size. */
void find_cr_lf_szbyte(const char *encoding, const char **cr, const char **lf, size_t *szbyte);

/* Reads up to count bytes and moves the file position back to just after the first line
 * end among them: the bytes of that line (the line end included; all of them when there
 * is none), 0 at the end, -1 on an error. */
ssize_t vrl_read(int fd, char *buf, size_t count, const char *encoding);
