// Small file helpers: the test whether a path is a regular file (key files of SSH checks)
// and the line-aware reader that serves agent-style file metrics.
#pragma once

#include <sys/types.h>

int vrl_is_regular_file(const char *path);
void find_cr_lf_szbyte(const char *encoding, const char **cr, const char **lf, size_t *szbyte);
ssize_t vrl_read(int fd, char *buf, size_t count, const char *encoding);
