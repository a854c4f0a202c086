// The string toolkit of the whole program: bounded formatting and copying, growable
// heap texts, trimming and escaping, UTF-8 measurement and repair, encoding conversion
// and a few fixed formats.  Included by common/common.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>

#define VRL_PRINTF_STR(f, a) __attribute__((format(printf, f, a)))

/* bounded formatting and copying */
size_t vrl_vsnprintf(char *str, size_t count, const char *fmt, va_list args);
size_t __vrl_vrl_snprintf(char *str, size_t count, const char *fmt, ...) VRL_PRINTF_STR(3, 4);
#define vrl_snprintf __vrl_vrl_snprintf
size_t vrl_strlcpy(char *dst, const char *src, size_t siz);
void vrl_strlcat(char *dst, const char *src, size_t siz);
size_t vrl_strlcpy_utf8(char *dst, const char *src, size_t size);

/* growable texts: text, allocated size and offset are owned by the caller */
void vrl_strncpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src, size_t n);
void vrl_strcpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src);
void vrl_chrcpy_alloc(char **str, size_t *alloc_len, size_t *offset, char c);
void __vrl_vrl_snprintf_alloc(char **str, size_t *alloc_len, size_t *offset, const char *fmt, ...)
		VRL_PRINTF_STR(4, 5);
#define vrl_snprintf_alloc __vrl_vrl_snprintf_alloc

/* new heap texts */
char *vrl_dvsprintf(char *dest, const char *f, va_list args);
char *__vrl_vrl_dsprintf(char *dest, const char *f, ...) VRL_PRINTF_STR(2, 3);
#define vrl_dsprintf __vrl_vrl_dsprintf
char *vrl_strdcat(char *dest, const char *src);
char *__vrl_vrl_strdcatf(char *dest, const char *f, ...) VRL_PRINTF_STR(2, 3);
#define vrl_strdcatf __vrl_vrl_strdcatf
char *string_replace(const char *str, const char *sub_str1, const char *sub_str2);
size_t vrl_get_escape_string_len(const char *src, const char *charlist);
char *vrl_dyn_escape_string(const char *src, const char *charlist);
char *vrl_dyn_escape_shell_single_quote(const char *arg);
char *convert_to_utf8(char *in, size_t in_size, const char *encoding);
char *str_linefeed(const char *src, size_t maxline, const char *delim);
char *vrl_replace_utf8(const char *text);

/* in-place edits */
int vrl_rtrim(char *str, const char *charlist);
void vrl_ltrim(char *str, const char *charlist);
void vrl_lrtrim(char *str, const char *charlist);
void vrl_remove_chars(char *str, const char *charlist);
void vrl_trim_str_list(char *list, char delimiter);
void del_zeroes(char *s);
void vrl_strlower(char *str);
void vrl_strupper(char *str);
void dos2unix(char *str);
void vrl_replace_invalid_utf8(char *text);
void vrl_replace_string(char **data, size_t l, size_t *r, const char *value);

/*
 * A text from a peer (a host name, key, value, error text, request name, the quoted
 * part of a JSON error) made fit for one log line or one reply: control characters (the
 * C1 controls and the Unicode line separators among them), backslashes and bytes that
 * are not valid UTF-8 are written as escapes (\n, \r, \t, \\, \xNN), so the result is a
 * single line of valid UTF-8.  The text is cut before the first character that begins
 * max_len bytes or more into it, with "..." appended when cut, and never inside a
 * character or an escape.  Returns buf, always terminated.  Every log line and reply
 * that carries a peer's text passes it through here.
 */
#define VRL_LOG_PEER_TEXT_MAX 128
/* a buffer that holds max_len bytes of peer text written as escapes, "..." and the end */
#define VRL_LOG_PEER_TEXT_BUF_LEN(max_len) ((max_len) * 4 + 8)
#define VRL_LOG_PEER_TEXT_SIZE VRL_LOG_PEER_TEXT_BUF_LEN(VRL_LOG_PEER_TEXT_MAX)
const char *vrl_log_peer_text(const char *text, size_t max_len, char *buf, size_t buf_len);

/* queries */
int vrl_strncasecmp(const char *s1, const char *s2, size_t n);
char *vrl_strcasestr(const char *haystack, const char *needle);
int vrl_mismatch(const char *s1, const char *s2);
int cmp_key_id(const char *key_1, const char *key_2);
int vrl_strcmp_null(const char *s1, const char *s2);
int is_ascii_string(const char *str);
int vrl_is_utf8(const char *text);
size_t vrl_strlen_utf8(const char *text);
size_t vrl_utf8_char_len(const char *text);
size_t vrl_strlen_utf8_nchars(const char *text, size_t utf8_maxlen);
size_t vrl_strlen_utf8_nbytes(const char *text, size_t maxlen);
char vrl_num2hex(unsigned char c);
unsigned char vrl_hex2num(char c);

/* fixed formats in static buffers */
const char *vrl_age2str(int age);
const char *vrl_date2str(time_t date);
const char *vrl_time2str(time_t time);

/* null-terminated arrays of heap texts */
void vrl_strarr_init(char ***arr);
void vrl_strarr_add(char ***arr, const char *entry);
void vrl_strarr_free(char **arr);

/* character sets used by trimming and parsing */
#define VRL_WHITESPACE " \t\r\n"
