// Process titles: the main program hands its argument vector over at start-up, the
// argument and environment strings move to the heap, and the memory the kernel placed
// them in becomes the area where every process writes its status line, shown by the
// process list as the program path as started, ": " and the title.
#pragma once

/* returns the heap copy of argv, which the caller uses from then on */
char **setproctitle_save_env(int argc, char **argv, char **envp);
/* writes a title; vrl_setproctitle() (common.h) formats it and calls this */
void setproctitle_set_status(const char *status);
/* gives the process environment back and frees the copies (last step of shutdown) */
void setproctitle_free_env(void);
