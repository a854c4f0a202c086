// File helpers.  vrl_read() returns whole lines where it can: it reads a block and moves
// the file position back to just after the first line end in it, counting line ends in
// the code units of the file's encoding (one, two or four bytes).
#include "common/common.h"
#include "common/file.h"

#include <strings.h>
#include <sys/stat.h>

int vrl_is_regular_file(const char *path)
{
	struct stat st;

	if (0 == stat(path, &st) && 0 != S_ISREG(st.st_mode))
		return SUCCEED;

	return FAIL;
}

void find_cr_lf_szbyte(const char *encoding, const char **cr, const char **lf, size_t *szbyte)
{
	static const char *const utf16le[] = {"UNICODE", "UNICODELITTLE", "UTF-16", "UTF-16LE", "UTF16", "UTF16LE",
			"UCS-2", "UCS-2LE", nullptr};
	static const char *const utf16be[] = {"UNICODEBIG", "UNICODEFFFE", "UTF-16BE", "UTF16BE", "UCS-2BE",
			nullptr};
	static const char *const utf32le[] = {"UTF-32", "UTF-32LE", "UTF32", "UTF32LE", nullptr};
	static const char *const utf32be[] = {"UTF-32BE", "UTF32BE", nullptr};

	auto listed = [encoding](const char *const *names) {
		for (; nullptr != *names; names++)
		{
			if (0 == strcasecmp(encoding, *names))
				return true;
		}
		return false;
	};

	*cr = "\r";
	*lf = "\n";
	*szbyte = 1;

	if (nullptr == encoding || '\0' == *encoding)
		return;

	if (listed(utf16le))
	{
		*cr = "\r\0";
		*lf = "\n\0";
		*szbyte = 2;
	}
	else if (listed(utf16be))
	{
		*cr = "\0\r";
		*lf = "\0\n";
		*szbyte = 2;
	}
	else if (listed(utf32le))
	{
		*cr = "\r\0\0\0";
		*lf = "\n\0\0\0";
		*szbyte = 4;
	}
	else if (listed(utf32be))
	{
		*cr = "\0\0\0\r";
		*lf = "\0\0\0\n";
		*szbyte = 4;
	}
}

ssize_t vrl_read(int fd, char *buf, size_t count, const char *encoding)
{
	const char *cr, *lf;
	size_t szbyte;
	ssize_t nbytes;

	if (-1 == (nbytes = read(fd, buf, count)) || 0 == nbytes)
		return nbytes;

	find_cr_lf_szbyte(encoding, &cr, &lf, &szbyte);

	for (size_t i = 0; i + szbyte <= (size_t)nbytes; i += szbyte)
	{
		size_t keep;

		if (0 == memcmp(buf + i, lf, szbyte))
			keep = i + szbyte;
		else if (0 == memcmp(buf + i, cr, szbyte))
		{
			keep = i + szbyte;

			if (keep + szbyte <= (size_t)nbytes && 0 == memcmp(buf + keep, lf, szbyte))
				keep += szbyte;
		}
		else
			continue;

		if (-1 == lseek(fd, (off_t)keep - (off_t)nbytes, SEEK_CUR))
			return -1;

		return (ssize_t)keep;
	}

	return nbytes;
}
